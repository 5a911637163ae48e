#!/usr/bin/python3
"""Makes the benchmark's input images, reproducibly (fixed seeds), into a cache folder.

    make_data.py DIR [--quick]

Sets (one subfolder each):
  jpeg/   100 camera-like photos, 4000x3000, JPEG quality 92, 4:2:0, EXIF block with the
          orientation cycling through all eight values
  png/    50 screenshot-like RGBA PNGs, 2560x1440 (alpha opaque, as screenshots are)
  scan/   40 grey A4 pages at 300 dpi, 2480x3508 PNG with pHYs
  mixed/  every format: JPEG, PNG (RGB, RGBA, grey, palette), BMP, TIFF, lossless WebP
  folder/ 20 photos and screenshots as a camera or scanner folder holds them losslessly: BMP,
          LZW and Deflate TIFF with and without the horizontal predictor, lossless and lossy WebP

A set is made again only when its stamp (DIR/<set>.stamp.json: the generator's
source and the page count) changed. --quick makes a few pages per set, for trying the harness out.
"""
import hashlib
import io
import json
import os
import sys
from concurrent.futures import ProcessPoolExecutor

import matplotlib
import numpy as np
from PIL import Image, ImageDraw, ImageFont, TiffImagePlugin

VERSION = 3
FONTS = os.path.join(matplotlib.get_data_path(), "fonts", "ttf")
WORDS = ("Rechnung Betrag Datum Seite Konto Kunde Vertrag Zahlung Bestellung Lieferung Adresse "
         "Summe Netto Brutto Steuer Januar Februar Maerz April Mai Juni Juli August Bericht Anlage "
         "the of and to in is for on with as by at from image page file document total").split()


def font(size, name="DejaVuSans.ttf"):
    return ImageFont.truetype(os.path.join(FONTS, name), size)


def smooth_field(rng, w, h, cells_w, cells_h, channels):
    """Random values on a coarse grid, bicubically enlarged: smooth, photo-like variation."""
    small = rng.integers(0, 256, (cells_h, cells_w, channels), dtype=np.uint8)
    mode = "RGB" if channels == 3 else "L"
    im = Image.fromarray(small if channels == 3 else small[:, :, 0], mode)
    out = np.asarray(im.resize((w, h), Image.BICUBIC), dtype=np.int16)
    return out if channels == 3 else out[:, :, None]


def photo_pixels(rng, w, h):
    """Sky-to-ground gradient, large smooth shapes, finer texture and sensor noise."""
    base = smooth_field(rng, w, h, 12, 9, 3).astype(np.float32)
    base = 0.35 * base + 0.25 * base.mean(axis=2, keepdims=True)  # muted colours
    # texture mostly in brightness, as in real scenes
    detail = (smooth_field(rng, w, h, w // 20, h // 20, 1) - 128) * 0.4
    grad = np.linspace(60, -40, h, dtype=np.float32)[:, None, None]
    noise = rng.normal(0, 3.5, (h, w, 1)).astype(np.float32)
    noise = noise + rng.normal(0, 1.5, (h, w, 3)).astype(np.float32)
    px = base + detail + grad + noise + 60
    return np.clip(px, 0, 255).astype(np.uint8)


def exif_block(orientation, w, h):
    exif = Image.Exif()
    exif[0x010F] = "Paginor Bench"       # Make
    exif[0x0110] = "Synthetic 12MP"      # Model
    exif[0x0112] = orientation           # Orientation
    exif[0x011A] = 72.0                  # XResolution
    exif[0x011B] = 72.0
    exif[0x0128] = 2                     # ResolutionUnit: inch
    exif[0x0131] = "make_data.py"        # Software
    exif[0x0132] = "2024:05:01 12:00:00"
    return exif.tobytes()


def make_jpeg(path, seed, w=4000, h=3000):
    rng = np.random.default_rng(seed)
    im = Image.fromarray(photo_pixels(rng, w, h), "RGB")
    orientation = seed % 8 + 1
    im.save(path, "JPEG", quality=92, subsampling=2, exif=exif_block(orientation, w, h))


def text_line(rng, n):
    return " ".join(rng.choice(WORDS, n))


def screenshot(rng, w=2560, h=1440):
    """Desktop with windows: flat fills, title bars with gradients, lines of text, a photo."""
    im = Image.new("RGB", (w, h), tuple(int(v) for v in rng.integers(20, 90, 3)))
    d = ImageDraw.Draw(im)
    f_small, f_title = font(13), font(15, "DejaVuSans-Bold.ttf")
    for _ in range(int(rng.integers(3, 6))):
        x0, y0 = int(rng.integers(0, w - 900)), int(rng.integers(0, h - 600))
        x1, y1 = x0 + int(rng.integers(700, 1500)), y0 + int(rng.integers(450, 900))
        x1, y1 = min(x1, w - 1), min(y1, h - 1)
        fill = tuple(int(v) for v in rng.integers(225, 256, 3))
        d.rectangle([x0, y0, x1, y1], fill=fill, outline=(120, 120, 120))
        # title bar: vertical gradient
        top = np.array(rng.integers(60, 200, 3), dtype=np.float32)
        for i in range(28):
            c = tuple(int(v) for v in np.clip(top + i * 2.2, 0, 255))
            d.line([x0 + 1, y0 + 1 + i, x1 - 1, y0 + 1 + i], fill=c)
        d.text((x0 + 12, y0 + 6), text_line(rng, 4), font=f_title, fill=(255, 255, 255))
        # side panel with a horizontal gradient
        panel = min(x0 + 220, x1 - 1)
        left = np.array(rng.integers(200, 240, 3), dtype=np.float32)
        for x in range(x0 + 1, panel):
            c = tuple(int(v) for v in np.clip(left - (x - x0) * 0.12, 0, 255))
            d.line([x, y0 + 29, x, y1 - 1], fill=c)
        for y in range(y0 + 40, y1 - 20, 22):
            d.text((x0 + 10, y), text_line(rng, 2), font=f_small, fill=(30, 30, 30))
        # body text
        for y in range(y0 + 40, y1 - 18, 18):
            if rng.random() < 0.15:
                continue
            d.text((panel + 14, y), text_line(rng, int(rng.integers(4, 18))), font=f_small,
                   fill=(20, 20, 20) if rng.random() < 0.8 else (30, 60, 170))
        # an embedded picture in some windows
        if rng.random() < 0.5 and x1 - panel > 500 and y1 - y0 > 400:
            pw, ph = 360, 240
            pic = Image.fromarray(photo_pixels(rng, pw, ph), "RGB")
            im.paste(pic, (x1 - pw - 20, y1 - ph - 20))
    # task bar
    d.rectangle([0, h - 40, w, h], fill=(32, 32, 40))
    for x in range(10, w - 200, 140):
        d.rectangle([x, h - 34, x + 120, h - 6], fill=(60, 60, 80))
        d.text((x + 8, h - 28), text_line(rng, 1), font=f_small, fill=(230, 230, 230))
    return im


def make_png(path, seed):
    rng = np.random.default_rng(seed)
    im = screenshot(rng).convert("RGBA")  # alpha 255 everywhere, as screenshot tools write it
    im.save(path, "PNG")


def scan_page(rng, w=2480, h=3508):
    """A4 at 300 dpi: off-white paper with scanner noise, a header, lines of text, a table."""
    im = Image.new("L", (w, h), 255)
    d = ImageDraw.Draw(im)
    f_text, f_head = font(34), font(60, "DejaVuSans-Bold.ttf")
    d.text((236, 240), text_line(rng, 3), font=f_head, fill=20)
    y = 420
    while y < h - 300:
        if rng.random() < 0.08:  # a table
            rows = int(rng.integers(4, 9))
            for r in range(rows + 1):
                d.line([236, y + r * 60, w - 236, y + r * 60], fill=40, width=3)
            for c in range(5):
                x = 236 + c * (w - 472) // 4
                d.line([x, y, x, y + rows * 60], fill=40, width=3)
                for r in range(rows):
                    if c < 4:
                        d.text((x + 16, y + r * 60 + 12), text_line(rng, 1), font=f_text, fill=30)
            y += rows * 60 + 80
            continue
        n = int(rng.integers(6, 14)) if rng.random() > 0.1 else 0
        if n:
            d.text((236, y), text_line(rng, n), font=f_text, fill=int(rng.integers(10, 50)))
        y += 52
    px = np.asarray(im, dtype=np.float32)
    paper = 242.0
    shade = np.linspace(0, 6, w, dtype=np.float32)[None, :]  # light falloff toward one edge
    noise = rng.normal(0, 1.6, (h, w)).astype(np.float32)
    out = px * (paper / 255.0) - shade + noise
    return Image.fromarray(np.clip(out, 0, 255).astype(np.uint8), "L")


def make_scan(path, seed):
    rng = np.random.default_rng(seed)
    scan_page(rng).save(path, "PNG", dpi=(300, 300))


def make_mixed(path, seed):
    """One file of the mixed set; the kind follows from the seed."""
    rng = np.random.default_rng(seed)
    kind = MIXED_KINDS[seed % len(MIXED_KINDS)]  # seeds of the set start at a multiple of 8
    w, h = 2400, 1600
    photo = Image.fromarray(photo_pixels(rng, w, h), "RGB")
    if kind == "jpeg":
        photo.save(path, "JPEG", quality=92, subsampling=2,
                   exif=exif_block(int(rng.integers(1, 9)), w, h))
    elif kind == "png-rgb":
        screenshot(rng, w, h).save(path, "PNG")
    elif kind == "png-rgba":
        screenshot(rng, w, h).convert("RGBA").save(path, "PNG")
    elif kind == "png-grey":
        scan_page(rng, 1240, 1754).save(path, "PNG", dpi=(150, 150))
    elif kind == "png-palette":
        screenshot(rng, w, h).quantize(256, dither=Image.Dither.NONE).save(path, "PNG")
    elif kind == "bmp":
        photo.save(path, "BMP")
    elif kind == "tiff":
        photo.save(path, "TIFF", compression="tiff_adobe_deflate", dpi=(200, 200))
    elif kind == "webp":
        screenshot(rng, w, h).save(path, "WEBP", lossless=True, quality=50, method=2)
    else:
        raise ValueError(kind)


def make_folder(path, seed):
    """One file of the folder set; the kind follows from the seed."""
    rng = np.random.default_rng(seed)
    kind = FOLDER_KINDS[seed % len(FOLDER_KINDS)]  # seeds of the set start at a multiple of 10
    w, h = (3000, 2000) if seed % 2 else (2400, 1600)
    picture = (screenshot(rng, w, h) if kind.endswith("-screen")
               else Image.fromarray(photo_pixels(rng, w, h), "RGB"))
    kind = kind.removesuffix("-screen")
    if kind == "bmp":
        picture.save(path, "BMP")
    elif kind.startswith("tiff"):
        info = TiffImagePlugin.ImageFileDirectory_v2()
        if kind.endswith("-pred"):
            info[317] = 2  # horizontal differencing (TIFF 6.0, section 14)
        codec = "tiff_lzw" if "lzw" in kind else "tiff_adobe_deflate"
        picture.save(path, "TIFF", compression=codec, tiffinfo=info, dpi=(300, 300))
    elif kind == "webp":
        picture.save(path, "WEBP", lossless=True, quality=50, method=2)
    elif kind == "webp-lossy":
        picture.save(path, "WEBP", quality=85)
    else:
        raise ValueError(kind)


FOLDER_KINDS = ["bmp", "tiff-lzw", "tiff-lzw-pred", "tiff-deflate", "tiff-deflate-pred", "webp",
                "webp-lossy", "bmp-screen", "tiff-lzw-screen", "webp-screen"]
FOLDER_EXT = {"bmp": "bmp", "webp": "webp", "webp-lossy": "webp"}


MIXED_KINDS = ["jpeg", "png-rgb", "png-rgba", "png-grey", "png-palette", "bmp", "tiff", "webp"]
EXT = {"jpeg": "jpg", "png-rgb": "png", "png-rgba": "png", "png-grey": "png",
       "png-palette": "png", "bmp": "bmp", "tiff": "tif", "webp": "webp"}

# set name -> (count, maker, file name for index i)
SETS = {
    "jpeg": (100, make_jpeg, lambda i: f"photo_{i:03d}.jpg"),
    "png": (50, make_png, lambda i: f"screen_{i:03d}.png"),
    "scan": (40, make_scan, lambda i: f"scan_{i:03d}.png"),
    "mixed": (24, make_mixed,
              lambda i: f"mixed_{i:03d}_{MIXED_KINDS[i % len(MIXED_KINDS)]}."
                        f"{EXT[MIXED_KINDS[i % len(MIXED_KINDS)]]}"),
    "folder": (20, make_folder,
               lambda i: f"folder_{i:03d}_{FOLDER_KINDS[i % len(FOLDER_KINDS)]}."
                         f"{FOLDER_EXT.get(FOLDER_KINDS[i % len(FOLDER_KINDS)].removesuffix('-screen'), 'tif')}"),
}
QUICK = {"jpeg": 8, "png": 4, "scan": 4, "mixed": 8, "folder": 10}


def _make(job):
    maker, path, seed = job
    tmp = path + ".part" + os.path.splitext(path)[1]  # the extension kept for tools that go by it
    maker(tmp, seed)
    os.replace(tmp, path)
    return path


def source_hash(*paths):
    """The SHA-256 of the generators' sources: a set made by other code is made again."""
    h = hashlib.sha256()
    for path in paths:
        with open(path, "rb") as f:
            h.update(f.read())
    return h.hexdigest()


def make_set(root, name, count, maker, file_name, seed0, stamp):
    """Makes set `name` (root/name/file_name(i) by maker(path, seed0 + i), for i < count) on
    BENCH_JOBS processes, unless its stamp (root/name.stamp.json) is `stamp` already."""
    folder = os.path.join(root, name)
    stamp_path = os.path.join(root, name + ".stamp.json")
    try:
        with open(stamp_path) as f:
            if json.load(f) == stamp:
                return
    except (OSError, ValueError):
        pass
    os.makedirs(folder, exist_ok=True)
    for old in os.listdir(folder):
        os.remove(os.path.join(folder, old))
    program = os.path.splitext(os.path.basename(sys.argv[0]))[0]
    print(f"{program}: {count} images for set {name} ...", flush=True)
    jobs = [(maker, os.path.join(folder, file_name(i)), seed0 + i) for i in range(count)]
    with ProcessPoolExecutor(int(os.environ.get("BENCH_JOBS", "4"))) as pool:
        list(pool.map(_make, jobs))
    with open(stamp_path, "w") as f:
        json.dump(stamp, f)


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    root = sys.argv[1]
    quick = "--quick" in sys.argv[2:]
    for name, (count, maker, file_name) in SETS.items():
        if quick:
            count = QUICK[name]
        stamp = {"version": VERSION, "count": count, "source": source_hash(__file__)}
        # set index in the seed, so that the sets differ from each other
        seed0 = 1000 * (list(SETS).index(name) + 1)
        make_set(root, name, count, maker, file_name, seed0, stamp)


if __name__ == "__main__":
    main()
