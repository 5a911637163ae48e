// TIFF strips and tiles of the common kinds decoded without libtiff's codecs: LZW (TIFF 6.0,
// section 13, lzw.h) and Deflate (Adobe's TIFF Technical Note 2, a zlib stream per strip), and
// the horizontal predictor (TIFF 6.0, section 14, praediktor.h) for 8 and 16-bit samples. libtiff
// reads everything else.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/lzw.h"
#include "codec/praediktor.h"

namespace paginor {

// Inflates the Deflate strip `ein` (`ein_n` bytes, one zlib stream) into the `n` bytes at `aus`:
// its first `n` bytes. Some writers store a full RowsPerStrip of rows in a last strip that needs
// fewer; the rows past the image are inflated and dropped. A stream that is damaged, cut off or
// has a wrong Adler-32 only after its first `n` bytes is read as libtiff's zlib codec reads it
// (every reader then shows the same rows): mostly whole. Returns false when the stream is
// damaged or ends before `n` bytes: libtiff's own codec refuses such a strip too, or gives rows
// it could not fill, so the caller fails the image instead of asking it. `aus` is undefined after
// false. Throws std::bad_alloc.
bool deflate_entpacken(const uint8_t* ein, std::size_t ein_n, uint8_t* aus, std::size_t n);

}  // namespace paginor
