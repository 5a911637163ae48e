#!/bin/bash
# Per-image durability with another program's dirty data on the same file system: before each
# run, 2 GB are written there with dd and not synced; the run is timed; the data is removed.
#
#   bench/durabel.sh WORK CLI [CLI...]
#
# WORK is a folder on the file system to measure (inputs are made there: one small JPEG hard-
# linked under 10,000 names). For 10 and 10,000 images it times: the durable floor (the same
# bytes copied to new files, each fsynced, then the folder fsynced; a Python loop) and each
# CLI's --per-image run. One run each, wall time in seconds.
set -eu
work=$(readlink -f "$1"); shift
mkdir -p "$work/in"
if [ ! -e "$work/in/p09999.jpg" ]; then
  convert -size 640x480 plasma:fractal -seed 3 -quality 90 "$work/in/p00000.jpg"
  for i in $(seq -f %05g 1 9999); do ln -f "$work/in/p00000.jpg" "$work/in/p$i.jpg"; done
fi
boden() {  # the durable floor: copy each input to a new file, fsync each, fsync the folder
  python3 - "$1" "$2" <<'PY'
import os, sys
n, aus = int(sys.argv[1]), sys.argv[2]
src = os.path.join(os.path.dirname(aus), "in")
for i in range(n):
    with open(os.path.join(src, "p%05d.jpg" % i), "rb") as f:
        data = f.read()
    fd = os.open(os.path.join(aus, "p%05d.pdf" % i), os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o666)
    os.write(fd, data)
    os.fsync(fd)
    os.close(fd)
d = os.open(aus, os.O_RDONLY)
os.fsync(d)
os.close(d)
PY
}
messen() {  # NAME N COMMAND...: prints the wall time of COMMAND with 2 GB of others' dirty data
  local name=$1 n=$2; shift 2
  rm -rf "$work/out"; mkdir "$work/out"; sync
  dd if=/dev/zero of="$work/fremd" bs=1M count=2048 status=none
  local start=$(date +%s%N)
  "$@" > /dev/null
  local ende=$(date +%s%N)
  rm -f "$work/fremd"; sync
  printf '%-40s n=%-6s %8.3f s\n' "$name" "$n" "$(echo "($ende - $start) / 1000000000" | bc -l)"
}
for n in 10 10000; do
  liste=()
  for i in $(seq -f %05g 0 $((n - 1))); do liste+=("$work/in/p$i.jpg"); done
  messen "floor (fsync each, then the folder)" "$n" boden "$n" "$work/out"
  for cli in "$@"; do
    messen "$cli" "$n" "$cli" --per-image "$work/out" "${liste[@]}"
  done
done
