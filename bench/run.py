#!/usr/bin/python3
"""The benchmark: paginor-cli side by side with the peers a user would pick instead.

    run.py --cli build-release/bin/paginor-cli --data build-bench/data --work build-bench/work
           --doc docs/benchmarks.md --chart docs/benchmarks.png [--runs 5] [--slow-runs 3]
           [--floor build-release/bin/paginor_floor] [--quick] [--sets jpeg,png,...]

For every set and both modes (collected, per-image) each tool runs --runs times, in rounds that
alternate the tools (slow peers only in the first --slow-runs rounds). A run's wall time and peak
resident memory come from wait4 on the tool's process (for a shell loop: its largest child).
Afterwards every page of every output is rendered with mutool at the source's upright pixel
size and compared with the source decoded by Pillow and turned upright. Every lossless set also
gets its codec floor (bench/floor.cpp: inflate of the sources and deflate of their RGB pixels,
one thread), and each of its lossless pages' size against the plain-Flate size of
bench/flate_massstab.py (and against img2pdf's PDF of it, when img2pdf ran). Each 15000 x 15000
picture of make_real.py's big/ folder is a set of its own (big-rgb16, big-rgb-lzw, ...). Then
memory against page count (10, 100, 1,000 entries in both modes; 10 to 10,000 per-image PDFs of
the many set), one image's peak against its decoded size, and 10,000 per-image PDFs against
writing their bytes durably. The results, the chart and the machine facts are written to --doc
and --chart.

The peers are paginor, img2pdf, pillow and imagemagick unless --tools (or BENCH_TOOLS) says
otherwise; without img2pdf, what needs it is reported as not measured.
"""
import argparse
import datetime
import json
import os
import platform
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ProcessPoolExecutor

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import flate_massstab  # noqa: E402  the plain-Flate yardstick; lifts Pillow's pixel limit too
ROOT = os.path.dirname(HERE)
PY = "/usr/bin/python3"  # Debian's interpreter, which has python3-pil
IMAGE_EXT = (".jpg", ".jpeg", ".png", ".bmp", ".tif", ".tiff", ".webp")

SETS = {
    "jpeg": "camera-like JPEG, 4000x3000 (12 MP), q92 4:2:0, EXIF orientations 1-8",
    "png": "screenshot-like RGBA PNG, 2560x1440",
    "scan": "grey A4 scan at 300 dpi, PNG 2480x3508 with pHYs",
    "mixed": "every format: JPEG, PNG (RGB/RGBA/grey/palette), BMP, TIFF, lossless WebP, 2400x1600",
    "folder": "a lossless camera folder: photos and screenshots as BMP, LZW and Deflate TIFF with "
              "and without predictor, lossless and lossy WebP, 2400x1600 and 3000x2000",
    "screens": "real screenshots: X programs under Xvfb, `import -window root`, RGBA PNG "
               "1920x1080",
    "scans-grey": "Debian Reference pages rendered by pdftoppm at 300 dpi, grey PNG",
    "scans-colour": "Debian Reference and gnuplot manual pages rendered by pdftoppm at 300 dpi, "
                    "RGB PNG",
    "cmyk": "CMYK JPEG photos with an embedded press profile (bench/make_cmyk.py), 3000x2000",
    "tiffscan": "scanner TIFFs at 300 dpi from Debian Reference pages: bilevel G4, grey LZW, "
                "palette LZW",
    "big-rgb16": "16-bit RGB PNG, 15000x15000 (225 MP)",
    "big-rgb-lzw": "RGB TIFF with LZW, no predictor, 15000x15000 (225 MP)",
    "big-rgba8": "8-bit RGBA PNG, 15000x15000 (225 MP)",
    "big-rle8": "RLE8 BMP, 15000x15000 (225 MP)",
    "big-cmyk": "progressive CMYK JPEG, 15000x15000 (225 MP)",
}
# The pictures of make_real.py's big/ folder, one set each: set -> file in big/.
BIG_SETS = {"big-rgb16": "big_rgb16.png", "big-rgb-lzw": "big_rgb_lzw.tif",
            "big-rgba8": "big_rgba8.png", "big-rle8": "big_rle8.bmp",
            "big-cmyk": "big_cmyk_progressive.jpg"}
# Peers left out of a set, with the reason the report gives. ImageMagick holds a 225 MP picture
# at 16 bits a sample several times over (gigabytes on a shared machine, minutes a run).
SKIP = {(s, "imagemagick"): "not run on 225 MP pictures" for s in BIG_SETS}
# Sets made from real programs and documents by bench/make_real.py.
REAL_SETS = ("screens", "scans-grey", "scans-colour", "tiffscan")
# Sets of JPEG pages only: no size per file and no codec floor (nothing is deflated).
JPEG_SETS = ("jpeg", "cmyk")
# Sets whose sources carry alpha that paginor-cli leaves out and img2pdf keeps as a soft mask.
ALPHA_SETS = ("png", "mixed", "screens")
# Pages the slow peers (one decode and re-encode per page) get of each set; their times are scaled
# to the whole set per page. Everything else runs on every page.
# The folder set's 20 files are 10 kinds twice over: every other file would time only half of
# the kinds (the cheaper ones for the re-encoding peers), so its peers convert all of it.
SLOW_PAGES = {"cmyk": 6, "jpeg": 10, "png": 20, "scan": 10, "mixed": 16, "folder": 20, "screens": 12, "scans-grey": 6,
              "scans-colour": 6, "tiffscan": 9, **{s: 1 for s in BIG_SETS}}
SLOW_PAGES_QUICK = {"cmyk": 2, "jpeg": 4, "png": 4, "scan": 4, "mixed": 8, "folder": 5, "screens": 3, "scans-grey": 2,
                    "scans-colour": 2, "tiffscan": 3, **{s: 1 for s in BIG_SETS}}

ALL_TOOLS = ["paginor", "img2pdf", "imagemagick", "pillow"]
# img2pdf is installed from bench/packages-img2pdf.txt (--tools, BENCH_TOOLS may leave it out).
DEFAULT_TOOLS = "paginor,img2pdf,pillow,imagemagick"
TOOLS = list(ALL_TOOLS)  # main() keeps the chosen ones
# Sizes per file: no lossless page larger than this times its reference.
SIZE_LIMIT = 1.05
SLOW = {"imagemagick", "pillow"}
# The two floors: cat of the inputs into one file, and the same made durable with fsync, as
# paginor-cli makes every PDF durable before it is renamed into place.
FLOORS = ["cat", "sync"]
# Pillow recipe / paginor-cli wanted at least (1.5 where not named): the folder set's WebP
# pages, a third of its time, are libwebp's decoding, which the Pillow recipe does alike.
PILLOW_WANT = {"folder": 1.2}
# Peer / paginor-cli wanted at least, where a set sets its own: CMYK photos in half the time of
# the peers that convert them through their profile (img2pdf passes CMYK through and leaves the
# colour to the reader: nothing to race).
PEER_WANT = {"cmyk": (("pillow", 2), ("imagemagick", 2))}
# How bench/floor.cpp names the ways a page's rows are compressed besides libdeflate's levels.
WAYS = {"-1": "own matches", "0": "literals only"}
LABEL = {"cat": "copy floor (cat)", "sync": "durable copy floor (cat + fsync)",
         "paginor": "paginor-cli", "img2pdf": "img2pdf",
         "imagemagick": "ImageMagick convert", "pillow": "Pillow recipe"}
MODES = ["collected", "per-image"]


def slow_job(tool, mode):
    """Jobs that run only --slow-runs times: the re-encoding peers, and img2pdf's per-image loop,
    which starts its interpreter once a file."""
    return tool in SLOW or (tool == "img2pdf" and mode == "per-image")


# ----------------------------------------------------------------------------- running

def run_measured(argv, stdout_path, env=None):
    """Runs argv; returns (seconds, peak RSS in KiB, exit status, stderr text). The peak comes
    from GNU time, which starts the tool itself: a child started by this Python process would
    report Python's own resident set as its peak when that is larger (Linux carries the peak of
    the memory a process had before exec over)."""
    with open(stdout_path, "wb") as out, tempfile.TemporaryFile() as err, \
            tempfile.NamedTemporaryFile("r") as peak:
        start = time.perf_counter()
        proc = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", peak.name, *argv],
                                stdout=out, stderr=err, env=env)
        _, status, usage = os.wait4(proc.pid, 0)
        seconds = time.perf_counter() - start
        proc.returncode = os.waitstatus_to_exitcode(status)
        err.seek(0)
        lines = peak.read().split()
        kib = int(lines[-1]) if lines and lines[-1].isdigit() else usage.ru_maxrss
        return seconds, kib, proc.returncode, err.read().decode(errors="replace")


def stem(path):
    return os.path.splitext(os.path.basename(path))[0]


# The policy file is mounted over the system's one in a private mount namespace of the run: the
# system policy forbids writing PDF, and ImageMagick 6 reads its own policy after any file found
# through MAGICK_CONFIGURE_PATH, so a private file there cannot lift that rule on its own.
def magick(shell):
    policy = os.path.join(HERE, "policy.xml")
    return ["unshare", "--user", "--map-root-user", "--mount", "sh", "-c",
            f'mount --bind "{policy}" /etc/ImageMagick-6/policy.xml && {shell}', "sh"]


def command(tool, mode, files, outdir, cli):
    """argv for one run and the list of (pdf, page) for each input, in order."""
    out = os.path.join(outdir, "out.pdf")
    collected = [(out, i + 1) for i in range(len(files))]
    per_image = [(os.path.join(outdir, stem(f) + ".pdf"), 1) for f in files]
    loop = 'd=$1; shift; for f; do b=${f##*/}; {cmd} || exit 1; done'
    if tool == "cat":
        return ["sh", "-c", 'o=$1; shift; exec cat "$@" > "$o"', "sh", out, *files], []
    if tool == "sync":  # coreutils sync with a file: fsync of that file
        return ["sh", "-c", 'o=$1; shift; cat "$@" > "$o" && exec sync "$o"', "sh", out,
                *files], []
    if tool == "paginor":
        if mode == "collected":
            return [cli, "-o", out, *files], collected
        return [cli, "--per-image", outdir, *files], per_image
    if tool == "img2pdf":
        # Without --rotation=ifvalid img2pdf refuses mirrored EXIF orientations (2, 4, 5, 7).
        if mode == "collected":
            return ["img2pdf", "--rotation=ifvalid", "-o", out, *files], collected
        cmd = 'img2pdf --rotation=ifvalid -o "$d/${b%.*}.pdf" "$f"'
        return ["sh", "-c", loop.replace("{cmd}", cmd), "sh", outdir, *files], per_image
    if tool == "imagemagick":
        if mode == "collected":
            return magick('o=$1; shift; exec convert "$@" -auto-orient "$o"') + [out, *files], \
                collected
        cmd = 'convert "$f" -auto-orient "$d/${b%.*}.pdf"'
        return magick(loop.replace("{cmd}", cmd)) + [outdir, *files], per_image
    if tool == "pillow":
        script = os.path.join(HERE, "pillow_recipe.py")
        if mode == "collected":
            return [PY, script, out, *files], collected
        return [PY, script, "--per-image", outdir, *files], per_image
    raise ValueError(tool)


def list_set(data, name):
    if name in BIG_SETS:
        path = os.path.join(data, "big", BIG_SETS[name])
        return [path] if os.path.exists(path) else []
    folder = os.path.join(data, name)
    return sorted(os.path.join(folder, f) for f in os.listdir(folder)
                  if f.lower().endswith(IMAGE_EXT))


def spread(files, n):
    """n files spread evenly over the list (all when n >= len): every class of a set gets some."""
    if n >= len(files):
        return list(files)
    return [files[i * len(files) // n] for i in range(n)]


def measure_set(name, files, args, slow_pages):
    """All timed runs of one set. Returns {(tool, mode): result dict}."""
    work = os.path.join(args.work, name)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    # inputs into the page cache first: every tool then reads them from memory
    subprocess.run(["cat", *files], stdout=subprocess.DEVNULL, check=True)
    jobs = [(f, "collected") for f in FLOORS] + [(t, m) for t in TOOLS for m in MODES]
    results = {j: {"times": [], "rss": [], "failed": None, "pages": None,
                   "skipped": SKIP.get((name, j[0]))} for j in jobs}
    for r in range(args.runs):
        k = r % len(jobs)
        for tool, mode in jobs[k:] + jobs[:k]:  # rotate the order from round to round
            if slow_job(tool, mode) and r >= args.slow_runs:
                continue
            res = results[(tool, mode)]
            if res["failed"] or res["skipped"]:
                continue
            use = spread(files, slow_pages) if tool in SLOW else files
            outdir = os.path.join(work, f"{tool}-{mode}")
            shutil.rmtree(outdir, ignore_errors=True)
            os.makedirs(outdir)
            argv, pages = command(tool, mode, use, outdir, args.cli)
            os.sync()  # the previous run's writes are not this run's cost
            secs, rss, status, err = run_measured(argv, os.path.join(work, f"{tool}-{mode}.out"))
            if status != 0:
                res["failed"] = err.strip().splitlines()[-1] if err.strip() else f"exit {status}"
                print(f"  {name} {tool} {mode}: FAILED: {res['failed']}", flush=True)
                continue
            res["times"].append(secs * len(files) / len(use))
            res["rss"].append(rss)
            res["pages"] = dict(zip(use, pages))
            res["n"] = len(use)
            res["used"] = use
            res["outdir"] = outdir
            print(f"  {name} {tool:12s} {mode:10s} run {r + 1}: {secs:8.3f} s  "
                  f"{rss / 1024:8.1f} MiB  ({len(use)} pages)", flush=True)
    for (tool, mode), res in results.items():
        if res["times"]:
            res["time"] = statistics.median(res["times"])
            res["peak"] = statistics.median(res["rss"]) * 1024
            res["size"] = sum(os.path.getsize(os.path.join(dp, f))
                              for dp, _, fs in os.walk(res["outdir"]) for f in fs
                              if f.endswith(".pdf"))
    return results


# ----------------------------------------------------------------------------- lossless check

def upright(path):
    import numpy as np
    from PIL import Image, ImageOps
    im = Image.open(path)
    raw = np.asarray(im.convert("RGB"))
    up = np.asarray(ImageOps.exif_transpose(im).convert("RGB"))
    return raw, up


def render(pdf, page, w, h, tmp):
    import numpy as np
    from PIL import Image
    target = os.path.join(tmp, "page.ppm")
    r = subprocess.run(["mutool", "draw", "-q", "-w", str(w), "-h", str(h), "-c", "rgb",
                        "-o", target, pdf, str(page)], capture_output=True)
    if r.returncode != 0 or not os.path.exists(target):
        return None
    a = np.asarray(Image.open(target).convert("RGB"))
    os.remove(target)
    return a


def transforms(raw):
    import numpy as np
    for k in range(4):
        r = np.rot90(raw, k)
        yield r
        yield r[:, ::-1]


def difference(a, b):
    """Largest and mean absolute difference of two pictures of one shape, a band of rows at a
    time: a 15000 x 15000 page as 16-bit numbers at once would take 1.3 GB a copy."""
    import numpy as np
    worst, total = 0, 0
    for y in range(0, a.shape[0], 512):
        d = np.abs(a[y:y + 512].astype(np.int16) - b[y:y + 512].astype(np.int16))
        worst = max(worst, int(d.max()))
        total += int(d.sum(dtype=np.int64))
    return worst, total / a.size


def check_page(job):
    """Compares page i of every output with its source. Returns {key: verdict}."""
    src, outputs = job
    raw, up = upright(src)
    h, w = up.shape[:2]
    verdict = {}
    with tempfile.TemporaryDirectory() as tmp:
        for key, (pdf, page) in outputs.items():
            got = render(pdf, page, w, h, tmp)
            if got is None:
                verdict[key] = ("missing", 0)
                continue
            if got.shape == up.shape:
                worst, mean = difference(got, up)
                if worst == 0:
                    verdict[key] = ("exact", 0)
                    continue
                if mean < 12:  # the right picture, with coding loss
                    verdict[key] = ("lossy", worst)
                    continue
            # the wrong way round? try the other orientations of the stored raster
            found = False
            for t in transforms(raw):
                g = got if got.shape == t.shape else render(pdf, page, t.shape[1], t.shape[0], tmp)
                if g is not None and g.shape == t.shape:
                    if difference(g, t)[1] < 12:
                        found = True
                        break
            verdict[key] = ("turned", 0) if found else ("different", 0)
    return verdict


def lossless_check(name, files, results, jobs_n):
    keys = [k for k, r in results.items() if k[0] not in FLOORS and r.get("pages")]
    jobs = []
    for f in files:
        outs = {k: results[k]["pages"][f] for k in keys if f in results[k]["pages"]}
        jobs.append((f, outs))
    counts = {k: {} for k in keys}
    with ProcessPoolExecutor(jobs_n) as pool:
        for verdict in pool.map(check_page, jobs):
            for k, (v, _) in verdict.items():
                counts[k][v] = counts[k].get(v, 0) + 1
    for k in keys:
        c = counts[k]
        n = sum(c.values())
        if c.get("exact", 0) == n:
            results[k]["lossless"] = "yes"
        else:
            parts = [f"{c[v]} {v}" for v in ("lossy", "turned", "different", "missing") if c.get(v)]
            results[k]["lossless"] = "no (" + ", ".join(parts) + f" of {n})"
        print(f"  {name} {k[0]} {k[1]}: {results[k]['lossless']}", flush=True)


# ----------------------------------------------------------------------------- size per file

def file_sizes(job):
    """One source against its references: the image stream of paginor-cli's PDF of it against
    the plain-Flate size (bench/flate_massstab.py), and the per-image PDF against img2pdf's when
    that ran. None for a page kept as JPEG (nothing to compare: the source's bytes)."""
    src, ours, theirs = job
    stream, jpeg = flate_massstab.image_stream(ours)
    if jpeg:
        return None
    return {"file": os.path.basename(src), "stream": stream,
            "plain": flate_massstab.plain_flate(src), "pdf": os.path.getsize(ours),
            "img2pdf": os.path.getsize(theirs) if theirs and os.path.exists(theirs) else None}


def size_per_file(files, results, jobs_n):
    """The lossless pages of a set one by one, from the per-image outputs of the timed runs."""
    ours = results[("paginor", "per-image")].get("pages") or {}
    theirs = (results.get(("img2pdf", "per-image")) or {}).get("pages") or {}
    jobs = [(f, ours[f][0], theirs[f][0] if f in theirs else None) for f in files if f in ours]
    with ProcessPoolExecutor(jobs_n) as pool:
        return [r for r in pool.map(file_sizes, jobs) if r]


def worst_and_sum(rows, ours, ref):
    """(worst ratio, its file, ratio of the sums, files) of rows[ours] / rows[ref], over the rows
    where ref is known."""
    known = [r for r in rows if r.get(ref)]
    if not known:
        return None
    worst = max(known, key=lambda r: r[ours] / r[ref])
    return (worst[ours] / worst[ref], worst["file"],
            sum(r[ours] for r in known) / sum(r[ref] for r in known), len(known))


# ----------------------------------------------------------------------------- memory, callgrind

def paginor_once(args, mode, files, work):
    """One paginor-cli run into a fresh folder: (seconds, peak RSS in bytes)."""
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    argv = ([args.cli, "-o", os.path.join(work, "out.pdf"), *files] if mode == "collected"
            else [args.cli, "--per-image", work, *files])
    os.sync()
    secs, peak, status, err = run_measured(argv, os.path.join(args.work, "paginor.stdout"))
    if status != 0:
        sys.exit(f"paginor-cli failed: {err}")
    shutil.rmtree(work, ignore_errors=True)
    return secs, peak * 1024


def memory_scaling(args, data, plan):
    """Peak RSS of paginor-cli against the number of entries, for each (set, mode, counts) of the
    plan: the set's files over and over, as a user may list them (the same picture twice is two
    pages); the many set has a distinct name for each of its 10,000 files."""
    rows = []
    work = os.path.join(args.work, "memory")
    for name, mode, counts in plan:
        files = list_set(data, name)
        if not files:
            continue
        for n in counts:
            use = [files[i % len(files)] for i in range(n)]
            rss = [paginor_once(args, mode, use, work)[1] for _ in range(args.memory_runs)]
            largest = max(page_pixels(f) for f in files[:n]) * 3
            rows.append((name, mode, n, statistics.median(rss), largest))
            print(f"  memory {name} {mode} {n} entries: {statistics.median(rss) / 2**20:.1f} MiB",
                  flush=True)
    return rows


def single_peaks(args, data, names):
    """One image alone: the largest file of each set, and every picture of the big set. Peak RSS
    in both modes against the picture's size as 8-bit RGB."""
    rows = []
    work = os.path.join(args.work, "single")
    for name in names:
        files = list_set(data, name)
        if not files:
            continue
        picks = files if name == "big" else [max(files, key=page_pixels)]
        for f in picks:
            rgb = page_pixels(f) * 3
            peaks = {}
            for mode in MODES:
                secs, peak = paginor_once(args, mode, [f], work)
                peaks[mode] = (peak, secs)
            rows.append((name, os.path.basename(f), rgb, os.path.getsize(f), peaks))
            print(f"  single {name} {os.path.basename(f)}: " + ", ".join(
                f"{m} {p / 2**20:.1f} MiB {t:.2f} s" for m, (p, t) in peaks.items()), flush=True)
    return rows


def durable_write(files, outdir):
    """The cheapest way to write the inputs' bytes durably as that many files: each written to a
    new file, then one syncfs of the file system (`sync -f`) and an fsync of the folder. Returns
    seconds."""
    shutil.rmtree(outdir, ignore_errors=True)
    os.makedirs(outdir)
    os.sync()
    start = time.perf_counter()
    for f in files:
        with open(f, "rb") as src:
            data = src.read()
        fd = os.open(os.path.join(outdir, os.path.basename(f) + ".pdf"),
                     os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
        os.write(fd, data)
        os.close(fd)
    subprocess.run(["sync", "-f", outdir], check=True)
    dfd = os.open(outdir, os.O_RDONLY)
    os.fsync(dfd)
    os.close(dfd)
    secs = time.perf_counter() - start
    shutil.rmtree(outdir, ignore_errors=True)
    return secs


def many_names(args, data):
    """10,000 per-image PDFs of distinct names against the durable write of their bytes,
    alternating, --runs rounds."""
    files = list_set(data, "many")
    if not files:
        return None
    work = os.path.join(args.work, "many")
    floor, ours, rss = [], [], []
    for _ in range(max(1, min(args.runs, 3))):
        floor.append(durable_write(files, work + "-floor"))
        secs, peak = paginor_once(args, "per-image", files, work)
        ours.append(secs)
        rss.append(peak)
        print(f"  many: {len(files)} files, paginor-cli {secs:.2f} s {peak / 2**20:.1f} MiB, "
              f"durable write {floor[-1]:.2f} s", flush=True)
    return {"n": len(files), "bytes": sum(os.path.getsize(f) for f in files),
            "floor": statistics.median(floor), "time": statistics.median(ours),
            "peak": statistics.median(rss), "floors": floor, "times": ours}


def codec_floor(args, files):
    """The codec floor of a set (bench/floor.cpp). Pillow decodes in a worker process, so that
    this process stays small: a child's peak RSS starts from what it was forked from."""
    if not args.floor or not os.path.exists(args.floor):
        return None
    with ProcessPoolExecutor(1) as pool:
        return pool.submit(codec_floor_worker, args.floor, files).result()


def codec_floor_worker(floor, files):
    """Feeds every page's RGB pixels, as Pillow decodes the stored raster, to the floor program."""
    from PIL import Image
    proc = subprocess.Popen([floor, "--runs", "3"], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE)
    for f in files:
        with Image.open(f) as im:
            rgb = im.convert("RGB")
        proc.stdin.write(f"{rgb.size[0]} {rgb.size[1]} {f}\n".encode())
        proc.stdin.write(rgb.tobytes())
    proc.stdin.close()
    out = proc.stdout.read().decode()
    if proc.wait() != 0:
        return None
    return json.loads(out)


def page_pixels(path):
    from PIL import Image
    Image.MAX_IMAGE_PIXELS = None  # the big set is large on purpose
    with Image.open(path) as im:
        return im.size[0] * im.size[1]


def callgrind(args, data, name, n):
    files = list_set(data, name)[:n]
    work = os.path.join(args.work, "callgrind")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    prof = os.path.join(work, "callgrind.out")
    r = subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={prof}",
                        args.cli, "-o", os.path.join(work, "out.pdf"), *files],
                       capture_output=True, text=True)
    if r.returncode != 0:
        return None
    ann = subprocess.run(["callgrind_annotate", "--inclusive=no", prof],
                         capture_output=True, text=True).stdout
    total, top = None, []
    lines = ann.splitlines()
    for i, line in enumerate(lines):
        if "PROGRAM TOTALS" in line:
            total = int(line.split()[0].replace(",", ""))
        elif total is not None and line.strip() and line.split()[0].replace(",", "").isdigit() \
                and len(top) < 10 and ":" in line:
            cnt = int(line.split()[0].replace(",", ""))
            fn = line.split("%)", 1)[1] if "%)" in line else line.split(None, 1)[1]
            top.append((cnt, fn.strip()))
    return {"set": name, "pages": n, "total": total, "top": top,
            "command": f"valgrind --tool=callgrind {os.path.relpath(args.cli, ROOT)} -o out.pdf "
                       f"<first {n} files of the {name} set>"}


# ----------------------------------------------------------------------------- report

def sh(cmd):
    try:
        return subprocess.run(cmd, shell=True, capture_output=True, text=True).stdout.strip()
    except OSError:
        return ""


def machine_facts():
    cpu = ""
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    mem = int(open("/proc/meminfo").readline().split()[1]) // 1024 // 1024
    import PIL
    return {
        "cpu": cpu, "nproc": os.cpu_count(), "mem": f"{mem} GiB",
        "os": sh(". /etc/os-release && echo $PRETTY_NAME"), "kernel": platform.release(),
        "fs": sh(f"df -T {ROOT} | tail -1 | awk '{{print $2}}'"),
        "img2pdf": sh("img2pdf --version") if "img2pdf" in TOOLS else "img2pdf not run (--tools left it out)",
        "convert": sh("convert -version | head -1"),
        "pillow": PIL.__version__, "commit": sh(f"git -C {ROOT} describe --always --dirty"),
        "date": datetime.date.today().isoformat(),
    }


def mib(b):
    return f"{b / 2**20:.1f}"


def chart(all_results, path):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    sets = list(all_results)
    tools = FLOORS + TOOLS
    colours = {"cat": "#999999", "sync": "#555555", "paginor": "#1f77b4",
               "img2pdf": "#2ca02c", "imagemagick": "#d62728", "pillow": "#ff7f0e"}
    fig, axes = plt.subplots(1, 2, figsize=(12, 4.8), sharey=True)
    width = 0.14
    for ax, mode in zip(axes, MODES):
        for j, tool in enumerate(tools):
            xs, ys = [], []
            for i, s in enumerate(sets):
                res = all_results[s]["results"]
                key = (tool, "collected" if tool in FLOORS else mode)
                base = res[("paginor", mode)].get("time")
                t = res.get(key, {}).get("time")
                if t and base:
                    xs.append(i + (j - (len(tools) - 1) / 2) * width)
                    ys.append(t / base)
            ax.bar(xs, ys, width, label=LABEL[tool], color=colours[tool])
        ax.set_yscale("log")
        ax.axhline(1, color="black", linewidth=0.6)
        ax.set_xticks(range(len(sets)), sets)
        ax.set_title(f"{mode} mode")
        ax.grid(axis="y", which="both", alpha=0.3)
    axes[0].set_ylabel("wall time / paginor-cli (log scale)")
    axes[1].legend(loc="upper left", fontsize=8)
    fig.suptitle("Median wall time relative to paginor-cli (lower is faster)")
    fig.tight_layout()
    fig.savefig(path, dpi=100)


def report(args, all_results, extra, grind, facts):
    L = []
    L.append("# Benchmarks")
    L.append("")
    L.append("Made by `make bench` (bench/run.py); do not edit by hand: the notes at the end come "
             "from bench/notes.md.")
    L.append("")
    L.append(f"Command (what `make bench` runs, with its defaults unless given here): "
             f"`{args.command}`")
    L.append("")
    L.append(f"Machine: {facts['cpu']}, {facts['nproc']} CPUs (nproc), {facts['mem']} RAM, "
             f"{facts['os']}, Linux {facts['kernel']}, output on {facts['fs']}. "
             f"Run {facts['date']} at commit {facts['commit']}, release build. Load average "
             f"at the start {extra['load'][0]}, at the end {extra['load'][1]} (the machine is "
             "shared: absolute times carry noise; ratios come from runs side by side).")
    L.append(f"Peers: {facts['img2pdf']}; {facts['convert']}; Pillow {facts['pillow']}.")
    L.append("")
    L.append(f"Each tool ran {args.runs} times per set and mode (ImageMagick, Pillow and "
             f"img2pdf's per-image loop {args.slow_runs} times), alternating in rounds; the "
             "figures are medians. Times are "
             "wall clock and include process start; peak memory is the process's maximum resident "
             "set (for the per-image shell loops: the largest single run). Ratio = the tool's "
             "time / paginor-cli's time in the same mode (above 1: slower than paginor-cli). "
             "Lossless: every page rendered by mutool at the source's upright pixel size equals "
             "the source decoded by Pillow and turned upright by its EXIF orientation ("
             "\"lossy\": right picture, changed pixels; \"turned\": pixels kept, but not "
             "upright). Codec floor (lossless sets): bench/floor.cpp, one thread, in-process "
             "time of inflating each source's zlib data with libdeflate (PNG IDAT, TIFF Deflate "
             "strips; none for other sources) and deflating the page's RGB pixels with libdeflate "
             "at the level the engine picks, as the rows the engine stores (with their PNG "
             "filter bytes; nothing for pages kept as the source has them); also given: the "
             "same with the raw RGB rows (filter byte 0) deflated instead, which is faster but "
             "makes a larger PDF; JPEG pages cost nothing (passed through); median of 3 runs a "
             "page.")
    L.append("")
    L.append("![wall time relative to paginor-cli](benchmarks.png)")
    L.append("")
    for s, entry in all_results.items():
        files, res, floor = entry["files"], entry["results"], entry.get("floor")
        insize = sum(os.path.getsize(f) for f in files)
        L.append(f"## {s}: {len(files)} x {SETS[s]}")
        L.append("")
        L.append(f"Input: {mib(insize)} MiB. Copy floor (`cat` of the inputs into one file): "
                 f"{res[('cat', 'collected')]['time']:.3f} s, "
                 f"{mib(res[('cat', 'collected')]['peak'])} MiB. Durable copy floor (the same, "
                 f"then `sync` of the file, an fsync as paginor-cli does before it renames the "
                 f"PDF into place): {res[('sync', 'collected')]['time']:.3f} s.")
        if floor:
            def levels(d):
                return ", ".join(f"{WAYS.get(k, 'level ' + k)}: {v}"
                                 for k, v in d.items()) or "none"
            lv = levels(floor["levels"])
            L.append(f"Codec floor: {floor['time']:.3f} s (inflate {floor['inflate']:.3f} s, "
                     f"deflate of the stored rows {floor['deflate_stored']:.3f} s into "
                     f"{mib(floor['stored_deflated_bytes'])} MiB; pages by level: "
                     f"{levels(floor.get('stored_levels', {}))}). With the raw RGB rows instead: "
                     f"{floor['time_raw']:.3f} s (deflate {floor['deflate']:.3f} s of "
                     f"{mib(floor['rgb_bytes'])} MiB RGB into {mib(floor['deflated_bytes'])} MiB; "
                     f"pages by level: {lv}).")
        L.append("")
        L.append("| mode | tool | time (s) | ratio to paginor-cli | peak RSS (MiB) | output (MiB) "
                 "| output / input | lossless |")
        L.append("|---|---|---:|---:|---:|---:|---:|---|")
        for mode in MODES:
            base = res[("paginor", mode)].get("time")
            for f in FLOORS:
                t = res[(f, 'collected')]['time']
                L.append(f"| {mode} | {LABEL[f]} | {t:.3f} | {t / base:.2f} | "
                         f"{mib(res[(f, 'collected')]['peak'])} | {mib(insize)} | 1.000 | - |"
                         if base else f"| {mode} | {LABEL[f]} | | | | | | |")
            if floor and base:
                L.append(f"| {mode} | codec floor (inflate + deflate, 1 thread) | "
                         f"{floor['time']:.3f} | {floor['time'] / base:.2f} | | | | - |")
            for tool in TOOLS:
                r = res[(tool, mode)]
                name = LABEL[tool]
                if r.get("skipped"):
                    L.append(f"| {mode} | {name} | {r['skipped']} | | | | | |")
                    continue
                if r["failed"] and not r["times"]:
                    L.append(f"| {mode} | {name} | fails | | | | | {r['failed'][:90]} |")
                    continue
                note = " *" if r["n"] < len(files) else ""
                ratio = f"{r['time'] / base:.2f}" if base else "-"
                L.append(f"| {mode} | {name}{note} | {r['time']:.3f} | "
                         f"{ratio} | {mib(r['peak'])} | "
                         f"{mib(r['size'] * len(files) / r['n'])} | "
                         f"{r['size'] * len(files) / r['n'] / insize:.3f} | "
                         f"{r.get('lossless', '?')} |")
        if any(res[(t, m)].get("n", len(files)) < len(files) for t in TOOLS for m in MODES):
            n = min(res[(t, m)].get("n", len(files)) for t in TOOLS for m in MODES)
            L.append("")
            L.append(f"\\* ran on {n} of the {len(files)} pages, spread evenly over the set (one "
                     "decode and re-encode per page makes the whole set take minutes); time and "
                     "output size are scaled to the whole set per page, peak memory is for those "
                     "pages.")
        classes = class_sizes(entry)
        if classes:
            L.append("")
            L.append("Output by class (per-image mode: one PDF per source, so each class adds up "
                     "on its own):")
            L.append("")
            L.append("| class | pages | input (MiB) | paginor-cli (MiB) | img2pdf (MiB) | "
                     "paginor-cli / img2pdf |")
            L.append("|---|---:|---:|---:|---:|---:|")
            for c, v in classes.items():
                ratio = f"{v['paginor'] / v['img2pdf']:.3f}" if v.get("img2pdf") else "-"
                absent = "fails" if "img2pdf" in TOOLS else "not run"
                L.append(f"| {c} | {v['n']} | {mib(v['input'])} | {mib(v['paginor'])} | "
                         f"{mib(v['img2pdf']) if v.get('img2pdf') else absent} | {ratio} |")
        L.extend(size_table(entry.get("sizes")))
        L.append("")
    L.append("## Targets")
    L.append("")
    L.extend(targets(all_results, extra))
    L.append("")
    memory = extra.get("memory") or []
    if memory:
        L.append("## Memory against page count (paginor-cli)")
        L.append("")
        L.append("Entries are the set's files over and over (the same picture listed twice is two "
                 "pages, or two PDFs).")
        L.append("")
        counts = sorted({m[2] for m in memory})
        L.append("Peak RSS (MiB) for that many entries; the many set's are 10,000 distinct files "
                 "(256x192 JPEGs), one PDF each in per-image mode.")
        L.append("")
        L.append("| set | mode | " + " | ".join(f"{n:,}" for n in counts) +
                 " | largest page as 8-bit RGB (MiB) |")
        L.append("|---|---|" + "---:|" * (len(counts) + 1))
        for s, mode in dict.fromkeys((m[0], m[1]) for m in memory):
            rows = {m[2]: m for m in memory if m[0] == s and m[1] == mode}
            cells = [mib(rows[n][3]) if n in rows else "" for n in counts]
            largest = max(m[4] for m in rows.values())
            L.append(f"| {s} | {mode} | " + " | ".join(cells) + f" | {mib(largest)} |")
        L.append("")
    single = extra.get("single") or []
    if single:
        L.append("## One image's peak memory (paginor-cli, that image alone)")
        L.append("")
        L.append("| set | file | input (MiB) | as 8-bit RGB (MiB) | collected peak (MiB) | "
                 "per-image peak (MiB) | worst peak - RGB (MiB) | time (s) |")
        L.append("|---|---|---:|---:|---:|---:|---:|---:|")
        for s, f, rgb, size, peaks in single:
            worst = max(p for p, _ in peaks.values())
            L.append(f"| {s} | {f} | {mib(size)} | {mib(rgb)} | {mib(peaks['collected'][0])} | "
                     f"{mib(peaks['per-image'][0])} | {mib(worst - rgb)} | "
                     f"{peaks['collected'][1]:.2f} |")
        L.append("")
    many = extra.get("many")
    if many:
        L.append("## Per-image mode at scale")
        L.append("")
        L.append(f"{many['n']:,} small JPEGs ({mib(many['bytes'])} MiB) of distinct names, "
                 "`paginor-cli --per-image DIR ...` against writing their bytes durably the "
                 "cheapest way (each to a new file, then one syncfs of the file system and an "
                 "fsync of the folder; bench/run.py durable_write), "
                 f"alternating: paginor-cli {fmt_list(many['times'])} s, durable write "
                 f"{fmt_list(many['floors'])} s; medians {many['time']:.2f} s and "
                 f"{many['floor']:.2f} s (ratio {many['time'] / many['floor']:.2f}); peak RSS "
                 f"{mib(many['peak'])} MiB.")
        L.append("")
    if grind:
        L.append("## Instruction counts (callgrind)")
        L.append("")
        for g in grind:
            L.append(f"`{g['command']}`: {g['total']:,} instructions in all, "
                     f"{g['total'] / g['pages']:,.0f} a page. Largest functions (self):")
            L.append("")
            L.append("| instructions | share | function |")
            L.append("|---:|---:|---|")
            for cnt, fn in g["top"]:
                L.append(f"| {cnt:,} | {100 * cnt / g['total']:.1f}% | `{fn[:110]}` |")
            L.append("")
    notes = os.path.join(HERE, "notes.md")
    if os.path.exists(notes):
        L.append(open(notes).read().rstrip())
        L.append("")
    with open(args.doc, "w") as f:
        f.write("\n".join(L))


def size_table(sizes):
    """The per-file size table of a set's section (lines), empty without lossless pages."""
    if not sizes:
        return []
    ran = "img2pdf" in TOOLS
    L = ["", "Size per file (per-image mode, each lossless page; pages kept as JPEG are left out): "
         "the image stream of paginor-cli's PDF against the plain-Flate size (the page decoded by "
         "Pillow to 8-bit RGB, its rows without filter bytes through zlib level 6, as a plain "
         "Flate writer makes it; bench/flate_massstab.py), and the PDF against img2pdf's PDF of "
         "the same file" + ("" if ran else " (img2pdf not run: not measured)") +
         f". Over {SIZE_LIMIT:g}x in bold.", "",
         "| file | image stream (bytes) | plain Flate (bytes) | stream / plain Flate | "
         "PDF (bytes) |" + (" img2pdf's PDF (bytes) | PDF / img2pdf's |" if ran else ""),
         "|---|---:|---:|---:|---:|" + ("---:|---:|" if ran else "")]

    def ratio(a, b):
        if not b:
            return "not measured"
        r = f"{a / b:.3f}"
        return f"**{r}**" if a > SIZE_LIMIT * b else r

    for r in sizes:
        row = (f"| {r['file']} | {r['stream']:,} | {r['plain']:,} | "
               f"{ratio(r['stream'], r['plain'])} | {r['pdf']:,} |")
        if ran:
            row += (f" {format(r['img2pdf'], ',') if r['img2pdf'] else 'fails'} | "
                    f"{ratio(r['pdf'], r['img2pdf'])} |")
        L.append(row)
    for what, ours, ref in (("plain Flate", "stream", "plain"), ("img2pdf", "pdf", "img2pdf")):
        w = worst_and_sum(sizes, ours, ref)
        if w:
            L.append("")
            L.append(f"Against {what}: worst file {w[1]} at {w[0]:.3f}; all {w[3]} "
                     f"together {w[2]:.3f}.")
    return L


def fmt_list(v):
    return ", ".join(f"{x:.2f}" for x in v)


def class_sizes(entry):
    """tiffscan: input and output bytes per class (the file name's prefix), per-image mode."""
    files, res = entry["files"], entry["results"]
    if not any("_" in os.path.basename(f) for f in files) or \
            not os.path.basename(files[0]).split("_")[0] in ("bilevel", "grey", "palette"):
        return None
    out = {}
    for f in files:
        c = os.path.basename(f).split("_")[0]
        v = out.setdefault(c, {"n": 0, "input": 0, "paginor": 0, "img2pdf": 0})
        v["n"] += 1
        v["input"] += os.path.getsize(f)
        for tool in ("paginor", "img2pdf"):
            r = res.get((tool, "per-image"), {})
            pdf = r.get("pages", {}).get(f)
            if pdf and os.path.exists(pdf[0]) and v[tool] is not None:
                v[tool] += os.path.getsize(pdf[0])
            else:
                v[tool] = None
    return out


def targets(all_results, extra):
    out = []

    def ok(b):
        return "met" if b else "**not met**"

    if "jpeg" in all_results:
        res = all_results["jpeg"]["results"]
        durable = res[("sync", "collected")]["time"]
        # Every passed-through JPEG's scans are decoded to check them (codec/jpeg_entropie.cpp):
        # that check may cost up to 1.5 times the durable copy of the files, in either mode.
        for mode, want in (("collected", 1.5), ("per-image", 1.5)):
            p = res[("paginor", mode)]
            if not p.get("time"):
                out.append(f"- JPEG set, {mode}: paginor-cli fails: {p['failed']}.")
                continue
            r = p["time"] / durable
            out.append(f"- JPEG set, {mode}: paginor-cli / durable copy floor = {r:.2f} (target "
                       f"<= {want}: {ok(r <= want)}); lossless: {p.get('lossless')}.")
    for s, entry in all_results.items():
        if s == "jpeg":
            continue
        res, floor = entry["results"], entry.get("floor")
        for mode in MODES:
            p = res[("paginor", mode)]
            if not p.get("time"):
                out.append(f"- {s} set, {mode}: paginor-cli fails: {p['failed']}.")
                continue
            line = [f"{s} set, {mode}: lossless {p.get('lossless')}"]
            if floor:
                # A set whose pages are kept as the sources have them has (almost) no codec work:
                # there writing the bytes durably is the floor.
                durable = res[("sync", "collected")]["time"]
                base = max(floor["time"], durable)
                which = "codec floor" if floor["time"] >= durable else "durable copy floor"
                r = p["time"] / base
                line.append(f"paginor-cli / {which} = {r:.2f} (target <= 2: {ok(r <= 2)})")
            for tool, want in PEER_WANT.get(s, (("pillow", PILLOW_WANT.get(s, 1.5)),
                                                ("img2pdf", 3))):
                if (tool, mode) not in res:
                    line.append(f"{LABEL[tool]} / paginor-cli not measured ({LABEL[tool]} not "
                                "run)")
                    continue
                t = res[(tool, mode)]
                if t.get("skipped"):
                    line.append(f"{LABEL[tool]} / paginor-cli not measured ({t['skipped']})")
                elif t.get("time"):
                    r = t["time"] / p["time"]
                    line.append(f"{LABEL[tool]} / paginor-cli = {r:.2f} (target >= {want}: "
                                f"{ok(r >= want)})")
                else:
                    line.append(f"{LABEL[tool]} fails: {t['failed']}")
            i2 = res.get(("img2pdf", mode), {})
            if i2.get("size"):
                allowed = 1.05 if s in ALPHA_SETS else 1.0
                size = p["size"] * len(entry["files"]) / p["n"]
                other = i2["size"] * len(entry["files"]) / i2["n"]
                line.append(f"output / img2pdf's = {size / other:.3f} (target <= {allowed:g}"
                            f"{', alpha left out' if allowed > 1 else ''}: "
                            f"{ok(size <= allowed * other)})")
            elif ("img2pdf", mode) not in res:
                line.append("output / img2pdf's not measured (img2pdf not run)")
            if s in BIG_SETS and p.get("peak"):
                rgb = page_pixels(entry["files"][0]) * 3
                line.append(f"peak {mib(p['peak'])} MiB against its 8-bit RGB size "
                            f"{mib(rgb)} MiB + 32 MiB ({ok(p['peak'] <= rgb + 32 * 2**20)}, "
                            f"excess {mib(p['peak'] - rgb)} MiB)")
            out.append("- " + "; ".join(line) + ".")
        sizes = entry.get("sizes")
        if sizes:
            line = [f"{s} set, size per file (per-image, {len(sizes)} lossless pages)"]
            for what, ours, ref in (("plain Flate", "stream", "plain"),
                                    ("img2pdf's", "pdf", "img2pdf")):
                w = worst_and_sum(sizes, ours, ref)
                if w:
                    line.append(f"worst against {what} {w[0]:.3f} ({w[1]}; all together "
                                f"{w[2]:.3f}; target: no lossless file over {SIZE_LIMIT:g}x: "
                                f"{ok(w[0] <= SIZE_LIMIT)})")
                else:
                    line.append(f"against {what} not measured (img2pdf not run)")
            out.append("- " + "; ".join(line) + ".")
        classes = class_sizes(entry)
        for c, v in (classes or {}).items():
            allowed = 1.05 if c == "bilevel" else 1.0
            if v.get("img2pdf"):
                r = v["paginor"] / v["img2pdf"]
                out.append(f"- {s} set, class {c} (per-image): output / img2pdf's = {r:.3f} "
                           f"(target <= {allowed:g}: {ok(r <= allowed)}).")
            elif "img2pdf" in TOOLS:
                out.append(f"- {s} set, class {c}: img2pdf does not convert it.")
            else:
                out.append(f"- {s} set, class {c} (per-image): output / img2pdf's not measured "
                           "(img2pdf not run).")
    memory = extra.get("memory") or []
    for name in sorted({m[0] for m in memory}):
        for mode in MODES:
            rows = [m for m in memory if m[0] == name and m[1] == mode]
            if len(rows) >= 2:
                lo, hi = rows[0], rows[-1]
                d = hi[3] - lo[3]
                if name == "many":  # distinct PDFs: what each waiting file costs
                    out.append(f"- Memory, {lo[2]:,} against {hi[2]:,} per-image PDFs (many "
                               f"set): {mib(lo[3])} MiB and {mib(hi[3])} MiB, difference "
                               f"{mib(d)} MiB (target: within 4 MiB: {ok(d <= 4 * 2**20)}).")
                    continue
                out.append(f"- Memory flat in the page count, {name} set, {mode}: {lo[2]:,} "
                           f"entries {mib(lo[3])} MiB, {hi[2]:,} entries {mib(hi[3])} MiB, "
                           f"difference {mib(d)} MiB (target <= 32: {ok(d <= 32 * 2**20)}).")
    single = extra.get("single") or []
    if single:
        worst = max(single, key=lambda r: max(p for p, _ in r[4].values()) - r[2])
        over = max(p for p, _ in worst[4].values()) - worst[2]
        allin = all(max(p for p, _ in r[4].values()) <= r[2] + 32 * 2**20 for r in single)
        out.append(f"- One image's peak within its 8-bit RGB size + 32 MiB, every set's largest "
                   f"page and every 15000 x 15000 picture: {ok(allin)} (largest excess "
                   f"{mib(over)} MiB, {worst[1]}; table below).")
    many = extra.get("many")
    if many:
        r = many["time"] / many["floor"]
        out.append(f"- {many['n']:,} per-image PDFs of distinct names: paginor-cli / durable write "
                   f"of their bytes = {r:.2f} (target < 3: {ok(r < 3)}).")
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cli", required=True)
    ap.add_argument("--floor", default=None,
                    help="the codec floor program (default: paginor_floor beside --cli)")
    ap.add_argument("--data", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--doc", required=True)
    ap.add_argument("--chart", required=True)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--slow-runs", type=int, default=3)
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--memory-runs", type=int, default=1)
    ap.add_argument("--sets", default=os.environ.get("BENCH_SETS", ",".join(SETS)))
    ap.add_argument("--extra",
                    default=os.environ.get("BENCH_EXTRA", "memory,single,many,callgrind"),
                    help="which of memory,single,many,callgrind to run after the sets")
    ap.add_argument("--tools", default=os.environ.get("BENCH_TOOLS", DEFAULT_TOOLS),
                    help="the converters to time, of " + ",".join(ALL_TOOLS) +
                         " (paginor always; default " + DEFAULT_TOOLS + ")")
    ap.add_argument("--quick", action="store_true")
    ap.add_argument("--no-callgrind", action="store_true")
    args = ap.parse_args()
    chosen = set(args.tools.split(",")) | {"paginor"}
    unknown = chosen - set(ALL_TOOLS)
    if unknown:
        sys.exit(f"run.py: unknown tools {','.join(sorted(unknown))} (known: {','.join(ALL_TOOLS)})")
    TOOLS[:] = [t for t in ALL_TOOLS if t in chosen]  # the one list every step reads
    args.cli = os.path.abspath(args.cli)
    if args.floor is None:
        args.floor = os.path.join(os.path.dirname(args.cli), "paginor_floor")
    args.command = " ".join(["bench/run.py"] + [a if " " not in a else repr(a)
                                                 for a in sys.argv[1:]])
    load_start = os.getloadavg()[0]

    env = {**os.environ, "BENCH_JOBS": str(args.jobs)}
    quick = ["--quick"] if args.quick else []
    subprocess.run([PY, os.path.join(HERE, "make_data.py"), args.data] + quick, check=True,
                   env=env)
    sets = args.sets.split(",")
    unknown = [x for x in sets if x not in SETS]
    if unknown:
        sys.exit(f"run.py: unknown sets {','.join(unknown)} (known: {','.join(SETS)})")
    if "cmyk" in sets:
        subprocess.run([PY, os.path.join(HERE, "make_cmyk.py"), args.data] + quick, check=True,
                       env=env)
    extras = set(args.extra.split(",")) if args.extra else set()
    real = [x for x in REAL_SETS if x in sets]
    if "single" in extras or any(x in BIG_SETS for x in sets):
        real.append("big")
    if extras & {"many", "memory"}:
        real.append("many")
    if real:
        subprocess.run([PY, os.path.join(HERE, "make_real.py"), args.data] + quick, check=True,
                       env={**env, "BENCH_REAL_SETS": ",".join(real)})

    slow = SLOW_PAGES_QUICK if args.quick else SLOW_PAGES
    all_results = {}
    for name in sets:
        files = list_set(args.data, name)
        print(f"set {name}: {len(files)} files", flush=True)
        results = measure_set(name, files, args, slow[name])
        lossless_check(name, files, results, args.jobs)
        all_results[name] = {"files": files, "results": results}
        if name not in JPEG_SETS:
            sizes = size_per_file(files, results, args.jobs)
            all_results[name]["sizes"] = sizes
            w = worst_and_sum(sizes, "stream", "plain")
            if w:
                print(f"  {name} size per file against plain Flate: worst {w[1]} {w[0]:.3f}, "
                      f"all {w[2]:.3f}", flush=True)
        if name not in JPEG_SETS:
            all_results[name]["floor"] = codec_floor(args, files)
            print(f"  {name} codec floor: {all_results[name]['floor']}", flush=True)

    extra = {}
    if "memory" in extras:
        counts = (2, 20) if args.quick else (10, 100, 1000)
        plan = [(s, mode, counts) for s in ("jpeg", "png") for mode in MODES]
        plan.append(("many", "per-image", (10, 100) if args.quick else (10, 100, 1000, 10000)))
        extra["memory"] = memory_scaling(args, args.data, plan)
    if "single" in extras:
        extra["single"] = single_peaks(args, args.data, [s for s in sets if s != "jpeg" and
                                                         s not in BIG_SETS] + ["big"])
    if "many" in extras:
        extra["many"] = many_names(args, args.data)
    grind = []
    if not args.no_callgrind and "callgrind" in extras:
        for name, n in (("jpeg", 3), ("png", 2)):
            if name in all_results:
                g = callgrind(args, args.data, name, n)
                if g:
                    grind.append(g)
    extra["load"] = (f"{load_start:.1f}", f"{os.getloadavg()[0]:.1f}")

    chart(all_results, args.chart)
    report(args, all_results, extra, grind, machine_facts())
    raw = {s: {f"{k[0]}/{k[1]}": {x: v for x, v in r.items() if x not in ("pages", "used")}
               for k, r in e["results"].items()} for s, e in all_results.items()}
    floors = {s: e.get("floor") for s, e in all_results.items()}
    sizes = {s: e.get("sizes") for s, e in all_results.items()}
    with open(os.path.join(args.work, "results.json"), "w") as f:
        json.dump({"results": raw, "floors": floors, "sizes": sizes, "extra": extra,
                   "callgrind": grind}, f, indent=1)
    print(f"wrote {args.doc} and {args.chart}")


if __name__ == "__main__":
    main()
