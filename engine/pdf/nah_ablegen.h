// How the decoded pixels of a lossy source become a page one generation away from them: the
// bound and the choice between a JPEG and the exact pixels. The readers say what a source
// allows (Wiederkodierung, formats/bild.h); the choice is made here, for every such page.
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
// (jpeg_nah_kodieren, from `start`'s setting up), or as the exact pixels under Flate where those
// take fewer bytes or no JPEG reaches the bound. A photo's exact pixels take more than a byte
// each, far more than its JPEG, so above a megapixel Flate is only tried where the JPEG is as
// large; with start.flate_nach_probe, also only where a sample of the rows under Flate comes to
// less than twice the JPEG. The buffer goes back to `puffer`. Throws Fehler naming `datei` when
// libjpeg fails.
Ablage nah_ablegen(const std::string& datei, std::vector<uint8_t>&& rgb, uint32_t breite,
                   uint32_t hoehe, const Wiederkodierung& start, Seitenpuffer& puffer);

// Where `bild` holds the decoded pixels of a lossy source that may be stored within the bound
// (Rgb with als_jpeg->nah): stores them so (nah_ablegen above); else leaves `bild` as it is.
void nah_ablegen(const std::string& datei, Bild& bild, Seitenpuffer& puffer);

}  // namespace paginor
