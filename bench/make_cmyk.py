#!/usr/bin/python3
"""Makes the benchmark's CMYK set: photos as a print workflow hands them on, CMYK JPEGs that
carry their press profile.

    make_cmyk.py DIR [--quick]

cmyk/  12 photos, 3000x2000 (6 MP), the synthetic photos of make_data.py converted by
       ImageMagick from sRGB through Ghostscript's CMYK profile (default_cmyk.icc, packages
       ghostscript and icc-profiles-free), which each file embeds; JPEG quality 90, as Adobe
       CMYK (inverted samples, APP14).

Made again only when its stamp (DIR/cmyk.stamp.json: this file's and make_data.py's source and
the count) changed.
"""
import os
import subprocess
import sys
import tempfile

import numpy as np
from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_data  # noqa: E402

COUNT, QUICK = 12, 3
SRGB = "/usr/share/color/icc/sRGB.icc"
CMYK = "/usr/share/color/icc/ghostscript/default_cmyk.icc"


def make(path, seed):
    rng = np.random.default_rng(seed)
    with tempfile.NamedTemporaryFile(suffix=".png") as rgb:
        Image.fromarray(make_data.photo_pixels(rng, 3000, 2000), "RGB").save(rgb.name,
                                                                             compress_level=1)
        subprocess.run(["convert", rgb.name, "-profile", SRGB, "-profile", CMYK, "-quality", "90",
                        path], check=True)


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    count = QUICK if "--quick" in sys.argv[2:] else COUNT
    stamp = {"count": count, "source": make_data.source_hash(__file__, make_data.__file__)}
    make_data.make_set(sys.argv[1], "cmyk", count, make, lambda i: f"cmyk_{i:03d}.jpg", 9000,
                       stamp)


if __name__ == "__main__":
    main()
