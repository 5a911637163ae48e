// Lossless page data for indexed rasters (Ablage::index): zlib (libdeflate) over packed rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace paginor {

// Compresses `hoehe` rows of `zeilenbytes` bytes each. With `filtern`, every row gets the PNG
// filter (ISO/IEC 15948, 9.2) whose output weighs least, at one byte per pixel, for
// FlateDecode with /Predictor 15 /Colors 1 /BitsPerComponent 8; without, the stream holds the
// plain rows and needs no /DecodeParms. Filters pay off for 8-bit grey levels; for palette
// indices and samples below 8 bits PNG advises no filter (ISO/IEC 15948, 12.8).
std::vector<uint8_t> flate_index(const uint8_t* zeilen, std::size_t zeilenbytes, uint32_t hoehe,
                                 bool filtern);

// Whether filters pay for these rows of 8-bit grey levels: a sample of them, compressed with and
// without, must come out 3 % smaller with. Deterministic for the same rows.
bool flate_index_filtern(const uint8_t* zeilen, std::size_t zeilenbytes, uint32_t hoehe);

}  // namespace paginor
