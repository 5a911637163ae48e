#!/usr/bin/python3
"""The benchmark: paginor-cli side by side with the peers a user would pick instead.

    run.py --cli build-release/bin/paginor-cli --data build-bench/data --work build-bench/work
           --doc docs/benchmarks.md --chart docs/benchmarks.png [--runs 5] [--slow-runs 3]
           [--quick] [--sets jpeg,png,scan,mixed]

For every set and both modes (collected, per-image) each tool runs --runs times, in rounds that
alternate the tools (slow peers only in the first --slow-runs rounds). A run's wall time and peak
resident memory come from wait4 on the tool's process (for a shell loop: its largest child).
Afterwards every page of every output is rendered with mutool at the source's upright pixel
size and compared with the source decoded by Pillow and turned upright. The results, the chart
and the machine facts are written to --doc and --chart.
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
ROOT = os.path.dirname(HERE)
PY = "/usr/bin/python3"  # Debian's interpreter, which has python3-pil
IMAGE_EXT = (".jpg", ".jpeg", ".png", ".bmp", ".tif", ".tiff", ".webp")

SETS = {
    "jpeg": "camera-like JPEG, 4000x3000 (12 MP), q92 4:2:0, EXIF orientations 1-8",
    "png": "screenshot-like RGBA PNG, 2560x1440",
    "scan": "grey A4 scan at 300 dpi, PNG 2480x3508 with pHYs",
    "mixed": "every format: JPEG, PNG (RGB/RGBA/grey/palette), BMP, TIFF, lossless WebP, 2400x1600",
}
# Pages the slow peers (one decode and re-encode per page) get of each set; their times are scaled
# to the whole set per page. Everything else runs on every page.
SLOW_PAGES = {"jpeg": 10, "png": 20, "scan": 10, "mixed": 16}
SLOW_PAGES_QUICK = {"jpeg": 4, "png": 4, "scan": 4, "mixed": 8}

TOOLS = ["paginor", "img2pdf", "imagemagick", "pillow"]
SLOW = {"imagemagick", "pillow"}
# The two floors: cat of the inputs into one file, and the same made durable with fsync, as
# paginor-cli makes every PDF durable before it is renamed into place.
FLOORS = ["cat", "sync"]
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
    """Runs argv; returns (seconds, peak RSS in KiB, exit status, stderr text)."""
    with open(stdout_path, "wb") as out, tempfile.TemporaryFile() as err:
        start = time.perf_counter()
        proc = subprocess.Popen(argv, stdout=out, stderr=err, env=env)
        _, status, usage = os.wait4(proc.pid, 0)
        seconds = time.perf_counter() - start
        proc.returncode = os.waitstatus_to_exitcode(status)
        err.seek(0)
        return seconds, usage.ru_maxrss, proc.returncode, err.read().decode(errors="replace")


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
    folder = os.path.join(data, name)
    return sorted(os.path.join(folder, f) for f in os.listdir(folder)
                  if f.lower().endswith(IMAGE_EXT))


def measure_set(name, files, args, slow_pages):
    """All timed runs of one set. Returns {(tool, mode): result dict}."""
    work = os.path.join(args.work, name)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    # inputs into the page cache first: every tool then reads them from memory
    subprocess.run(["cat", *files], stdout=subprocess.DEVNULL, check=True)
    jobs = [(f, "collected") for f in FLOORS] + [(t, m) for t in TOOLS for m in MODES]
    results = {j: {"times": [], "rss": [], "failed": None, "pages": None} for j in jobs}
    for r in range(args.runs):
        k = r % len(jobs)
        for tool, mode in jobs[k:] + jobs[:k]:  # rotate the order from round to round
            if slow_job(tool, mode) and r >= args.slow_runs:
                continue
            res = results[(tool, mode)]
            if res["failed"]:
                continue
            use = files[:slow_pages] if tool in SLOW else files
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
            res["pages"] = pages
            res["n"] = len(use)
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


def check_page(job):
    """Compares page i of every output with its source. Returns {key: verdict}."""
    import numpy as np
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
                diff = np.abs(got.astype(np.int16) - up.astype(np.int16))
                if diff.max() == 0:
                    verdict[key] = ("exact", 0)
                    continue
                if diff.mean() < 12:  # the right picture, with coding loss
                    verdict[key] = ("lossy", int(diff.max()))
                    continue
            # the wrong way round? try the other orientations of the stored raster
            found = False
            for t in transforms(raw):
                g = got if got.shape == t.shape else render(pdf, page, t.shape[1], t.shape[0], tmp)
                if g is not None and g.shape == t.shape:
                    d = np.abs(g.astype(np.int16) - t.astype(np.int16)).mean()
                    if d < 12:
                        found = True
                        break
            verdict[key] = ("turned", 0) if found else ("different", 0)
    return verdict


def lossless_check(name, files, results, jobs_n):
    keys = [k for k, r in results.items() if k[0] not in FLOORS and r.get("pages")]
    jobs = []
    for i, f in enumerate(files):
        outs = {k: results[k]["pages"][i] for k in keys if i < len(results[k]["pages"])}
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


# ----------------------------------------------------------------------------- memory, callgrind

def memory_scaling(args, data, plan):
    """Peak RSS of paginor-cli's collected mode for a few and for many pages of each set."""
    rows = []
    work = os.path.join(args.work, "memory")
    os.makedirs(work, exist_ok=True)
    for name, counts in plan:
        files = list_set(data, name)
        for n in counts:
            n = min(n, len(files))
            rss = []
            for _ in range(args.memory_runs):
                out = os.path.join(work, "out.pdf")
                _, peak, status, err = run_measured([args.cli, "-o", out, *files[:n]],
                                                    os.path.join(work, "stdout"))
                if status != 0:
                    sys.exit(f"paginor-cli failed: {err}")
                rss.append(peak * 1024)
            largest = max(page_pixels(f) for f in files[:n]) * 3
            rows.append((name, n, statistics.median(rss), largest))
            print(f"  memory {name} {n} pages: {statistics.median(rss) / 2**20:.1f} MiB", flush=True)
    return rows


def page_pixels(path):
    from PIL import Image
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
        "img2pdf": sh("img2pdf --version"), "convert": sh("convert -version | head -1"),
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
                t = res[key].get("time")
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


def report(args, all_results, memory, grind, facts):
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
             f"Run {facts['date']} at commit {facts['commit']}, release build.")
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
             "upright).")
    L.append("")
    L.append("![wall time relative to paginor-cli](benchmarks.png)")
    L.append("")
    for s, entry in all_results.items():
        files, res = entry["files"], entry["results"]
        insize = sum(os.path.getsize(f) for f in files)
        L.append(f"## {s}: {len(files)} x {SETS[s]}")
        L.append("")
        L.append(f"Input: {mib(insize)} MiB. Copy floor (`cat` of the inputs into one file): "
                 f"{res[('cat', 'collected')]['time']:.3f} s, "
                 f"{mib(res[('cat', 'collected')]['peak'])} MiB. Durable copy floor (the same, "
                 f"then `sync` of the file, an fsync as paginor-cli does before it renames the "
                 f"PDF into place): {res[('sync', 'collected')]['time']:.3f} s.")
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
            for tool in TOOLS:
                r = res[(tool, mode)]
                name = LABEL[tool]
                if r["failed"] and not r["times"]:
                    L.append(f"| {mode} | {name} | fails | | | | | {r['failed'][:90]} |")
                    continue
                note = ""
                if r["n"] < len(files):
                    note = f" *"
                ratio = f"{r['time'] / base:.2f}" if base else "-"
                L.append(f"| {mode} | {name}{note} | {r['time']:.3f} | "
                         f"{ratio} | {mib(r['peak'])} | "
                         f"{mib(r['size'] * len(files) / r['n'])} | "
                         f"{r['size'] * len(files) / r['n'] / insize:.3f} | "
                         f"{r.get('lossless', '?')} |")
        if any(res[(t, m)].get("n", len(files)) < len(files) for t in TOOLS for m in MODES):
            n = min(res[(t, m)].get("n", len(files)) for t in TOOLS for m in MODES)
            L.append("")
            L.append(f"\\* ran on the first {n} of the {len(files)} pages (one decode and "
                     "re-encode per page makes the whole set take minutes); time and output size "
                     "are scaled to the whole set per page, peak memory is for those pages.")
        L.append("")
    L.append("## Targets")
    L.append("")
    L.extend(targets(all_results, memory))
    L.append("")
    L.append("## Memory against page count (paginor-cli, collected mode)")
    L.append("")
    L.append("| set | pages | peak RSS (MiB) | largest decoded page + 64 MiB | within |")
    L.append("|---|---:|---:|---:|---|")
    for s, n, rss, largest in memory:
        bound = largest + 64 * 2**20
        L.append(f"| {s} | {n} | {mib(rss)} | {mib(bound)} | {'yes' if rss <= bound else 'no'} |")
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


def targets(all_results, memory):
    out = []

    def ok(b):
        return "met" if b else "**not met**"

    if "jpeg" in all_results:
        res = all_results["jpeg"]["results"]
        for mode in MODES:
            p = res[("paginor", mode)]
            floor = res[("cat", "collected")]["time"]
            durable = res[("sync", "collected")]["time"]
            if not p.get("time"):
                out.append(f"- JPEG set, {mode}: paginor-cli fails: {p['failed']}.")
                continue
            line = [f"JPEG set, {mode}: paginor-cli / copy floor = {p['time'] / floor:.2f} "
                    f"(target <= 2: {ok(p['time'] <= 2 * floor)}), paginor-cli / durable copy "
                    f"floor = {p['time'] / durable:.2f}"]
            for tool, want in (("img2pdf", 3), ("pillow", 20), ("imagemagick", 20)):
                r = res[(tool, mode)]
                if r.get("time"):
                    ratio = r["time"] / p["time"]
                    line.append(f"{LABEL[tool]} / paginor-cli = {ratio:.1f} "
                                f"(target >= {want}: {ok(ratio >= want)})")
            insize = sum(os.path.getsize(f) for f in all_results["jpeg"]["files"])
            line.append(f"output / input = {p['size'] / insize:.4f} (target <= 1.01: "
                        f"{ok(p['size'] <= 1.01 * insize)}), lossless: {p.get('lossless')}")
            out.append("- " + "; ".join(line) + ".")
    for s in ("png", "scan"):
        if s not in all_results:
            continue
        res = all_results[s]["results"]
        for mode in MODES:
            p = res[("paginor", mode)]
            peers = [(t, res[(t, mode)]) for t in TOOLS[1:] if res[(t, mode)].get("time")]
            fastest = min(peers, key=lambda x: x[1]["time"]) if peers else None
            if not p.get("time"):
                out.append(f"- {s} set, {mode}: paginor-cli fails: {p['failed']}.")
                continue
            line = [f"{s} set, {mode}: lossless {p.get('lossless')}; paginor-cli / copy floor = "
                    f"{p['time'] / res[('cat', 'collected')]['time']:.1f}, / durable copy floor "
                    f"= {p['time'] / res[('sync', 'collected')]['time']:.1f}"]
            if fastest:
                line.append(f"fastest peer {LABEL[fastest[0]]} / paginor-cli = "
                            f"{fastest[1]['time'] / p['time']:.2f} (target > 1: "
                            f"{ok(fastest[1]['time'] > p['time'])})")
            i2 = res[("img2pdf", mode)]
            if i2.get("size"):
                line.append(f"output / img2pdf's = {p['size'] / i2['size']:.3f} (target <= 1: "
                            f"{ok(p['size'] <= i2['size'])})")
            else:
                line.append(f"img2pdf: {i2['failed']}")
            out.append("- " + "; ".join(line) + ".")
    for s, n, rss, largest in memory:
        pass
    if memory:
        worst = max(memory, key=lambda m: m[2] - m[3])
        allin = all(m[2] <= m[3] + 64 * 2**20 for m in memory)
        out.append(f"- Collected-mode peak memory within the largest decoded page + 64 MiB for "
                   f"every page count measured: {ok(allin)} (see the table below).")
    for s, entry in all_results.items():
        r = entry["results"][("paginor", "per-image")]
        if r.get("peak"):
            enc = r["size"]
            if not enc:
                continue
            out.append(f"- {s} set, per-image mode: peak RSS {mib(r['peak'])} MiB for "
                       f"{mib(enc)} MiB of encoded pages.")
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cli", required=True)
    ap.add_argument("--data", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--doc", required=True)
    ap.add_argument("--chart", required=True)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--slow-runs", type=int, default=3)
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--memory-runs", type=int, default=1)
    ap.add_argument("--sets", default=os.environ.get("BENCH_SETS", ",".join(SETS)))
    ap.add_argument("--quick", action="store_true")
    ap.add_argument("--no-callgrind", action="store_true")
    args = ap.parse_args()
    args.cli = os.path.abspath(args.cli)
    args.command = " ".join(["bench/run.py"] + [a if " " not in a else repr(a)
                                                 for a in sys.argv[1:]])

    gen = [PY, os.path.join(HERE, "make_data.py"), args.data] + (["--quick"] if args.quick else [])
    subprocess.run(gen, check=True, env={**os.environ, "BENCH_JOBS": str(args.jobs)})

    slow = SLOW_PAGES_QUICK if args.quick else SLOW_PAGES
    all_results = {}
    for name in args.sets.split(","):
        files = list_set(args.data, name)
        print(f"set {name}: {len(files)} files", flush=True)
        results = measure_set(name, files, args, slow[name])
        lossless_check(name, files, results, args.jobs)
        all_results[name] = {"files": files, "results": results}

    plan = [("jpeg", (10, 100)), ("png", (10, 50)), ("scan", (10, 40))]
    if args.quick:
        plan = [("jpeg", (2, 8))]
    memory = memory_scaling(args, args.data, [p for p in plan if p[0] in all_results])
    grind = []
    if not args.no_callgrind:
        for name, n in (("jpeg", 3), ("png", 2)):
            if name in all_results:
                g = callgrind(args, args.data, name, n)
                if g:
                    grind.append(g)

    chart(all_results, args.chart)
    report(args, all_results, memory, grind, machine_facts())
    raw = {s: {f"{k[0]}/{k[1]}": {x: v for x, v in r.items() if x != "pages"}
               for k, r in e["results"].items()} for s, e in all_results.items()}
    with open(os.path.join(args.work, "results.json"), "w") as f:
        json.dump({"results": raw, "memory": memory, "callgrind": grind}, f, indent=1)
    print(f"wrote {args.doc} and {args.chart}")


if __name__ == "__main__":
    main()
