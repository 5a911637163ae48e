// TIFF samples as numbers (tiff_proben.h).
#include "formats/tiff_proben.h"

#include <algorithm>
#include <cmath>

#include "codec/farbe.h"

namespace paginor {

namespace {

// IEEE 754 half precision (binary16) to double.
double halb(uint16_t h) {
  const int e = (h >> 10) & 0x1F, m = h & 0x3FF;
  // Exponent 0 holds zero and the subnormals, which have no implicit leading bit; the other finite
  // values add it as 1024. For example, 0x3C00 has e = 15 and m = 0, giving 1024 * 2^-10 = 1.
  const double v = e == 0    ? std::ldexp(m, -24)
                   : e == 31 ? (m ? NAN : INFINITY)
                             : std::ldexp(m + 1024, e - 25);
  return (h & 0x8000) ? -v : v;
}

// The 24-bit float of Adobe's floating-point predictor note: sign, 7-bit exponent (bias 63),
// 16-bit mantissa.
double fp24(uint32_t v) {
  const int e = (v >> 16) & 0x7F, m = v & 0xFFFF;
  // Same scheme as halb with a 16-bit mantissa: 0x3F0000 has e = 63, giving 65536 * 2^-16 = 1.
  const double r = e == 0     ? std::ldexp(m, -78)
                   : e == 127 ? (m ? NAN : INFINITY)
                              : std::ldexp(m + 65536, e - 79);
  return (v & 0x800000) ? -r : r;
}

}  // namespace

TiffProben::TiffProben(const TiffKopf& k)
    : bits_(k.bits), format_(k.format), unten_(k.unten), oben_(k.oben) {
  // The table stays empty for signed, float and wider samples; acht_bit takes that as its sign to
  // go through normieren, and stufe must not be called then.
  if (format_ == SAMPLEFORMAT_UINT && bits_ <= 16) {
    const std::size_t werte = std::size_t{1} << bits_;
    const uint32_t max = static_cast<uint32_t>(werte - 1);
    lut8_.resize(werte);
    // Adding max / 2 rounds to nearest: 4-bit value 7 gives (1785 + 7) / 15 = 119.
    for (std::size_t v = 0; v < werte; ++v)
      lut8_[v] = bits_ == 16 ? auf_8bit(static_cast<uint16_t>(v))
                             : static_cast<uint8_t>((v * 255 + max / 2) / max);
  }
}

void TiffProben::normieren(const uint8_t* z, std::size_t n, double* out) const {
  const double max = bits_ == 64 ? 18446744073709551615.0 : std::ldexp(1.0, bits_) - 1;
  for (std::size_t i = 0; i < n; ++i) {
    const uint64_t v = roh(z, i);
    if (format_ == SAMPLEFORMAT_IEEEFP) {
      double f;
      if (bits_ == 16) {
        f = halb(static_cast<uint16_t>(v));
      } else if (bits_ == 24) {
        f = fp24(static_cast<uint32_t>(v));
      } else if (bits_ == 32) {
        float g;
        const uint32_t u = static_cast<uint32_t>(v);
        std::memcpy(&g, &u, 4);
        f = g;
      } else {
        std::memcpy(&f, &v, 8);
      }
      // The header step ensures oben_ > unten_, so the divisor isn't zero. Values outside the
      // range are not clamped here; NaN passes through too.
      out[i] = (f - unten_) / (oben_ - unten_);
    } else if (format_ == SAMPLEFORMAT_INT) {
      // Flipping the sign bit shifts two's complement into unsigned order: 8-bit 0 becomes 128, so
      // 128 / 255.
      const uint64_t vorzeichen = bits_ == 64 ? uint64_t{1} << 63 : uint64_t{1} << (bits_ - 1);
      out[i] = static_cast<double>(v ^ vorzeichen) / max;
    } else {
      out[i] = static_cast<double>(v) / max;
    }
  }
}

void TiffProben::acht_bit(const uint8_t* z, std::size_t n, uint8_t* out) const {
  if (!lut8_.empty()) {
    if (bits_ == 8) {
      std::memcpy(out, z, n);
      return;
    }
    if (bits_ == 16) {
      for (std::size_t i = 0; i < n; ++i) {
        uint16_t v;
        std::memcpy(&v, z + i * 2, 2);
        out[i] = auf_8bit_rechnend(v);
      }
      return;
    }
    for (std::size_t i = 0; i < n; ++i) out[i] = lut8_[roh(z, i)];
    return;
  }
  double puffer[256];
  for (std::size_t i = 0; i < n; i += 256) {
    const std::size_t k = std::min<std::size_t>(256, n - i);
    // normieren counts samples from the pointer it gets, so each block must start on a whole byte:
    // with 12 bits, sample 256 starts at bit 3072, byte 384.
    const uint64_t bit = uint64_t{i} * bits_;  // i is a multiple of 256: always on a byte
    normieren(z + bit / 8, k, puffer);
    // auf8 does the clamping that normieren leaves out, and turns NaN into 0.
    for (std::size_t j = 0; j < k; ++j) out[i + j] = auf8(puffer[j]);
  }
}

}  // namespace paginor
