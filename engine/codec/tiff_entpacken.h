// TIFF strips and tiles of the common kinds decoded without libtiff's codecs: LZW (TIFF 6.0,
// section 13, lzw.h) and Deflate (Adobe's TIFF Technical Note 2, a zlib stream per strip), and
// the horizontal predictor (TIFF 6.0, section 14, praediktor.h) for 8-bit samples. libtiff
// reads everything else.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/lzw.h"
#include "codec/praediktor.h"

namespace paginor {

// Inflates the Deflate strip `ein` (`ein_n` bytes, one zlib stream) into exactly the `n` bytes
// at `aus`, its Adler-32 checked. Returns false when it doesn't fill them exactly or is damaged:
// the caller then hands the strip to libtiff, which decides how to read or refuse it. `aus` is
// undefined after false. Throws std::bad_alloc.
bool deflate_entpacken(const uint8_t* ein, std::size_t ein_n, uint8_t* aus, std::size_t n);

}  // namespace paginor
