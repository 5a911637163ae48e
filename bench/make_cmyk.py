#!/usr/bin/python3
"""Makes the benchmark's CMYK set: photos as a print workflow hands them on, CMYK JPEGs that
carry their press profile.

    make_cmyk.py DIR [--quick]

cmyk/  12 photos, 3000x2000 (6 MP), the synthetic photos of make_data.py converted by
       ImageMagick from sRGB through Ghostscript's CMYK profile (default_cmyk.icc, packages
       ghostscript and icc-profiles-free), which each file embeds; JPEG quality 90, as Adobe
       CMYK (inverted samples, APP14).

Made again only when its stamp (DIR/cmyk.stamp.json: this file's source and the count) changed.
"""
import hashlib
import json
import os
import subprocess
import sys
import tempfile
from concurrent.futures import ProcessPoolExecutor

import numpy as np
from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_data import photo_pixels  # noqa: E402

COUNT, QUICK = 12, 3
SRGB = "/usr/share/color/icc/sRGB.icc"
CMYK = "/usr/share/color/icc/ghostscript/default_cmyk.icc"


def make(job):
    path, seed = job
    rng = np.random.default_rng(seed)
    with tempfile.NamedTemporaryFile(suffix=".png") as rgb:
        Image.fromarray(photo_pixels(rng, 3000, 2000), "RGB").save(rgb.name, compress_level=1)
        subprocess.run(["convert", rgb.name, "-profile", SRGB, "-profile", CMYK, "-quality", "90",
                        path + ".part.jpg"], check=True)
    os.replace(path + ".part.jpg", path)


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    root = sys.argv[1]
    count = QUICK if "--quick" in sys.argv[2:] else COUNT
    folder = os.path.join(root, "cmyk")
    stamp_path = os.path.join(root, "cmyk.stamp.json")
    stamp = {"count": count, "source": hashlib.sha256(open(__file__, "rb").read()).hexdigest()}
    try:
        with open(stamp_path) as f:
            if json.load(f) == stamp:
                return
    except (OSError, ValueError):
        pass
    os.makedirs(folder, exist_ok=True)
    for old in os.listdir(folder):
        os.remove(os.path.join(folder, old))
    print(f"make_cmyk: {count} images for set cmyk ...", flush=True)
    jobs = [(os.path.join(folder, f"cmyk_{i:03d}.jpg"), 9000 + i) for i in range(count)]
    with ProcessPoolExecutor(int(os.environ.get("BENCH_JOBS", "4"))) as pool:
        list(pool.map(make, jobs))
    with open(stamp_path, "w") as f:
        json.dump(stamp, f)


if __name__ == "__main__":
    main()
