// The plain twins of vektor.h, for the vector variants' starts and ends (vektor_x86.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

namespace paginor::schlicht {

// filter_kandidaten for bytes [von, bis) of the row only, without weights.
void kandidaten(const uint8_t* z, const uint8_t* o, std::size_t von, std::size_t bis, std::size_t n,
                std::size_t bpp, uint8_t* k);

// The weight of `n` bytes (vektor.h, filter_kandidaten).
uint64_t gewicht(const uint8_t* z, std::size_t n);

// rgba_zu_rgb from pixel `x` on, the pixels before it done.
void rgba_zu_rgb_ab(const uint8_t* von, uint8_t* nach, std::size_t x, std::size_t breite);

// bgr_tauschen from pixel x on.
void bgr_tauschen_ab(uint8_t* z, std::size_t x, std::size_t breite);

}  // namespace paginor::schlicht
