// Deflate (RFC 1951) and its zlib stream (RFC 1950) by libdeflate, at one of its levels 1 to 12.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace paginor {

// The zlib stream of the `n` bytes at `daten`. Throws std::bad_alloc.
std::vector<uint8_t> zlib_packen(const uint8_t* daten, std::size_t n, int stufe);

// How many bytes the raw Deflate data of the `n` bytes at `daten` takes, for trials that only
// compare sizes. Throws std::bad_alloc.
std::size_t deflate_groesse(const uint8_t* daten, std::size_t n, int stufe);

}  // namespace paginor
