// TIFF's horizontal predictor (TIFF 6.0, section 14) for 8-bit samples.
#pragma once

#include <cstddef>
#include <cstdint>

namespace paginor {

// Undoes the horizontal predictor for 8-bit samples in place: `zeilen` rows of `zeilenbytes`
// bytes, each sample the difference to the same sample of the pixel before (`spp` samples a
// pixel).
void praediktor_8bit_aufheben(uint8_t* daten, std::size_t zeilenbytes, std::size_t zeilen,
                              unsigned spp);

}  // namespace paginor
