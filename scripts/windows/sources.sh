#!/usr/bin/env bash
# Fetches Debian's source packages for the Windows build into $1 (one folder per package, unpacked
# with Debian's patches applied), leaving the system's apt set-up alone: a private source list is
# made from the machine's own list of binary sources, with its own package-list folder.
# Usage: sources.sh DEST PACKAGE...
set -euo pipefail
dest=$1
shift
mkdir -p "$dest/apt/lists/partial"
dest=$(cd "$dest" && pwd)

sources=$dest/apt/sources.sources
if [ ! -s "$sources" ]; then
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    sed 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources >"$sources.tmp"
  elif [ -f /etc/apt/sources.list ]; then
    # One-line format: keep the binary lines, as source lines, in the new format's place.
    grep -E '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' >"$dest/apt/sources.list"
    : >"$sources.tmp"
  else
    echo "sources.sh: no apt source list on this machine" >&2
    exit 1
  fi
  mv "$sources.tmp" "$sources"
fi
list_opts=(-o Dir::Etc::SourceParts=/dev/null -o "Dir::State::Lists=$dest/apt/lists"
  -o Dir::Cache=/tmp -o Debug::NoLocking=1)
if [ -s "$sources" ]; then
  # apt reads deb822 files only from the parts folder, so it gets a private one.
  mkdir -p "$dest/apt/parts"
  cp "$sources" "$dest/apt/parts/debian.sources"
  list_opts=(-o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$dest/apt/parts"
    -o "Dir::State::Lists=$dest/apt/lists" -o Debug::NoLocking=1)
else
  list_opts[1]=Dir::Etc::SourceParts=/dev/null
  list_opts=(-o "Dir::Etc::SourceList=$dest/apt/sources.list" "${list_opts[@]}")
fi

need=()
for pkg in "$@"; do
  [ -f "$dest/$pkg/.unpacked" ] || need+=("$pkg")
done
[ ${#need[@]} -eq 0 ] && exit 0

if [ ! -f "$dest/apt/.updated" ]; then
  apt-get "${list_opts[@]}" update -qq
  touch "$dest/apt/.updated"
fi
for pkg in "${need[@]}"; do
  mkdir -p "$dest/dl/$pkg"
  # The newest version first; a suite whose files cannot be had (a mirror without the security
  # archive's sources) falls back to the next version the lists know.
  got=
  for ver in $(apt-cache "${list_opts[@]}" showsrc "$pkg" | sed -n 's/^Version: //p' | sort -urV); do
    rm -f "$dest/dl/$pkg"/*
    if (cd "$dest/dl/$pkg" && apt-get "${list_opts[@]}" source --download-only -qq "$pkg=$ver" \
      >/dev/null 2>&1); then
      got=$ver
      break
    fi
  done
  if [ -z "$got" ]; then
    echo "sources.sh: cannot fetch the source package $pkg" >&2
    exit 1
  fi
  rm -rf "$dest/$pkg"
  dsc=$(ls "$dest/dl/$pkg"/*.dsc | head -n1)
  dpkg-source --no-check -x "$dsc" "$dest/$pkg" >/dev/null
  touch "$dest/$pkg/.unpacked"
done
