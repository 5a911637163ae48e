#!/usr/bin/python3
"""Makes the benchmark's real-world sets from real programs and real documents, into DIR.

    make_real.py DIR [--quick]

Sets (one subfolder each; a set is made again only when its version or count changed):
  screens/      screenshots of real X programs (xterm, xedit, xcalc, xclock, xeyes, xlogo,
                ImageMagick's display with a photo of the jpeg set, mupdf with a manual page),
                1920x1080, taken under Xvfb with `import -window root` and written as 8-bit
                RGBA PNG (PNG32, ImageMagick's encoder), as screenshot tools commonly do
  scans-grey/   text pages of the Debian Reference (debian-reference-en) rendered by pdftoppm
                at 300 dpi in grey: 8-bit grey PNG, A4 2480x3508
  scans-colour/ the most colourful pages of the Debian Reference and the gnuplot manual
                (gnuplot-doc) rendered by pdftoppm at 300 dpi: 8-bit RGB PNG
  tiffscan/     scanner-style TIFFs at 300 dpi from Debian Reference pages: bilevel CCITT G4
                (what office scanners and fax write), 8-bit grey with LZW, and 8-bit palette
                (256 colours) with LZW; the class is in the file name
  big/          one picture of each large kind, 15000x15000 pixels: 8-bit RGBA PNG, 16-bit RGB
                PNG, RGB LZW TIFF, RLE8 BMP, progressive CMYK JPEG (each also a set of its own
                in the timed comparison)
  many/         10,000 small JPEGs (256x192) of distinct names, for per-image mode at scale
"""
import io
import json
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zlib
from concurrent.futures import ProcessPoolExecutor

import numpy as np
from PIL import Image

# A set is made again when its version here or its page count changes: bump the number after
# changing how the set is made.
VERSIONS = {"screens": 1, "scans-grey": 2, "scans-colour": 1, "tiffscan": 2, "big": 3, "many": 1}
HERE = os.path.dirname(os.path.abspath(__file__))
REFERENCE = "/usr/share/debian-reference/debian-reference.en.pdf"
GNUPLOT = "/usr/share/doc/gnuplot/gnuplot.pdf"

# Pages picked once by how much colour and ink they carry (links, shaded code boxes, tables).
COLOUR_PAGES = [(REFERENCE, p) for p in (1, 7, 8, 10, 12, 13, 19, 20, 21, 22, 125, 150, 151, 153,
                                         154, 202, 240)] + [(GNUPLOT, p) for p in (2, 4, 305)]
GREY_PAGES = [(REFERENCE, p) for p in range(30, 50)]
TIFF_PAGES = {"bilevel": range(50, 60), "grey": range(60, 70), "palette": range(125, 135)}


# ----------------------------------------------------------------------------- scans

def render(pdf, page, grey, out_png, mono=False):
    """pdftoppm at 300 dpi: PBM (mono), PGM (grey: its PNG output is RGB even with -gray), or
    RGB PNG (poppler's own encoder). Returns the file made."""
    base = out_png[:-4]
    mode = ["-mono"] if mono else (["-gray"] if grey else ["-png"])
    subprocess.run(["pdftoppm", "-r", "300", *mode, "-f", str(page), "-l", str(page),
                    "-singlefile", pdf, base], check=True)
    return base + (".pbm" if mono else ".pgm" if grey else ".png")


def make_scan(job):
    pdf, page, grey, path = job
    tmp = path + ".part.png"
    made = render(pdf, page, grey, tmp)
    if grey:  # 8-bit grey PNG, as a scanner's software writes it (Pillow's encoder)
        with Image.open(made) as im:
            im.convert("L").save(tmp, "PNG", dpi=(300, 300))
        os.remove(made)
        made = tmp
    os.replace(made, path)
    return path


def make_tiff(job):
    kind, page, path = job
    with tempfile.TemporaryDirectory() as tmp:
        src = render(REFERENCE, page, kind == "grey", os.path.join(tmp, "p.png"),
                     mono=kind == "bilevel")
        common = ["-density", "300", "-units", "PixelsPerInch"]
        if kind == "bilevel":
            args = [src, *common, "-compress", "Group4", "TIFF:" + path + ".part"]
        elif kind == "grey":
            args = [src, *common, "-compress", "LZW", "-depth", "8", "TIFF:" + path + ".part"]
        else:
            args = [src, *common, "+dither", "-colors", "256", "-type", "Palette", "-compress",
                    "LZW", "TIFF:" + path + ".part"]
        subprocess.run(["convert", *args], check=True)
    os.replace(path + ".part", path)
    return path


# ----------------------------------------------------------------------------- screenshots

SHOT_W, SHOT_H = 1920, 1080


def screens_inner(folder, count, photos):
    """Runs inside Xvfb: for each shot, starts a few programs, waits, captures, stops them."""
    rng = random.Random(42)
    texts = ["ls -la /usr/bin | head -120", "dpkg -l | head -120",
             "cat /usr/share/common-licenses/GPL-3", "ps aux", "env | sort; ls -la /etc",
             "cat /etc/services"]
    pages = [p for p in (3, 40, 77, 120, 150, 200)]
    bg = os.path.join(folder, ".bg.png")
    for i in range(count):
        procs = []

        def start(argv):
            procs.append(subprocess.Popen(argv, stdout=subprocess.DEVNULL,
                                          stderr=subprocess.DEVNULL))

        colours = rng.choice([("#20304a", "#4a6a8a"), ("#2a2a2a", "#606060"),
                              ("#3a2a4a", "#8a6a9a"), ("#103020", "#508060")])
        subprocess.run(["convert", "-size", f"{SHOT_W}x{SHOT_H}",
                        f"gradient:{colours[0]}-{colours[1]}", bg], check=True)
        start(["display", "-window", "root", bg])
        x, y = rng.randint(0, 500), rng.randint(0, 200)
        start(["xterm", "-fa", "DejaVu Sans Mono", "-fs", str(rng.choice([9, 10, 11])),
               "-geometry", f"{rng.randint(80, 130)}x{rng.randint(30, 50)}+{x}+{y}",
               "-bg", rng.choice(["white", "black", "#fdf6e3"]),
               "-fg", rng.choice(["black", "#00dd00", "#333333"]),
               "-e", "sh", "-c", rng.choice(texts) + "; sleep 30"])
        if rng.random() < 0.7:
            start(["display", "-geometry", f"+{rng.randint(700, 1100)}+{rng.randint(50, 400)}",
                   "-resize", rng.choice(["800x600", "640x480", "900x600"]),
                   rng.choice(photos)])
        if rng.random() < 0.6:
            start(["mupdf-gl", "-r", str(rng.choice([60, 72, 90])), REFERENCE,
                   str(rng.choice(pages))])
        for prog in rng.sample(["xclock", "xcalc", "xeyes", "xlogo", "xedit"], 3):
            g = f"+{rng.randint(0, SHOT_W - 300)}+{rng.randint(0, SHOT_H - 300)}"
            if prog == "xedit":
                start(["xedit", "-geometry", f"600x500{g}", "/usr/share/common-licenses/Apache-2.0"])
            elif prog == "xclock":
                start(["xclock", "-geometry", f"180x180{g}", "-update", "1"])
            else:
                start([prog, "-geometry", g])
        time.sleep(2.5)
        path = os.path.join(folder, f"screen_{i:03d}.png")
        subprocess.run(["import", "-window", "root", "PNG32:" + path + ".part"], check=True)
        os.replace(path + ".part", path)
        for p in procs:
            p.kill()
        for p in procs:
            p.wait()
    os.remove(bg)


# ----------------------------------------------------------------------------- large pictures

BIG = 15000


def png_chunk(f, typ, data):
    f.write(struct.pack(">I", len(data)) + typ + data)
    f.write(struct.pack(">I", zlib.crc32(typ + data) & 0xFFFFFFFF))


def big_rows(y0, n, channels, depth):
    """Rows y0..y0+n of a large picture: the screenshot tiled; 16-bit as each 8-bit value times
    257 (what a 16-bit export of an 8-bit picture holds)."""
    tile = big_rows.tile
    th, tw = tile.shape[:2]
    rows = tile[np.arange(y0, y0 + n) % th]
    out = np.tile(rows, (1, -(-BIG // tw), 1))[:, :BIG, :channels]
    return (out.astype(">u2") * 257) if depth == 16 else out


def write_big_png(path, channels, depth, tile):
    big_rows.tile = tile
    colour = {4: 6, 3: 2}[channels]
    with open(path + ".part", "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        png_chunk(f, b"IHDR", struct.pack(">IIBBBBB", BIG, BIG, depth, colour, 0, 0, 0))
        z = zlib.compressobj(1)
        for y0 in range(0, BIG, 500):
            rows = big_rows(y0, min(500, BIG - y0), channels, depth)
            raw = rows.reshape(rows.shape[0], -1).astype(rows.dtype)
            buf = bytearray()
            for r in raw:
                buf += b"\x00" + r.tobytes()  # filter None: the encoder's choice, not ours
            data = z.compress(bytes(buf))
            if data:
                png_chunk(f, b"IDAT", data)
        png_chunk(f, b"IDAT", z.flush())
        png_chunk(f, b"IEND", b"")
    os.replace(path + ".part", path)


def write_big_bmp_rle8(path):
    """RLE8 (BI_RLE8) bitmap: horizontal bands of a 256-entry palette, encoded run by run."""
    palette = b"".join(bytes((i, 255 - i, (i * 7) % 256, 0)) for i in range(256))
    body = bytearray()
    for y in range(BIG):
        x = 0
        while x < BIG:
            run = min(255, BIG - x, 97 + (y + x) % 61)
            body += bytes((run, ((x // 300) + y // 50) % 256))
            x += run
        body += b"\x00\x00"  # end of line
    body += b"\x00\x01"  # end of bitmap
    header_size = 14 + 40 + len(palette)
    with open(path + ".part", "wb") as f:
        f.write(b"BM" + struct.pack("<IHHI", header_size + len(body), 0, 0, header_size))
        f.write(struct.pack("<IiiHHIIiiII", 40, BIG, BIG, 1, 8, 1, len(body), 11811, 11811, 256,
                            0))
        f.write(palette)
        f.write(body)
    os.replace(path + ".part", path)


def write_big_cmyk_jpeg(path, tile):
    rgb = Image.fromarray(np.tile(tile[:, :, :3], (-(-BIG // tile.shape[0]),
                                                    -(-BIG // tile.shape[1]), 1))[:BIG, :BIG])
    rgb.convert("CMYK").save(path + ".part", "JPEG", quality=90, progressive=True)
    os.replace(path + ".part", path)


def write_big_lzw_tiff(path, tile):
    """RGB, LZW without predictor, Pillow's strips: what most programs write when asked for LZW."""
    rgb = Image.fromarray(np.tile(tile[:, :, :3], (-(-BIG // tile.shape[0]),
                                                    -(-BIG // tile.shape[1]), 1))[:BIG, :BIG])
    rgb.save(path + ".part", "TIFF", compression="tiff_lzw")
    os.replace(path + ".part", path)


def make_big(folder, screenshot):
    Image.MAX_IMAGE_PIXELS = None  # the pictures are large on purpose
    tile = np.asarray(Image.open(screenshot).convert("RGBA"))
    write_big_png(os.path.join(folder, "big_rgba8.png"), 4, 8, tile)
    write_big_png(os.path.join(folder, "big_rgb16.png"), 3, 16, tile)
    write_big_lzw_tiff(os.path.join(folder, "big_rgb_lzw.tif"), tile)
    write_big_bmp_rle8(os.path.join(folder, "big_rle8.bmp"))
    write_big_cmyk_jpeg(os.path.join(folder, "big_cmyk_progressive.jpg"), tile)


# ----------------------------------------------------------------------------- many

def make_many(folder, count, photo):
    im = Image.open(photo)
    im.draft("RGB", (512, 384))
    small = im.convert("RGB").resize((256, 192))
    buf = io.BytesIO()
    small.save(buf, "JPEG", quality=85)
    data = buf.getvalue()
    for i in range(count):
        with open(os.path.join(folder, f"img_{i:05d}.jpg"), "wb") as f:
            f.write(data)


# ----------------------------------------------------------------------------- main

def stamp_ok(root, name, stamp):
    try:
        with open(os.path.join(root, name + ".stamp.json")) as f:
            return json.load(f) == stamp
    except (OSError, ValueError):
        return False


def fresh(root, name):
    folder = os.path.join(root, name)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    return folder


def main():
    if len(sys.argv) >= 2 and sys.argv[1] == "--screens-inner":
        folder, count = sys.argv[2], int(sys.argv[3])
        screens_inner(folder, count, sys.argv[4:])
        return
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    root = sys.argv[1]
    quick = "--quick" in sys.argv[2:]
    only = os.environ.get("BENCH_REAL_SETS")
    jobs_n = int(os.environ.get("BENCH_JOBS", "4"))
    counts = {"screens": 6 if quick else 24, "scans-grey": 4 if quick else 20,
              "scans-colour": 4 if quick else 20, "tiffscan": 2 if quick else 10,
              "big": 1, "many": 100 if quick else 10000}
    jpegs = sorted(os.path.join(root, "jpeg", f) for f in os.listdir(os.path.join(root, "jpeg")))
    pngs = sorted(os.path.join(root, "png", f) for f in os.listdir(os.path.join(root, "png")))
    for name, count in counts.items():
        if only and name not in only.split(","):
            continue
        stamp = {"version": VERSIONS[name], "count": count}
        if stamp_ok(root, name, stamp):
            continue
        print(f"make_real: set {name} ({count}) ...", flush=True)
        folder = fresh(root, name)
        if name == "screens":
            subprocess.run(["xvfb-run", "-a", "-s", f"-screen 0 {SHOT_W}x{SHOT_H}x24",
                            sys.executable, os.path.abspath(__file__), "--screens-inner",
                            folder, str(count), *jpegs[:8]], check=True)
        elif name in ("scans-grey", "scans-colour"):
            pages = (GREY_PAGES if name == "scans-grey" else COLOUR_PAGES)[:count]
            jobs = [(pdf, p, name == "scans-grey",
                     os.path.join(folder, f"{os.path.basename(pdf)[:6]}_p{p:03d}.png"))
                    for pdf, p in pages]
            with ProcessPoolExecutor(jobs_n) as pool:
                list(pool.map(make_scan, jobs))
        elif name == "tiffscan":
            jobs = [(kind, p, os.path.join(folder, f"{kind}_p{p:03d}.tif"))
                    for kind, ps in TIFF_PAGES.items() for p in list(ps)[:count]]
            with ProcessPoolExecutor(jobs_n) as pool:
                list(pool.map(make_tiff, jobs))
        elif name == "big":
            make_big(folder, pngs[0])
        elif name == "many":
            make_many(folder, count, jpegs[0])
        with open(os.path.join(root, name + ".stamp.json"), "w") as f:
            json.dump(stamp, f)


if __name__ == "__main__":
    main()
