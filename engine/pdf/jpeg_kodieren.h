// Lossy page data for sources that were lossy already: baseline JPEG, 4:4:4 at quality 92, or
// what a lossy WebP reader chooses for its source.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace paginor {

inline constexpr int jpeg_qualitaet = 92;

// Encodes 8-bit RGB (`pixel`, top row first), 4:4:4, or 4:2:0 with `farbe_halbiert` (for
// sources whose colour was at half resolution already). Takes the pixels and frees them once all
// rows are encoded, so that the picture and the finished stream are never held side by side
// with its copy. Throws Fehler naming `datei` if libjpeg fails.
std::vector<uint8_t> jpeg_kodieren(const std::string& datei, std::vector<uint8_t>&& pixel,
                                   uint32_t breite, uint32_t hoehe, int qualitaet = jpeg_qualitaet,
                                   bool farbe_halbiert = false);

}  // namespace paginor
