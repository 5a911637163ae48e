// What the JPEG reader and the JPEG encoder share in bridging libjpeg: the error target that
// turns error_exit into a longjmp back to the caller, and a growing memory destination.
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

namespace paginor {

// libjpeg's error_exit lands here: control jumps back to `sprung`, pub.msg_code holds the cause.
// Callers keep no object with a destructor alive between setjmp and the last libjpeg call.
struct Fehlerziel {
  jpeg_error_mgr pub;
  std::jmp_buf sprung;
};

// Installs Fehlerziel on a jpeg_std_error'd manager: c.err = fehlerziel_setzen(&z).
jpeg_error_mgr* fehlerziel_setzen(Fehlerziel* z);

// A libjpeg destination that grows a malloc'd buffer. Unlike jpeg_mem_dest it never leaves a
// dangling pointer behind when libjpeg fails after growing: `puffer` is always the live buffer,
// and the caller frees it, after success and failure alike.
struct JpegZiel {
  jpeg_destination_mgr pub;
  uint8_t* puffer;         // nullptr until libjpeg starts writing
  std::size_t kapazitaet;  // first allocation; doubles when full
  std::size_t groesse;     // bytes written, set when compression finishes
};

// Points `c` at `z`, which must be zero-initialised with kapazitaet set and outlive `c`'s use.
void jpeg_ziel_setzen(j_compress_ptr c, JpegZiel* z);

}  // namespace paginor
