// TIFF strips and tiles of the common kinds decoded without libtiff's codecs: LZW (TIFF 6.0,
// section 13) and Deflate (Adobe's TIFF Technical Note 2, a zlib stream per strip), and the
// horizontal predictor (TIFF 6.0, section 14) for 8-bit samples. libtiff reads everything else.
#pragma once

#include <cstddef>
#include <cstdint>

namespace paginor {

// Decodes the LZW data `ein` (`ein_n` bytes, codes high bit first, the code width growing one
// code early as TIFF 6.0 writes it) into `aus`, which must take exactly `n` bytes. Where the
// strings run past `n`, the rest is cut off, as libtiff does. Returns false when the data
// doesn't fill `n` bytes, doesn't start with a Clear code (old-style LZW of libtiff 4 and
// earlier starts otherwise) or holds a code that can't be: the caller then hands the strip to
// libtiff, which decides how to read or refuse it. `aus` is undefined after false.
bool lzw_entpacken(const uint8_t* ein, std::size_t ein_n, uint8_t* aus, std::size_t n);

// Undoes the horizontal predictor for 8-bit samples in place: `zeilen` rows of `zeilenbytes`
// bytes, each sample the difference to the same sample of the pixel before (`spp` samples a
// pixel).
void praediktor_8bit_aufheben(uint8_t* daten, std::size_t zeilenbytes, std::size_t zeilen,
                              unsigned spp);

}  // namespace paginor
