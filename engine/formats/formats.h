// The readers, one per format. Each gets the whole file and the path (for messages only) and
// returns a Bild (bild.h), or throws Fehler naming the file.
//
// ist_*: sniff the first bytes; they decide the format, the file name never does.
// *_laden: check header and size limits first (pruefe_groesse), then read. Readers that can keep
// the source's compressed data (JPEG, PNG) do so; the others decode to 8-bit RGB.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "bild.h"

namespace paginor {

bool ist_jpeg(std::span<const uint8_t> kopf);
bool ist_png(std::span<const uint8_t> kopf);
bool ist_bmp(std::span<const uint8_t> kopf);
bool ist_tiff(std::span<const uint8_t> kopf);
bool ist_webp(std::span<const uint8_t> kopf);

Bild jpeg_laden(const std::string& datei, std::vector<uint8_t> bytes);
Bild png_laden(const std::string& datei, std::vector<uint8_t> bytes);
Bild bmp_laden(const std::string& datei, std::vector<uint8_t> bytes);
Bild tiff_laden(const std::string& datei, std::vector<uint8_t> bytes);
Bild webp_laden(const std::string& datei, std::vector<uint8_t> bytes);

}  // namespace paginor
