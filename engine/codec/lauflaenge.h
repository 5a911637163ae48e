// PDF's RunLengthDecode data (PDF 32000-1, 7.4.5): runs of one byte as a length and the byte,
// everything else as literal pieces of up to 128 bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace paginor {

// Appends the run-length data of `n` bytes at `daten`, end-of-data byte included, to `aus`.
// Runs of three bytes or more become repeats; at most 129/128 of `n` plus 2 bytes.
void lauflaenge(const uint8_t* daten, std::size_t n, std::vector<uint8_t>& aus);

}  // namespace paginor
