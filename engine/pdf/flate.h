// Lossless page data: PNG row filters, then zlib (libdeflate), for FlateDecode with
// /Predictor 15 /Colors 3 /BitsPerComponent 8 /Columns breite.
#pragma once

#include <cstdint>
#include <vector>

namespace paginor {

std::vector<uint8_t> flate_zeilen(const uint8_t* rgb, uint32_t breite, uint32_t hoehe);

}  // namespace paginor
