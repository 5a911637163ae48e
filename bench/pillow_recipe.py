#!/usr/bin/python3
"""The usual Pillow recipe for images to PDF, as a peer in the benchmark.

    pillow_recipe.py OUT.pdf IMAGE...              one collected PDF
    pillow_recipe.py --per-image DIR IMAGE...      DIR/<stem>.pdf per image

Open, turn upright by EXIF, convert to RGB (a CMYK picture with an embedded profile through
that profile into sRGB with Little CMS, ImageCms, as a colour-aware user does), save as PDF (all pages at once for the collected
file, as the recipe goes: the first image's save with save_all and append_images).
"""
import os
import sys

import io

from PIL import Image, ImageCms, ImageOps

# Pillow refuses pictures above 179 MP as possible decompression bombs; a user converting the
# benchmark's 15000 x 15000 pictures lifts that limit, as here.
Image.MAX_IMAGE_PIXELS = None
SRGB = ImageCms.createProfile("sRGB")


def load(path):
    im = ImageOps.exif_transpose(Image.open(path))
    icc = im.info.get("icc_profile")
    if im.mode == "CMYK" and icc:
        return ImageCms.profileToProfile(im, ImageCms.ImageCmsProfile(io.BytesIO(icc)), SRGB,
                                         outputMode="RGB")
    return im.convert("RGB")


def main():
    args = sys.argv[1:]
    if args and args[0] == "--per-image":
        folder = args[1]
        for path in args[2:]:
            stem = os.path.splitext(os.path.basename(path))[0]
            load(path).save(os.path.join(folder, stem + ".pdf"), "PDF")
        return
    out, paths = args[0], args[1:]
    images = [load(p) for p in paths]
    images[0].save(out, "PDF", save_all=True, append_images=images[1:])


if __name__ == "__main__":
    main()
