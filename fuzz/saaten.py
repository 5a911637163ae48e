#!/usr/bin/env python3
"""Writes the seed inputs of the differential fuzz targets into fuzz/regressions/<target>/:
small valid cases of every layout the target's first bytes choose, made here, so that the
fuzzer starts from streams its mutations can break in every place.
    python3 fuzz/saaten.py
The first bytes of each input are the target's header (see the target's source)."""
import os
import random
import zlib

HIER = os.path.dirname(os.path.abspath(__file__))


def schreiben(ziel, name, daten):
    ordner = os.path.join(HIER, "regressions", ziel)
    os.makedirs(ordner, exist_ok=True)
    with open(os.path.join(ordner, name), "wb") as f:
        f.write(bytes(daten))


def muster(n, zufall):
    """Runs, a ramp and noise: long matches and none."""
    out = bytearray()
    while len(out) < n:
        art = zufall.randrange(3)
        k = zufall.randrange(1, 40)
        if art == 0:
            out += bytes([zufall.randrange(256)]) * k
        elif art == 1:
            s = zufall.randrange(256)
            out += bytes((s + i) & 255 for i in range(k))
        else:
            out += bytes(zufall.randrange(256) for _ in range(k))
    return bytes(out[:n])


def tiff_lzw(daten):
    """TIFF LZW (TIFF 6.0, section 13): codes high bit first, the width growing one code early,
    a Clear code first and whenever the table is full."""
    bits, n, breite = 0, 0, 9
    aus = bytearray()

    def code(c):
        nonlocal bits, n
        bits = (bits << breite) | c
        n += breite
        while n >= 8:
            aus.append((bits >> (n - 8)) & 255)
            n -= 8
        bits &= (1 << n) - 1

    tabelle = {bytes([i]): i for i in range(256)}
    frei = 258
    code(256)
    w = b""
    for b in daten:
        wc = w + bytes([b])
        if wc in tabelle:
            w = wc
            continue
        code(tabelle[w])
        tabelle[wc] = frei
        frei += 1
        if frei + 1 >= (1 << breite):
            if breite < 12:
                breite += 1
            else:
                code(256)
                tabelle = {bytes([i]): i for i in range(256)}
                frei, breite = 258, 9
        w = bytes([b])
    if w:
        code(tabelle[w])
    code(257)
    if n:
        aus.append((bits << (8 - n)) & 255)
    return bytes(aus)


def tiff_saaten(zufall):
    # d0: bit 0 Deflate, bit 1 predictor, bit 2 raw rows, bits 3-4 bits per sample (1 2 4 8),
    # bits 5-7 samples - 1 (mod 4); d1 width - 1; d2 rows - 1 (mod 32); d3 rows per strip beyond.
    for deflate in (0, 1):
        for praediktor in (0, 1):
            for spp in (1, 3, 4):
                for bps_i in ((3,) if praediktor else (0, 2, 3)):
                    bps = (1, 2, 4, 8)[bps_i]
                    w, h, mehr = zufall.randrange(1, 40), zufall.randrange(1, 12), zufall.randrange(3)
                    zeile = (w * spp * bps + 7) // 8
                    roh = muster(zeile * (h + mehr), zufall)
                    for roh_art in (0, 1):
                        d0 = deflate | praediktor << 1 | roh_art << 2 | bps_i << 3 | (spp - 1) << 5
                        kopf = bytes([d0, w - 1, h - 1, mehr if not roh_art else 6])
                        if roh_art:
                            strip = roh
                        elif deflate:
                            strip = zlib.compress(roh, 6)
                        else:
                            strip = tiff_lzw(roh)
                        name = "%s-%s-%dx%d-%dbit-%d-werte%s.bin" % (
                            "deflate" if deflate else "lzw", "roh" if roh_art else "strom", w, h,
                            bps, spp, "-praediktor" if praediktor else "")
                        schreiben("tiff_entpacken", name, kopf + strip)


def png_zeilen_bytes(typ, tiefe, w, h, interlace, zufall):
    kanaele = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[typ]
    bpp = max(1, kanaele * tiefe // 8)
    zeilen = bytearray()
    paesse = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2),
              (0, 1, 1, 2)] if interlace else [(0, 0, 1, 1)]
    for x0, y0, dx, dy in paesse:
        pw = (w - x0 + dx - 1) // dx if w > x0 else 0
        ph = (h - y0 + dy - 1) // dy if h > y0 else 0
        if pw == 0:
            continue
        n = (pw * kanaele * tiefe + 7) // 8
        oben = bytes(n)
        for y in range(ph):
            roh = muster(n, zufall)
            f = (y + x0) % 5
            gefiltert = bytearray()
            for i in range(n):
                a = roh[i - bpp] if i >= bpp else 0
                b = oben[i]
                c = oben[i - bpp] if i >= bpp else 0
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                paeth = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                vor = (0, a, b, (a + b) // 2, paeth)[f]
                gefiltert.append((roh[i] - vor) & 255)
            zeilen += bytes([f]) + gefiltert
            oben = roh
    return bytes(zeilen)


def png_saaten(zufall):
    # d0: colour type (mod 5: 0 2 3 4 6) and depth index (d0 // 5); d1: bit 0 interlace, bit 1
    # raw rows, bit 2 empty IDAT first, bit 3 without Adler-32; d2 width - 1, d3 rows - 1;
    # d4 IDAT chunk size / 4 (0: one chunk); d5 zlib level for raw rows.
    typen = [0, 2, 3, 4, 6]
    tiefen = [[1, 2, 4, 8, 16], [8, 16], [1, 2, 4, 8], [8, 16], [8, 16]]
    for t, typ in enumerate(typen):
        for ti, tiefe in enumerate(tiefen[t]):
            for interlace in (0, 1):
                w, h = zufall.randrange(1, 30), zufall.randrange(1, 20)
                zeilen = png_zeilen_bytes(typ, tiefe, w, h, interlace, zufall)
                for roh in (0, 1):
                    leer = zufall.randrange(2)
                    kopf = bytes([t + 5 * ti, interlace | roh << 1 | leer << 2, w - 1, h - 1,
                                  zufall.choice([0, 1, 3, 16]), 6])
                    daten = zeilen if roh else zlib.compress(zeilen, 6)
                    name = "farbtyp%d-%dbit%s-%dx%d-%s.bin" % (
                        typ, tiefe, "-interlaced" if interlace else "", w, h,
                        "roh" if roh else "strom")
                    schreiben("png_zeilen", name, kopf + daten)


def packen_saaten(zufall):
    # d0 mod 6: zlib_packen, nur_huffman, flate_komprimieren, flate_zeilen, flate_index,
    # lauflaenge; d1, d2 their parameters.
    namen = ["zlib-packen", "nur-huffman", "komprimieren", "zeilen", "index", "lauflaenge"]
    for art, name in enumerate(namen):
        for n, sorte in ((600, "muster"), (3000, "weiss")):
            daten = muster(n, zufall) if sorte == "muster" else (
                b"\xff" * 500 + muster(40, zufall) + b"\xff" * 900 + b"\x00" * 300) * 2
            schreiben("packen", "%s-%s.bin" % (name, sorte),
                      bytes([art, zufall.randrange(256), zufall.randrange(2)]) + daten)


def main():
    zufall = random.Random(18)
    tiff_saaten(zufall)
    png_saaten(zufall)
    packen_saaten(zufall)


if __name__ == "__main__":
    main()
