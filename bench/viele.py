#!/usr/bin/python3
"""One PDF per image for many images: paginor-cli's per-image mode against writing the same
bytes durably, and its peak memory for few and for many pages.

    viele.py --cli build-release/bin/paginor-cli --work build-bench/viele [--n 10000] [--runs 3]
             [--other OTHER-CLI]   (another build, e.g. of an older commit, measured alongside)

Inputs (made once into WORK/in, fixed seeds): one small photo-like JPEG (640x480), hard-linked
under N distinct names; one 4000x3000 JPEG and one 1280x720 PNG for the memory rows. Measured,
each --runs times in alternating rounds, median reported:
  floor, fsync each    read every input, write its bytes to a new file, fsync it; then fsync
                       the folder (the durable copy floor, file by file)
  floor, one sync      the same writes, then one syncfs of the file system and an fsync of the
                       folder (the fastest way to make the same bytes durable)
  distinct names       paginor-cli --per-image OUT in/p00000.jpg ... (N PDFs, N names)
  one name             paginor-cli --per-image OUT in/p00000.jpg, N times (x.pdf, x_2.pdf, ...)
  memory               peak RSS of --per-image for 10 and for 1,000 pages of the large JPEG and
                       of the PNG
The output folder is emptied (and the file system synced) before every run.
"""
import argparse
import ctypes
import io
import os
import shutil
import statistics
import subprocess
import sys
import time

import numpy as np
from PIL import Image

LIBC = ctypes.CDLL(None, use_errno=True)


def photo(w, h, seed):
    """Smooth colour fields with a little noise: compresses like a photo."""
    rng = np.random.default_rng(seed)
    small = rng.integers(0, 256, (h // 40 + 1, w // 40 + 1, 3), dtype=np.uint8)
    img = Image.fromarray(small).resize((w, h), Image.BICUBIC)
    noise = rng.integers(-12, 13, (h, w, 3))
    return Image.fromarray(np.clip(np.asarray(img, dtype=np.int16) + noise, 0, 255).astype(np.uint8))


def make_inputs(work, n):
    src = os.path.join(work, "in")
    stamp = os.path.join(src, f".stamp-{n}")
    if os.path.exists(stamp):
        return src
    shutil.rmtree(src, ignore_errors=True)
    os.makedirs(src)
    b = io.BytesIO()
    photo(640, 480, 1).save(b, "JPEG", quality=90)
    first = os.path.join(src, "p00000.jpg")
    with open(first, "wb") as f:
        f.write(b.getvalue())
    for i in range(1, n):
        os.link(first, os.path.join(src, f"p{i:05d}.jpg"))
    photo(4000, 3000, 2).save(os.path.join(src, "gross.jpg"), "JPEG", quality=92)
    photo(1280, 720, 3).save(os.path.join(src, "bild.png"), "PNG")
    open(stamp, "w").close()
    return src


def syncfs(path):
    fd = os.open(path, os.O_RDONLY | os.O_DIRECTORY)
    try:
        if LIBC.syncfs(fd) != 0:
            raise OSError(ctypes.get_errno(), "syncfs")
    finally:
        os.close(fd)


def fresh(out):
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    syncfs(out)


def floor(files, out, each):
    """Writes every input's bytes to out/<stem>.pdf durably; returns seconds."""
    t = time.perf_counter()
    dfd = os.open(out, os.O_RDONLY | os.O_DIRECTORY)
    for i, f in enumerate(files):
        with open(f, "rb") as src:
            data = src.read()
        fd = os.open(os.path.join(out, f"f{i:05d}.pdf"), os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o666)
        os.write(fd, data)
        if each:
            os.fsync(fd)
        os.close(fd)
    if not each:
        LIBC.syncfs(dfd)
    os.fsync(dfd)
    os.close(dfd)
    return time.perf_counter() - t


def cli_run(argv):
    """Runs argv; returns seconds."""
    t = time.perf_counter()
    proc = subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    secs = time.perf_counter() - t
    if proc.returncode != 0:
        sys.exit(f"{argv[0]} failed ({proc.returncode}): {proc.stderr.decode(errors='replace')}")
    return secs


def peak_rss(argv):
    """Peak RSS in MiB of one run of argv, as GNU time reports it. Not from wait4 here: Linux
    counts the RSS of the process that was replaced by exec into ru_maxrss, and a child of this
    Python starts as a copy of it (or on its memory, with vfork)."""
    proc = subprocess.run(["/usr/bin/time", "-f", "%M", *argv], stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, text=True)
    if proc.returncode != 0:
        sys.exit(f"{argv[0]} failed ({proc.returncode}): {proc.stderr}")
    return int(proc.stderr.strip().splitlines()[-1]) / 1024


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cli", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--n", type=int, default=10000)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--memory-pages", type=int, nargs=2, default=[10, 1000])
    ap.add_argument("--other", help="a second paginor-cli, measured in the same rounds")
    args = ap.parse_args()
    cli = os.path.abspath(args.cli)
    src = make_inputs(args.work, args.n)
    out = os.path.join(args.work, "out")
    files = [os.path.join(src, f"p{i:05d}.jpg") for i in range(args.n)]
    one = [files[0]] * args.n
    insize = os.path.getsize(files[0]) * args.n

    jobs = {
        "floor, fsync each": lambda: floor(files, out, True),
        "floor, one sync": lambda: floor(files, out, False),
        "paginor-cli, distinct names": lambda: cli_run([cli, "--per-image", out, *files]),
        "paginor-cli, one name": lambda: cli_run([cli, "--per-image", out, *one]),
    }
    clis = {"paginor-cli": cli}
    if args.other:
        other = os.path.abspath(args.other)
        clis["other"] = other
        jobs["other, distinct names"] = lambda: cli_run([other, "--per-image", out, *files])
        jobs["other, one name"] = lambda: cli_run([other, "--per-image", out, *one])
    times = {j: [] for j in jobs}
    for r in range(args.runs):
        for j, run in jobs.items():
            fresh(out)
            times[j].append(run())
            print(f"round {r + 1}: {j:30s} {times[j][-1]:7.2f} s", flush=True)
    med = {j: statistics.median(v) for j, v in times.items()}
    print(f"\n{args.n} images of {insize / args.n / 1024:.0f} KiB ({insize / 2**20:.0f} MiB), "
          f"median of {args.runs}:")
    for j, s in med.items():
        print(f"  {j:30s} {s:7.2f} s   / fsync-each floor {s / med['floor, fsync each']:5.2f}"
              f"   / one-sync floor {s / med['floor, one sync']:5.2f}")

    print("\nper-image peak RSS:")
    for label, c in clis.items():
        for name in ("gross.jpg", "bild.png"):
            for pages in args.memory_pages:
                fresh(out)
                rss = peak_rss([c, "--per-image", out, *([os.path.join(src, name)] * pages)])
                print(f"  {label:12s} {name:10s} {pages:5d} pages: {rss:7.1f} MiB", flush=True)
    shutil.rmtree(out, ignore_errors=True)


if __name__ == "__main__":
    main()
