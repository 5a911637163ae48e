#!/usr/bin/env bash
# Fetches Debian's source packages for the Windows build into DEST (one folder per package,
# unpacked with Debian's patches applied), leaving the system's apt set-up alone: a private
# source list is made from the machine's own list of binary sources, with its own folder of
# package lists. Each package is fetched once.
# Usage: sources.sh DEST PACKAGE...
set -euo pipefail
mkdir -p "$1/apt/lists/partial" "$1/apt/parts" "$1/dl"
dest=$(cd "$1" && pwd)
shift

# The machine's source list, as source lines: its deb822 file, or else the one-line
# /etc/apt/sources.list that Debian 12's installer and debootstrap write. apt reads deb822 files
# from its parts folder only, so the private list goes into a parts folder of its own.
if [ ! -s "$dest/apt/parts/debian.sources" ] && [ ! -s "$dest/apt/parts/debian.list" ]; then
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    sed 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources \
      >"$dest/apt/parts/debian.sources"
  elif grep -qs '^[[:space:]]*deb[[:space:]]' /etc/apt/sources.list; then
    sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' /etc/apt/sources.list \
      >"$dest/apt/parts/debian.list"
  else
    echo "sources.sh: no Debian source list (/etc/apt/sources.list.d/debian.sources," \
      "/etc/apt/sources.list)" >&2
    exit 1
  fi
fi
apt_opts=(-o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$dest/apt/parts"
  -o "Dir::State::Lists=$dest/apt/lists" -o Debug::NoLocking=1)

need=()
for pkg in "$@"; do
  [ -f "$dest/$pkg/.unpacked" ] || need+=("$pkg")
done
[ ${#need[@]} -eq 0 ] && exit 0

if [ ! -f "$dest/apt/.updated" ]; then
  apt-get "${apt_opts[@]}" update -qq
  touch "$dest/apt/.updated"
fi
for pkg in "${need[@]}"; do
  mkdir -p "$dest/dl/$pkg"
  # The newest version first; a suite whose files cannot be had (a mirror without the security
  # archive's sources) falls back to the next version the lists know.
  got=
  for ver in $(apt-cache "${apt_opts[@]}" showsrc "$pkg" | sed -n 's/^Version: //p' | sort -urV); do
    rm -f "$dest/dl/$pkg"/*
    if (cd "$dest/dl/$pkg" && apt-get "${apt_opts[@]}" source --download-only -qq "$pkg=$ver" \
      >/dev/null 2>&1); then
      got=$ver
      break
    fi
  done
  if [ -z "$got" ]; then
    echo "sources.sh: cannot fetch the source package $pkg" >&2
    exit 1
  fi
  rm -rf "${dest:?}/$pkg"
  dsc=$(ls "$dest/dl/$pkg"/*.dsc | head -n1)
  dpkg-source --no-check -x "$dsc" "$dest/$pkg" >/dev/null 2>&1
  touch "$dest/$pkg/.unpacked"
  echo "windows: source $pkg $got"
done
