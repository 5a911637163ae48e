// TIFF strips and tiles read as rows, top to bottom: the plain kinds by our own decoders
// (tiff_entpacken.h), the rest by libtiff, whose every damaged block fails the picture.
#pragma once

#include <cstdint>
#include <functional>

#include "formats/tiff_kopf.h"

namespace paginor {

// Gets row y: one plane's packed samples across the whole width, starting on a byte.
using JeZeile = std::function<void(uint32_t y, const uint8_t* zeile)>;
// Gets row y: zeilen[s] holds sample s of every pixel (separate planes) or zeilen[0] all
// samples (contiguous).
using JeZeileAllerEbenen = std::function<void(uint32_t y, const uint8_t* const* zeilen)>;

// Calls fn for every row of plane `ebene`, which holds `spp_ebene` samples a pixel. With `ziel`
// (room for every row, one after the other), strips our decoders read whole are decoded straight
// into it, and fn is called only for the rows that are not.
void zeilen_lesen(const TiffDatei& d, const TiffKopf& k, uint16_t ebene, uint32_t spp_ebene,
                  const JeZeile& fn, uint8_t* ziel = nullptr);

// Calls fn for every row with every sample. Separate planes are read a strip or a row of tiles
// at a time, each strip once, so no strip is decoded twice.
void alle_ebenen_lesen(const TiffDatei& d, const TiffKopf& k, const JeZeileAllerEbenen& fn);

}  // namespace paginor
