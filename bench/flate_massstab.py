#!/usr/bin/python3
"""Each lossless page's stream against what a plain Flate writer makes of the same picture.

    flate_massstab.py PAGINOR_CLI IMAGE...

For every image: the length of the image stream in paginor-cli's PDF of it alone, and the
plain-Flate size: the picture decoded by Pillow to 8-bit RGB, its rows without filter bytes
compressed by zlib at level 6 (what a writer that puts the decoded rows into FlateDecode
unchanged makes). Pages stored lossy (JPEG) are left out. Prints one line a file, then the sum
and the worst file.
"""
import os
import re
import subprocess
import sys
import tempfile
import zlib

from PIL import Image

Image.MAX_IMAGE_PIXELS = None


def image_stream(pdf):
    """Length and filter of the first image XObject (our writer puts /Length in the dictionary)."""
    data = open(pdf, "rb").read()
    for m in re.finditer(rb"<<(.*?)>>\s*stream", data, re.S):
        d = m.group(1)
        if b"/Subtype /Image" in d or b"/Subtype/Image" in d:
            n = int(re.search(rb"/Length (\d+)", d).group(1))
            return n, b"/DCTDecode" in d
    raise RuntimeError(f"{pdf}: no image stream")


def plain_flate(path):
    im = Image.open(path).convert("RGB")
    return len(zlib.compress(im.tobytes(), 6))


def main():
    cli, files = sys.argv[1], sys.argv[2:]
    total_ours = total_plain = 0
    worst = (0.0, "")
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "out.pdf")
        for f in files:
            subprocess.run([cli, "-o", out, f], check=True, stdout=subprocess.DEVNULL)
            ours, jpeg = image_stream(out)
            if jpeg:
                print(f"{os.path.basename(f)}: JPEG, left out")
                continue
            plain = plain_flate(f)
            ratio = ours / plain
            total_ours += ours
            total_plain += plain
            worst = max(worst, (ratio, os.path.basename(f)))
            print(f"{os.path.basename(f)}: {ours} / {plain} = {ratio:.3f}")
    print(f"sum: {total_ours} / {total_plain} = {total_ours / total_plain:.3f}")
    print(f"worst: {worst[1]} {worst[0]:.3f}")


if __name__ == "__main__":
    main()
