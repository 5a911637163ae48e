#!/usr/bin/env python3
"""Times one collected job with two builds of paginor-cli, in alternating rounds.

    python3 bench/job_zeit.py ROUNDS OLD_CLI NEW_CLI IMAGE...

Prints each build's median wall time and median CPU time (user + system of the child, which
the disk's sync does not blur) over the rounds. The PDFs go to the system's temporary folder.
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

runden = int(sys.argv[1])
programme = {"old": sys.argv[2], "new": sys.argv[3]}
bilder = sys.argv[4:]
wand = {n: [] for n in programme}
cpu = {n: [] for n in programme}
with tempfile.TemporaryDirectory() as ordner:
    for r in range(runden):
        reihe = list(programme.items())
        for name, cli in reihe if r % 2 == 0 else reversed(reihe):
            anfang = time.perf_counter()
            p = subprocess.Popen([cli, "-o", os.path.join(ordner, name + ".pdf")] + bilder,
                                 stdout=subprocess.DEVNULL)
            _, status, nutzung = os.wait4(p.pid, 0)
            wand[name].append(time.perf_counter() - anfang)
            cpu[name].append(nutzung.ru_utime + nutzung.ru_stime)
            if status != 0:
                sys.exit(f"{cli} failed")
for name in programme:
    print(f"{name}: wall median {statistics.median(wand[name]) * 1000:.2f} ms, "
          f"CPU median {statistics.median(cpu[name]) * 1000:.2f} ms ({runden} rounds, "
          f"{len(bilder)} images)")
