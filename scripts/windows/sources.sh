#!/usr/bin/env bash
# Debian's source packages for the Windows build, leaving the system's apt set-up alone: a
# private source list is made from the machine's own list of binary sources, with its own folder
# of package lists (LISTS, refreshed when it is a day old).
#
#   sources.sh versions LISTS PACKAGE...          prints "PACKAGE VERSION", the newest each
#   sources.sh fetch LISTS DEST PACKAGE[=VERSION]...
#   sources.sh dsc LISTS DEST PACKAGE=VERSION      only the .dsc, into DEST/dl/PACKAGE
#
# fetch downloads each package (its .dsc, orig and debian tarballs, kept in DEST/dl/PACKAGE for
# the source archive) and unpacks it with Debian's patches applied into DEST/PACKAGE, once.
# Without a version the newest is taken; a suite whose files cannot be had (a mirror without the
# security archive's sources) falls back to the next version the lists know. DEST/versions
# records what was fetched, one "PACKAGE VERSION" a line.
set -euo pipefail
what=$1 lists=$2
shift 2
mkdir -p "$lists/lists/partial" "$lists/parts"
lists=$(cd "$lists" && pwd)

# The machine's source list, as source lines: its deb822 file, or else the one-line
# /etc/apt/sources.list that Debian 12's installer and debootstrap write. apt reads deb822 files
# from its parts folder only, so the private list goes into a parts folder of its own.
if [ ! -s "$lists/parts/debian.sources" ] && [ ! -s "$lists/parts/debian.list" ]; then
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    sed 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources \
      >"$lists/parts/debian.sources"
  elif grep -qs '^[[:space:]]*deb[[:space:]]' /etc/apt/sources.list; then
    sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' /etc/apt/sources.list \
      >"$lists/parts/debian.list"
  else
    echo "sources.sh: no Debian source list (/etc/apt/sources.list.d/debian.sources," \
      "/etc/apt/sources.list)" >&2
    exit 1
  fi
fi
apt_opts=(-o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$lists/parts"
  -o "Dir::State::Lists=$lists/lists" -o Debug::NoLocking=1)
# As root apt would hand the downloads to its user _apt, who may not enter the cache folder.
[ "$(id -u)" -ne 0 ] || apt_opts+=(-o APT::Sandbox::User=root)

# Fresh lists once a day; without a network the old ones serve.
if [ -z "$(find "$lists/.updated" -mmin -1440 2>/dev/null)" ]; then
  if apt-get "${apt_opts[@]}" update -qq; then
    touch "$lists/.updated"
  elif [ ! -f "$lists/.updated" ]; then
    echo "sources.sh: cannot read Debian's source lists (apt-get update failed)" >&2
    exit 1
  fi
fi

known_versions() {  # package: every version the lists know, newest first
  apt-cache "${apt_opts[@]}" showsrc "$1" 2>/dev/null | sed -n 's/^Version: //p' | sort -urV
}

if [ "$what" = versions ]; then
  for pkg in "$@"; do
    ver=$(known_versions "$pkg" | head -n1)
    [ -n "$ver" ] || { echo "sources.sh: no source package $pkg in the lists" >&2; exit 1; }
    echo "$pkg $ver"
  done
  exit 0
fi

[ "$what" = fetch ] || [ "$what" = dsc ] ||
  { echo "sources.sh: versions, fetch or dsc, not '$what'" >&2; exit 1; }
mkdir -p "$1/dl"
dest=$(cd "$1" && pwd)
shift

# A mirror may lack a package's tarballs; its .dsc still names them with their checksums.
if [ "$what" = dsc ]; then
  for arg in "$@"; do
    mkdir -p "$dest/dl/${arg%%=*}"
    (cd "$dest/dl/${arg%%=*}" && apt-get "${apt_opts[@]}" source --download-only --dsc-only -qq \
      "$arg" >/dev/null 2>&1) || { echo "sources.sh: cannot fetch $arg's .dsc" >&2; exit 1; }
  done
  exit 0
fi
touch "$dest/versions"
for arg in "$@"; do
  pkg=${arg%%=*}
  want=
  [ "$arg" = "$pkg" ] || want=${arg#*=}
  if [ -f "$dest/$pkg/.unpacked" ]; then
    [ -z "$want" ] || grep -qxF "$pkg $want" "$dest/versions" && continue
  fi
  mkdir -p "$dest/dl/$pkg"
  got=
  for ver in ${want:-$(known_versions "$pkg")}; do
    rm -f "$dest/dl/$pkg"/*
    if (cd "$dest/dl/$pkg" && apt-get "${apt_opts[@]}" source --download-only -qq "$pkg=$ver" \
      >/dev/null 2>&1); then
      got=$ver
      break
    fi
  done
  if [ -z "$got" ]; then
    echo "sources.sh: cannot fetch the source package $pkg${want:+ $want}" >&2
    exit 1
  fi
  rm -rf "${dest:?}/$pkg"
  dsc=$(ls "$dest/dl/$pkg"/*.dsc | head -n1)
  dpkg-source --no-check -x "$dsc" "$dest/$pkg" >/dev/null 2>&1
  sed -i "/^$pkg /d" "$dest/versions"
  echo "$pkg $got" >>"$dest/versions"
  touch "$dest/$pkg/.unpacked"
  echo "windows: source $pkg $got"
done
