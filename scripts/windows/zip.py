#!/usr/bin/env python3
"""The portable zip, the same bytes from the same files: entries in name order under one top
folder, each with the given time, fixed permissions and no extra fields (no owner, no Unix
times), compressed with zlib at level 9.

Usage: zip.py OUT.zip FOLDER TOP EPOCH
"""
import os
import sys
import time
import zipfile


def main(out, folder, top, epoch):
    # A zip stores a local time without a zone; UTC is the one that reads the same everywhere.
    # DOS times start in 1980.
    stamp = time.gmtime(max(int(epoch), 315532800))[:6]
    entries = []
    for d, dirs, files in os.walk(folder):
        rel = os.path.relpath(d, folder)
        for f in files:
            entries.append(os.path.normpath(os.path.join(rel, f)))
    entries.sort()
    tmp = out + ".tmp"
    with zipfile.ZipFile(tmp, "w") as z:
        for rel in entries:
            info = zipfile.ZipInfo(top + "/" + rel.replace(os.sep, "/"), date_time=stamp)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.create_system = 0  # MS-DOS: Windows' own attributes, no Unix mode
            info.external_attr = 0x20  # FILE_ATTRIBUTE_ARCHIVE
            with open(os.path.join(folder, rel), "rb") as f:
                z.writestr(info, f.read(), compresslevel=9)
    os.replace(tmp, out)


if __name__ == "__main__":
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    main(*sys.argv[1:])
