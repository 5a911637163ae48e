// Lossless page data: PNG row filters (ISO/IEC 15948 (PNG), 9), then zlib (libdeflate), for
// FlateDecode with /Predictor 15.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace paginor {

// `rgb` holds breite*hoehe*3 bytes of 8-bit RGB, top row first. Its rows are filtered in place
// (the vector grows by one byte a row, and takes its storage with it) and compressed by
// flate_gefiltert. Returns the zlib stream for /Colors 3 /BitsPerComponent 8 /Columns breite.
std::vector<uint8_t> flate_zeilen(std::vector<uint8_t>&& rgb, uint32_t breite, uint32_t hoehe);

// Compresses `hoehe` rows that are already PNG-filtered, each `zeile` bytes with its filter
// type byte first, at the level flate_stufe chooses. Returns the zlib stream.
std::vector<uint8_t> flate_gefiltert(const uint8_t* zeilen, std::size_t zeile, std::size_t hoehe);

// The libdeflate level for these rows: level 2 where a sample of the rows shows it saves at
// least a twentieth against level 1, else level 1 (small pages: level 2). Deterministic for the
// same rows.
int flate_stufe(const uint8_t* zeilen, std::size_t zeile, std::size_t hoehe);

}  // namespace paginor
