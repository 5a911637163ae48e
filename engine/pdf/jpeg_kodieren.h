// Lossy page data for sources that were lossy already: baseline JPEG, 4:4:4 at quality 92, or
// what a lossy WebP reader chooses for its source.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace paginor {

inline constexpr int jpeg_qualitaet = 92;

// Encodes 8-bit RGB (top row first), 4:4:4, or 4:2:0 with `farbe_halbiert` (for sources whose
// colour was at half resolution already). Throws Fehler naming `datei` if libjpeg fails.
std::vector<uint8_t> jpeg_kodieren(const std::string& datei, const uint8_t* rgb, uint32_t breite,
                                   uint32_t hoehe, int qualitaet = jpeg_qualitaet,
                                   bool farbe_halbiert = false);

}  // namespace paginor
