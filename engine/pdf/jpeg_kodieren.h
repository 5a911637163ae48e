// Lossy page data for sources that were lossy already: baseline JPEG, 4:4:4, quality >= 92.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace paginor {

inline constexpr int jpeg_qualitaet = 92;

// Encodes 8-bit RGB (top row first). Throws Fehler naming `datei` if libjpeg fails.
std::vector<uint8_t> jpeg_kodieren(const std::string& datei, const uint8_t* rgb, uint32_t breite,
                                   uint32_t hoehe, int qualitaet = jpeg_qualitaet);

}  // namespace paginor
