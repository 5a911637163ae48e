# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 (the POSIX-threads flavour, which has
# std::thread and std::mutex). Used for the Windows dependencies and for Paginor itself
# (preset "windows"); scripts/windows/build.sh sets PAGINOR_WINDOWS_PREFIX to where they live.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(PAGINOR_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${PAGINOR_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PAGINOR_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${PAGINOR_MINGW}-windres)
set(CMAKE_AR ${PAGINOR_MINGW}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${PAGINOR_MINGW}-gcc-ranlib-posix CACHE FILEPATH "")

if(NOT PAGINOR_WINDOWS_PREFIX AND DEFINED ENV{PAGINOR_WINDOWS_PREFIX})
  set(PAGINOR_WINDOWS_PREFIX $ENV{PAGINOR_WINDOWS_PREFIX})
endif()
# try_compile projects see the toolchain file but not the cache: pass the prefix on.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES PAGINOR_WINDOWS_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${PAGINOR_MINGW} ${PAGINOR_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config must see the Windows libraries only, never the host's.
if(PAGINOR_WINDOWS_PREFIX)
  set(ENV{PKG_CONFIG_LIBDIR} ${PAGINOR_WINDOWS_PREFIX}/lib/pkgconfig)
  set(ENV{PKG_CONFIG_PATH} "")
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
endif()
