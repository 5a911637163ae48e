// Undoing the PNG row filters (ISO/IEC 15948 (PNG), 9.2) for any pixel width, for rows the
// engine decodes itself (16-bit samples, where libspng's row-by-row path is slower).
#pragma once

#include <cstddef>
#include <cstdint>

namespace paginor {

// Undoes filter type `typ` on the `n` bytes at `z`, in place. `oben` is the row above, already
// unfiltered, or nullptr for the first row (which filters against zeros); `bpp` is the bytes of
// a pixel (1 for samples below 8 bits), the distance at which a byte finds its left neighbour:
// the filters work on bytes, so 16-bit samples need nothing else. Returns false for a type
// beyond 4 (Paeth), leaving the row untouched.
bool zeile_entfiltern(uint8_t typ, uint8_t* z, const uint8_t* oben, std::size_t n, std::size_t bpp);

}  // namespace paginor
