// TIFF's LZW (TIFF 6.0, section 13), decoded without libtiff.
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

}  // namespace paginor
