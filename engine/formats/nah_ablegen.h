// How the decoded pixels of a lossy source become a page one generation away from them: the
// bound and the choice between a JPEG and the exact pixels.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "formats/bild.h"

namespace paginor {

// A lossy source's page stays at least this PSNR from its decoded pixels (README, "What goes
// into the PDF"). The JPEG is chosen against a little more, so that readers whose JPEG decoders
// round differently stay above the bound too.
inline constexpr double nah_mindest_db = 38;
inline constexpr double nah_ziel_db = nah_mindest_db + 0.5;

// `rgb` (breite*hoehe*3 bytes, from `puffer`) as the smallest JPEG that keeps nah_ziel_db
// (jpeg_nah_kodieren, from `start` up), or as the exact pixels under Flate where those take
// fewer bytes or no JPEG reaches the bound. A photo's exact pixels take more than a byte each,
// far more than its JPEG, so above a megapixel Flate is only tried where the JPEG is as large.
// The buffer goes back to `puffer`. Throws Fehler naming `datei` when libjpeg fails.
Ablage nah_ablegen(const std::string& datei, std::vector<uint8_t>&& rgb, uint32_t breite,
                   uint32_t hoehe, Wiederkodierung start, Seitenpuffer& puffer);

}  // namespace paginor
