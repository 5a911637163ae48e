// TIFF samples as numbers: the raw value of one sample of a row, samples as 0..1, and samples as
// 8-bit levels, for every depth and sample format the header step lets through.
#pragma once

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "formats/tiff_kopf.h"

namespace paginor {

// 0..1 to 0..255, rounded; below 0 and NaN give 0, above 1 give 255.
inline uint8_t auf8(double norm) {
  if (!(norm > 0)) return 0;  // also NaN
  if (norm >= 1) return 255;
  return static_cast<uint8_t>(std::lround(norm * 255));
}

class TiffProben {
 public:
  explicit TiffProben(const TiffKopf& k);

  // Sample i of a row: libtiff has brought 16, 24, 32 and 64-bit samples into the machine's
  // byte order; other depths are a bit string, high bits first (TIFF 6.0, section 2).
  uint64_t roh(const uint8_t* z, std::size_t i) const {
    switch (bits_) {
      case 8: return z[i];
      case 16: {
        uint16_t v;
        std::memcpy(&v, z + i * 2, 2);
        return v;
      }
      case 24: {
        const uint8_t* p = z + i * 3;
        return std::endian::native == std::endian::little
                   ? uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16)
                   : uint32_t{p[2]} | (uint32_t{p[1]} << 8) | (uint32_t{p[0]} << 16);
      }
      case 32: {
        uint32_t v;
        std::memcpy(&v, z + i * 4, 4);
        return v;
      }
      case 64: {
        uint64_t v;
        std::memcpy(&v, z + i * 8, 8);
        return v;
      }
      default: {
        const uint64_t bit = uint64_t{i} * bits_;
        const uint64_t ende = bit + bits_;
        uint64_t v = 0;
        for (uint64_t b = bit / 8; b * 8 < ende; ++b) v = (v << 8) | z[b];
        const uint64_t rest = (8 - ende % 8) % 8;
        return (v >> rest) & ((uint64_t{1} << bits_) - 1);
      }
    }
  }

  // The first `n` samples of `z` as 0..1 (alpha and colours), or for L*a*b* as their numbers:
  // unsigned integers over their full range, signed ones shifted by half of it (-128 -> 0,
  // 127 -> 1 for 8 bits), floats over SMinSampleValue..SMaxSampleValue (0..1 where the file says
  // nothing).
  void normieren(const uint8_t* z, std::size_t n, double* out) const;

  // The first `n` samples of `z` as 8-bit levels.
  void acht_bit(const uint8_t* z, std::size_t n, uint8_t* out) const;

  // The 8-bit level of unsigned value `v`, for unsigned samples of up to 16 bits.
  uint8_t stufe(uint64_t v) const { return lut8_[v]; }

 private:
  uint16_t bits_;
  uint16_t format_;
  double unten_, oben_;
  std::vector<uint8_t> lut8_;  // sample value -> 8 bit, for unsigned samples of <= 16 bits
};

}  // namespace paginor
