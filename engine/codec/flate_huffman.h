// A zlib stream (RFC 1950) of Deflate blocks (RFC 1951) that code every byte as a literal with
// a Huffman code of its own block: no matches are searched. For data where matches are rare
// (photos and noisy scans after the PNG row filters) it is within a few percent of libdeflate's
// level 1 and several times faster.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace paginor {

// The zlib stream of `n` bytes at `daten`.
std::vector<uint8_t> flate_nur_huffman(const uint8_t* daten, std::size_t n);

// The size in bytes such a stream would have for these bytes, without making it.
std::size_t flate_nur_huffman_groesse(const uint8_t* daten, std::size_t n);

}  // namespace paginor
