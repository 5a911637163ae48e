// A zlib stream (RFC 1950) of dynamic-Huffman Deflate blocks (RFC 1951) whose matches are found
// greedily: the distance of the match before is tried first, then the one position a hash table
// keeps for the next 4 bytes; positions inside a match are not looked up. Made for rows that are
// mostly long repeats (screenshots and rendered pages after the PNG row filters), on which it
// is several times faster than libdeflate's levels and a few percent larger; on rows with few
// repeats it is larger by far (flate.cpp's trial decides). The same bytes on every machine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace paginor {

// The zlib stream of `n` bytes at `daten`.
std::vector<uint8_t> flate_lz77(const uint8_t* daten, std::size_t n);

// The size in bytes that stream has, without making it.
std::size_t flate_lz77_groesse(const uint8_t* daten, std::size_t n);

}  // namespace paginor
