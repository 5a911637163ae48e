// The readers, one per format. Each gets the opened file (quelle.h), reads what it needs of it,
// and returns a Bild (bild.h), or throws Fehler naming the file.
//
// ist_*: sniff the first bytes; they decide the format, the file name never does.
// *_laden: check header and size limits first (pruefe_groesse), then read. Readers that can keep
// the source's compressed data (JPEG, PNG) do so; the others decode to 8-bit RGB.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "formats/bild.h"
#include "system/quelle.h"

namespace paginor {

bool ist_jpeg(std::span<const uint8_t> kopf);
bool ist_png(std::span<const uint8_t> kopf);
bool ist_bmp(std::span<const uint8_t> kopf);
bool ist_tiff(std::span<const uint8_t> kopf);
bool ist_webp(std::span<const uint8_t> kopf);

Bild jpeg_laden(Quelle& quelle);
Bild png_laden(Quelle& quelle);
Bild bmp_laden(Quelle& quelle);
Bild tiff_laden(Quelle& quelle);
Bild webp_laden(Quelle& quelle);

}  // namespace paginor
