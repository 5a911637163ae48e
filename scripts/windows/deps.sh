#!/usr/bin/env bash
# Builds the libraries the engine links (and GoogleTest for its tests) for 64-bit Windows from
# Debian's source packages, as DLLs with import libraries and pkg-config files, into PREFIX.
# Each library is built once: a stamp in PREFIX marks it done.
# Usage: deps.sh SRC BUILD PREFIX JOBS
set -euo pipefail
src=$(cd "$1" && pwd) build=$2 prefix=$3 jobs=$4
root=$(cd "$(dirname "$0")/../.." && pwd)
host=x86_64-w64-mingw32
mkdir -p "$prefix/lib/pkgconfig" "$build"
build=$(cd "$build" && pwd)
prefix=$(cd "$prefix" && pwd)

export PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig PKG_CONFIG_PATH=
# File names the DLLs keep (__FILE__ in messages) start with /paginor-windows instead of the
# cache's folder, so that the DLLs are the same wherever the cache lies.
map=-ffile-prefix-map=$(dirname "$prefix")=/paginor-windows
export PAGINOR_WINDOWS_PREFIX=$prefix

cmake_bauen() {  # name source-dir cmake-options...
  local name=$1 dir=$2
  shift 2
  cmake -S "$dir" -B "$build/$name" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_FLAGS="$map" \
    -DCMAKE_CXX_FLAGS="$map" "$@" >"$build/$name.log" 2>&1 &&
    cmake --build "$build/$name" -j "$jobs" >>"$build/$name.log" 2>&1 &&
    cmake --install "$build/$name" >>"$build/$name.log" 2>&1
}

autotools_bauen() {  # name source-dir configure-options...
  local name=$1 dir=$2
  shift 2
  if [ ! -x "$dir/configure" ]; then
    (cd "$dir" && autoreconf -fi) >"$build/$name.log" 2>&1 || return 1
  fi
  rm -rf "$build/$name"
  mkdir -p "$build/$name"
  (cd "$build/$name" &&
    CC=$host-gcc-posix CXX=$host-g++-posix AR=$host-ar RANLIB=$host-ranlib CFLAGS="-O2 $map" \
      "$dir/configure" --host=$host --prefix="$prefix" --enable-shared --disable-static "$@" &&
    make -j "$jobs" && make install) >>"$build/$name.log" 2>&1
}

meson_bauen() {  # name source-dir meson-options...
  local name=$1 dir=$2 cross=$build/mingw-w64-x86_64.meson
  shift 2
  # Meson's cross file: the same compilers as the toolchain file, nasm for the assembly.
  printf '%s\n' '[binaries]' "c = '$host-gcc-posix'" "cpp = '$host-g++-posix'" "ar = '$host-ar'" \
    "strip = '$host-strip'" "windres = '$host-windres'" "nasm = 'nasm'" "pkgconfig = 'pkg-config'" \
    '[host_machine]' "system = 'windows'" "cpu_family = 'x86_64'" "cpu = 'x86_64'" \
    "endian = 'little'" >"$cross"
  rm -rf "$build/$name"
  meson setup "$build/$name" "$dir" --cross-file "$cross" --prefix "$prefix" --libdir lib \
    --buildtype release --default-library shared -Dc_args="$map" "$@" >"$build/$name.log" 2>&1 &&
    ninja -C "$build/$name" -j "$jobs" >>"$build/$name.log" 2>&1 &&
    meson install -C "$build/$name" >>"$build/$name.log" 2>&1
}

einmal() {  # name function args...: runs the build unless its stamp is there
  local name=$1
  shift
  [ -f "$prefix/.built-$name" ] && return 0
  echo "windows: building $name"
  if ! "$@"; then
    echo "windows: $name failed, see $build/$name.log" >&2
    tail -n 30 "$build/$name.log" >&2 || true
    exit 1
  fi
  touch "$prefix/.built-$name"
}

zlib_bauen() {
  # Debian's source leaves out zlib's win32 folder, whose version resource the CMake build wants.
  mkdir -p "$src/zlib/win32"
  [ -f "$src/zlib/win32/zlib1.rc" ] ||
    printf '1 VERSIONINFO\nFILEVERSION 1,2,13,0\nBEGIN\nEND\n' >"$src/zlib/win32/zlib1.rc"
  # zlib's CMake names the import library after the target; pkg-config asks for -lz.
  cmake_bauen zlib "$src/zlib" -DINSTALL_PKGCONFIG_DIR="$prefix/lib/pkgconfig" || return 1
  cp "$prefix/lib/libzlib.dll.a" "$prefix/lib/libz.dll.a"
}

spng_bauen() {
  cmake_bauen libspng "$src/libspng" -DSPNG_STATIC=OFF -DBUILD_EXAMPLES=OFF || return 1
  # Debian's build (meson) names the pkg-config module spng; the engine asks for that name.
  sed 's/^Name: libspng/Name: spng/' "$prefix/lib/pkgconfig/libspng.pc" >"$prefix/lib/pkgconfig/spng.pc"
}

deflate_bauen() {
  # This version builds with its own Makefile only (in its source folder); installing is by hand.
  local d=$src/libdeflate v
  make -C "$d" -j "$jobs" CC=$host-gcc-posix AR=$host-ar CFLAGS="$map" libdeflate.dll \
    >"$build/libdeflate.log" 2>&1 ||
    return 1
  mkdir -p "$prefix/bin" "$prefix/include"
  cp "$d/libdeflate.dll" "$prefix/bin/"
  cp "$d/libdeflate.lib" "$prefix/lib/libdeflate.dll.a"
  cp "$d/libdeflate.h" "$prefix/include/"
  v=$(sed -n 's/^#define LIBDEFLATE_VERSION_STRING[^"]*"\(.*\)"/\1/p' "$d/libdeflate.h")
  printf '%s\n' "prefix=$prefix" 'libdir=${prefix}/lib' 'includedir=${prefix}/include' '' \
    'Name: libdeflate' 'Description: Fast implementation of DEFLATE, zlib, and gzip' \
    "Version: $v" 'Libs: -L${libdir} -ldeflate' 'Cflags: -I${includedir}' \
    >"$prefix/lib/pkgconfig/libdeflate.pc"
}

einmal zlib zlib_bauen
einmal libdeflate deflate_bauen
einmal libjpeg-turbo cmake_bauen libjpeg-turbo "$src/libjpeg-turbo" -DENABLE_STATIC=OFF \
  -DWITH_TURBOJPEG=OFF -DCMAKE_ASM_NASM_COMPILER=nasm
einmal libspng spng_bauen
einmal libwebp cmake_bauen libwebp "$src/libwebp" -DWEBP_BUILD_ANIM_UTILS=OFF \
  -DWEBP_BUILD_CWEBP=OFF -DWEBP_BUILD_DWEBP=OFF -DWEBP_BUILD_GIF2WEBP=OFF \
  -DWEBP_BUILD_IMG2WEBP=OFF -DWEBP_BUILD_VWEBP=OFF -DWEBP_BUILD_WEBPINFO=OFF \
  -DWEBP_BUILD_WEBPMUX=OFF -DWEBP_BUILD_EXTRAS=OFF -DBUILD_SHARED_LIBS=ON
einmal tiff cmake_bauen tiff "$src/tiff" -Dtiff-tools=OFF -Dtiff-tests=OFF -Dtiff-contrib=OFF \
  -Dtiff-docs=OFF -Dcxx=OFF -Dzlib=ON -Dlibdeflate=ON -Djpeg=ON -Dwebp=ON \
  -Dzstd=OFF -Dlzma=OFF -Djbig=OFF -Dlerc=OFF -Dtiff-opengl=OFF -Dsphinx=OFF
einmal libexif autotools_bauen libexif "$src/libexif" --disable-nls --disable-docs
einmal lcms2 autotools_bauen lcms2 "$src/lcms2" --without-jpeg --without-tiff
# HEIC and AVIF: the HEVC decoder libde265, the AV1 decoder dav1d, and libheif over both, with
# no encoder and no plugin loading (the decoders are linked in).
einmal libde265 autotools_bauen libde265 "$src/libde265" --disable-dec265 --disable-sherlock265 \
  --disable-encoder
einmal dav1d meson_bauen dav1d "$src/dav1d" -Denable_tools=false -Denable_tests=false \
  -Denable_examples=false
einmal libheif cmake_bauen libheif "$src/libheif" -DWITH_EXAMPLES=OFF -DWITH_LIBDE265=ON \
  -DWITH_DAV1D=ON -DWITH_X265=OFF -DWITH_AOM_ENCODER=OFF -DWITH_AOM_DECODER=OFF -DWITH_SvtEnc=OFF \
  -DWITH_RAV1E=OFF -DENABLE_PLUGIN_LOADING=OFF -DWITH_GDK_PIXBUF=OFF -DBUILD_TESTING=OFF
einmal googletest cmake_bauen googletest "$src/googletest" -Dgtest_disable_pthreads=OFF
