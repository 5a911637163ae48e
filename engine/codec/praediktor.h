// TIFF's horizontal predictor (TIFF 6.0, section 14) for 8 and 16-bit samples.
#pragma once

#include <cstddef>
#include <cstdint>

namespace paginor {

// Undoes the horizontal predictor for 8-bit samples in place: `zeilen` rows of `zeilenbytes`
// bytes, each sample the difference to the same sample of the pixel before (`spp` samples a
// pixel).
void praediktor_8bit_aufheben(uint8_t* daten, std::size_t zeilenbytes, std::size_t zeilen,
                              unsigned spp);

// The same for 16-bit samples stored in the file's byte order (`gross_endian`: "MM"), the sums
// taken modulo 65536 as TIFF's predictor has it; afterwards every sample stands in the
// machine's own byte order, as libtiff hands samples out. `zeilenbytes` is a multiple of 2.
void praediktor_16bit_aufheben(uint8_t* daten, std::size_t zeilenbytes, std::size_t zeilen,
                               unsigned spp, bool gross_endian);

// `n` bytes of 16-bit samples in the file's byte order brought into the machine's, in place.
void proben_16bit_ordnen(uint8_t* daten, std::size_t n, bool gross_endian);

}  // namespace paginor
