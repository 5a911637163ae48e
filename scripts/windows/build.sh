#!/usr/bin/env bash
# make windows: the Windows dependencies (once), then Paginor (preset "windows"), then the
# installer and the portable zip in out/. Everything but out/ lives in build-windows/.
# JOBS: parallel jobs for Paginor and the small libraries; QT_JOBS for Qt (default 6).
set -euo pipefail
cd "$(dirname "$0")/../.."
jobs=${JOBS:-$(nproc)}
qt_jobs=${QT_JOBS:-6}
version=$(sed -n 's/^project(paginor VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
bw=$PWD/build-windows
start=$(date +%s)

bash scripts/setup.sh packages.txt
bash scripts/setup.sh scripts/windows/packages.txt

if [ ! -f "$bw/prefix/.built-qt" ]; then
  bash scripts/windows/sources.sh "$bw/src" qt6-base
  echo "windows: building Qt base (the long part; once)"
  bash scripts/windows/qt.sh "$bw/src/qt6-base" "$bw/qt-build" "$bw/prefix" "$qt_jobs" \
    >"$bw/qt-build.log" 2>&1 || { tail -n 40 "$bw/qt-build.log"; exit 1; }
  touch "$bw/prefix/.built-qt"
fi
bash scripts/windows/sources.sh "$bw/src" zlib libjpeg-turbo libspng tiff libwebp libexif \
  libdeflate lcms2 googletest
bash scripts/windows/deps.sh "$bw/src" "$bw/deps" "$bw/prefix" "$jobs"
deps=$(date +%s)

cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"
# The development run from the build folder needs the same DLLs, plugins and translations.
bash scripts/windows/runtime.sh "$bw/paginor/bin" "$bw/prefix"
bash scripts/windows/package.sh "$bw/paginor" "$bw/prefix" "$bw/stage" out "$version"
end=$(date +%s)
echo "windows: dependencies $((deps - start)) s, Paginor and packages $((end - deps)) s"
