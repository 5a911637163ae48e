#!/usr/bin/env bash
# Builds Qt base (Core, Gui, Widgets, Test, the windows platform plugin and the styles) for 64-bit
# Windows from Debian's qt6-base source and installs it into PREFIX. The host's own Qt tools (moc,
# rcc, uic of the same version) do the code generation. Everything Paginor does not use is off,
# except OpenGL: the 6.4 windows platform plugin does not build without it. Off as well, to keep
# the build short: the image format plugins (the window shows no pictures; its icon is a Windows
# resource), Qt's own copies of libjpeg and FreeType (Windows draws text with its own engine),
# and the Markdown and ODF text formats. Qt's file dialogs
# keep no settings and take the title they are given (qt-patches/).
# Usage: qt.sh SRC BUILD PREFIX JOBS
set -euo pipefail
src=$1 build=$2 prefix=$3 jobs=$4
root=$(cd "$(dirname "$0")/../.." && pwd)

# Our changes to Qt (scripts/windows/qt-patches/, each saying why), applied once to the source.
if [ ! -f "$src/.paginor-patched" ]; then
  for p in "$root"/scripts/windows/qt-patches/*.patch; do
    patch -d "$src" -p1 --forward --quiet <"$p"
  done
  touch "$src/.paginor-patched"
fi

# The build's own folder in file names the DLLs keep (__FILE__ in warnings) is written as
# /paginor-windows, so that the DLLs are the same wherever the cache lies.
map=-ffile-prefix-map=$(cd "$(dirname "$prefix")" && pwd)=/paginor-windows
cmake -S "$src" -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_C_FLAGS="$map" -DCMAKE_CXX_FLAGS="$map" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
  -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
  -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
  -DFEATURE_tabletevent=OFF \
  -DFEATURE_sql=OFF -DFEATURE_network=OFF -DFEATURE_dbus=OFF -DFEATURE_opengl=ON \
  -DFEATURE_printsupport=OFF -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF -DFEATURE_testlib=ON \
  -DFEATURE_icu=OFF -DFEATURE_vulkan=OFF \
  -DFEATURE_jpeg=OFF -DFEATURE_gif=OFF -DFEATURE_ico=OFF -DFEATURE_freetype=OFF \
  -DFEATURE_textmarkdownreader=OFF -DFEATURE_textmarkdownwriter=OFF -DFEATURE_textodfwriter=OFF \
  -DFEATURE_system_zlib=OFF -DFEATURE_system_png=OFF -DFEATURE_system_jpeg=OFF \
  -DFEATURE_system_freetype=OFF -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_pcre2=OFF \
  -DFEATURE_system_doubleconversion=OFF -DFEATURE_system_libb2=OFF \
  >"$build.configure.log"
cmake --build "$build" -j "$jobs"
cmake --install "$build" >/dev/null
