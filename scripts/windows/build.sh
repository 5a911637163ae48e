#!/usr/bin/env bash
# make windows: the Windows dependencies (Qt and the libraries, from Debian's source packages),
# then Paginor (preset "windows"), then the installer, the portable zip and the source archive in
# out/.
#
# The dependencies are built once into a cache outside the clone,
# PAGINOR_WINDOWS_CACHE (default ~/.cache/paginor-windows). Qt lives in a folder of its own,
# qt-<key>, named by a hash of its source package's version, qt.sh and its patches, the toolchain
# file and the compilers' versions; the libraries in a folder named by a hash of every source
# package's version, the scripts that build them and Qt's key, into whose prefix Qt's files are
# copied. A fresh clone with the same keys takes them from there; a changed script or a new
# Debian version builds a new folder (a change to the libraries' scripts builds only them, not
# Qt). build-windows/prefix and build-windows/src point into it. Folders of keys unused for 30
# days are removed.
#
# Usage: build.sh [full|engine|qt|qt-stand]: full is make windows; engine builds the libraries
# and then the engine, the command line and their tests without Qt (build-windows/engine, make
# test-windows-engine); qt builds only Qt's cache; qt-stand says whether it is there.
# JOBS: parallel jobs for Paginor and the small libraries; QT_JOBS for Qt (default 6).
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
jobs=${JOBS:-$(nproc)}
qt_jobs=${QT_JOBS:-6}
mode=${1:-full}
version=$(sed -n 's/^project(paginor VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
bw=$root/build-windows
start=$(date +%s)

bash scripts/setup.sh packages.txt
bash scripts/setup.sh scripts/windows/packages.txt

# Every time stamp the build leaves in the programs and packages (the linker's and strip's PE
# time stamps, the files in the zip) is the commit's.
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null || stat -c %Y CMakeLists.txt)
fi
export SOURCE_DATE_EPOCH

cache=${PAGINOR_WINDOWS_CACHE:-$HOME/.cache/paginor-windows}
mkdir -p "$cache"
cache=$(cd "$cache" && pwd)
build_packages=(qt6-base zlib libjpeg-turbo libspng tiff libwebp libexif libdeflate lcms2 libde265
  dav1d libheif googletest)
# The lists are shared by every key (and refreshed once a day): one run at a time reads them.
versions=$(flock "$cache/apt.lock" bash scripts/windows/sources.sh versions "$cache/apt" \
  "${build_packages[@]}")
werkzeuge=$(dpkg-query -W g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix \
  binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev qt6-base-dev-tools cmake ninja-build nasm)
hashes() { for f in "$@"; do printf '%s %s\n' "$(sha256sum <"$f" | cut -c1-64)" "$f"; done; }
# Qt has a key of its own (its source, its script and patches, the toolchain), so that a change
# to the small libraries' build never builds Qt again.
qt_key=$({
  grep '^qt6-base ' <<<"$versions"
  printf '%s\n' "$werkzeuge"
  hashes scripts/windows/qt.sh scripts/windows/qt-patches/*.patch cmake/mingw-w64-x86_64.cmake
} | sha256sum | cut -c1-16)
qt=$cache/qt-$qt_key
key=$({
  printf '%s\n%s\nqt %s\n' "$versions" "$werkzeuge" "$qt_key"
  hashes scripts/windows/deps.sh scripts/windows/sources.sh scripts/windows/packages.txt \
    cmake/mingw-w64-x86_64.cmake
} | sha256sum | cut -c1-16)
k=$cache/$key

# Qt alone, into its own folder (once per Qt key; one build at a time).
qt_bauen() {
  mkdir -p "$qt"
  touch "$qt/.used"
  exec 8>"$qt.lock"
  flock 8
  if [ ! -f "$qt/prefix/.built-qt" ]; then
    bash scripts/windows/sources.sh fetch "$cache/apt" "$qt/src" qt6-base
    echo "windows: building Qt base (the long part; once per Qt key $qt_key, $qt_jobs jobs)"
    local t=$(date +%s)
    rm -rf "$qt/prefix" "$qt/qt-build"
    mkdir -p "$qt/prefix"
    bash scripts/windows/qt.sh "$qt/src/qt6-base" "$qt/qt-build" "$qt/prefix" "$qt_jobs" \
      >"$qt/qt-build.log" 2>&1 || { tail -n 40 "$qt/qt-build.log"; exit 1; }
    touch "$qt/prefix/.built-qt"
    rm -rf "$qt/qt-build"  # Qt's objects, which no later run needs
    echo "windows: Qt built in $(($(date +%s) - t)) s"
  fi
  exec 8>&-
}
case $mode in
  qt) qt_bauen; exit 0 ;;
  # Whether Qt's cache is there for this clone's key: "warm" or "kalt" (CI asks before deciding).
  qt-stand) [ -f "$qt/prefix/.built-qt" ] && echo warm || echo kalt; exit 0 ;;
  full | engine) ;;
  *) echo "build.sh: full, engine, qt or qt-stand, not '$mode'" >&2; exit 2 ;;
esac

mkdir -p "$k"
printf '%s\n' "$versions" >"$k/key-versions"
# One build of a key at a time (CI runs and a developer may share the cache).
exec 9>"$k.lock"
flock 9
touch "$k/.used"

# The libraries first: the engine's build needs them and nothing of Qt.
bash scripts/windows/sources.sh fetch "$cache/apt" "$k/src" "${build_packages[@]:1}"
bash scripts/windows/deps.sh "$k/src" "$k/deps" "$k/prefix" "$jobs"

if [ "$mode" = full ] && [ ! -f "$k/prefix/.built-qt" ]; then
  qt_bauen
  # Qt's installed files are relocatable; they go beside the libraries, whose files they do not
  # share. Its source goes with them into the source archive.
  cp -a "$qt/prefix/." "$k/prefix/"
  ln -sfn "$qt/src/qt6-base" "$k/src/qt6-base"
  mkdir -p "$k/src/dl"
  ln -sfn "$qt/src/dl/qt6-base" "$k/src/dl/qt6-base"
  sed -i '/^qt6-base /d' "$k/src/versions"
  grep '^qt6-base ' "$qt/src/versions" >>"$k/src/versions"
fi
if [ "$mode" = full ]; then
  # Not built, but shipped: Qt's German translations, from the installed qt6-translations-l10n;
  # its source package (the same version) goes into the source archive.
  translations="qt6-translations=$(dpkg-query -W -f='${source:Version}' qt6-translations-l10n)"
  if ! bash scripts/windows/sources.sh fetch "$cache/apt" "$k/src" "$translations" 2>/dev/null; then
    bash scripts/windows/sources.sh dsc "$cache/apt" "$k/src" "$translations"
    echo "windows: $translations: its .dsc only, the tarballs cannot be had from this mirror"
  fi
fi

exec 9>&-  # the key's folder is complete; other runs may use it now
for old in "$cache"/*/.used; do
  [ "$old" = "$k/.used" ] || [ "$old" = "$qt/.used" ] || [ -z "$(find "$old" -mtime +30)" ] ||
    rm -rf "$(dirname "$old")"
done

if [ "$mode" = engine ]; then
  # The engine, the command line and their tests, without Qt (build-windows/engine).
  cmake --preset windows-engine -DPAGINOR_WINDOWS_PREFIX="$k/prefix" \
    -DCMAKE_PREFIX_PATH="$k/prefix" >/dev/null
  cmake --build --preset windows-engine -j "$jobs" --target paginor-cli engine_tests cli_tests windows_test
  bash scripts/windows/runtime.sh --ohne-qt "$bw/engine/bin" "$k/prefix"
  echo "windows: dependencies $(($(date +%s) - start)) s (cache $k), engine build done"
  exit 0
fi

# The build folder's links into the cache; a new key configures Paginor afresh, so that CMake
# finds nothing of the old one.
mkdir -p "$bw"
if [ "$(cat "$bw/cache-key" 2>/dev/null)" != "$key" ]; then
  rm -rf "$bw/prefix" "$bw/src" "$bw/paginor"
  ln -s "$k/prefix" "$bw/prefix"
  ln -s "$k/src" "$bw/src"
  echo "$key" >"$bw/cache-key"
fi
# A build folder configured through build-windows/prefix keeps that path in its pkg-config
# results: it is configured afresh.
! grep -q "$bw/prefix" "$bw/paginor/CMakeCache.txt" 2>/dev/null || rm -rf "$bw/paginor"
deps=$(date +%s)

# The prefix by its path in the cache, not through build-windows/prefix: GNU ld orders a PE
# program's imports by the paths of the import libraries, so a path inside the clone would make
# the programs depend on where the clone lies.
cmake --preset windows -DPAGINOR_WINDOWS_PREFIX="$k/prefix" -DCMAKE_PREFIX_PATH="$k/prefix" >/dev/null
cmake --build --preset windows -j "$jobs"
# The development run from the build folder needs the same DLLs, plugins and translations.
bash scripts/windows/runtime.sh "$bw/paginor/bin" "$bw/prefix"
bash scripts/windows/package.sh "$bw/paginor" "$bw/prefix" "$bw/src" "$bw/stage" out "$version"
end=$(date +%s)
echo "windows: dependencies $((deps - start)) s (cache $k), Paginor and packages $((end - deps)) s"
