// A libjpeg destination that grows a malloc'd buffer. Unlike jpeg_mem_dest it never leaves a
// dangling pointer behind when libjpeg fails after growing: `puffer` is always the live buffer,
// and the caller frees it, after success and failure alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

namespace paginor {

struct JpegZiel {
  jpeg_destination_mgr pub;
  uint8_t* puffer;          // nullptr until libjpeg starts writing
  std::size_t kapazitaet;   // first allocation; doubles when full
  std::size_t groesse;      // bytes written, set when compression finishes
};

// Points `c` at `z`, which must be zero-initialised with kapazitaet set and outlive `c`'s use.
void jpeg_ziel_setzen(j_compress_ptr c, JpegZiel* z);

}  // namespace paginor
