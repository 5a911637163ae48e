// Small colour conversions shared by the readers.
#pragma once

#include <cstdint>

namespace paginor {

// 16-bit sample to 8-bit, rounded: 0 -> 0, 65535 -> 255 (not a clip of the low byte).
inline uint8_t auf_8bit(uint16_t v) { return static_cast<uint8_t>((v * 255u + 32767u) / 65535u); }

// Plain CMYK (0 = no ink) to RGB, without a colour profile: R = (255-C)(255-K)/255 and so on.
inline void cmyk_zu_rgb(uint8_t c, uint8_t m, uint8_t y, uint8_t k, uint8_t* rgb) {
  const unsigned w = 255u - k;
  rgb[0] = static_cast<uint8_t>(((255u - c) * w + 127u) / 255u);
  rgb[1] = static_cast<uint8_t>(((255u - m) * w + 127u) / 255u);
  rgb[2] = static_cast<uint8_t>(((255u - y) * w + 127u) / 255u);
}

// True when `icc` looks like an ICC profile for RGB data (header's colour space "RGB ", size
// field matching), so that it may travel with 3-component pixels.
bool ist_rgb_icc(const uint8_t* icc, std::size_t n);

}  // namespace paginor
