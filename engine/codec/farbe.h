// Colour conversions shared by the readers: 16 to 8 bit, and CMYK or CIE L*a*b* to sRGB with
// Little CMS where the source brings a profile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace paginor {

// 16-bit sample to 8-bit, rounded: 0 -> 0, 65535 -> 255 (not a clip of the low byte).
inline uint8_t auf_8bit(uint16_t v) { return static_cast<uint8_t>((v * 255u + 32767u) / 65535u); }

// Plain CMYK (0 = no ink) to RGB, without a colour profile: R = (255-C)(255-K)/255 and so on.
// This is the conversion ImageMagick applies to CMYK that carries no profile, so profile-less
// sources look the same in both.
inline void cmyk_zu_rgb(uint8_t c, uint8_t m, uint8_t y, uint8_t k, uint8_t* rgb) {
  const unsigned w = 255u - k;
  rgb[0] = static_cast<uint8_t>(((255u - c) * w + 127u) / 255u);
  rgb[1] = static_cast<uint8_t>(((255u - m) * w + 127u) / 255u);
  rgb[2] = static_cast<uint8_t>(((255u - y) * w + 127u) / 255u);
}

// True when `icc` looks like an ICC profile for RGB data (header's colour space "RGB ", size
// field matching), so that it may travel with 3-component pixels.
bool ist_rgb_icc(const uint8_t* icc, std::size_t n);

// The same test for a profile of data colour space `raum` ("CMYK", "Lab ", "RGB ", "GRAY").
bool ist_icc(const uint8_t* icc, std::size_t n, const char raum[4]);

// CMYK to 8-bit sRGB, row by row. With an embedded CMYK profile the pixels go through it
// (Little CMS, relative colorimetric, into sRGB); without one, or when the profile is not
// a readable CMYK profile, through cmyk_zu_rgb. Build it once per image: making the transform
// costs far more than a row.
class CmykNachSrgb {
 public:
  // `profil`: the source's ICC profile bytes, or empty. `invertiert`: samples hold 255 - ink,
  // as Adobe's CMYK and YCCK JPEGs store them (the Adobe APP14 marker). Throws std::bad_alloc.
  CmykNachSrgb(std::span<const uint8_t> profil, bool invertiert);
  ~CmykNachSrgb();
  CmykNachSrgb(const CmykNachSrgb&) = delete;
  CmykNachSrgb& operator=(const CmykNachSrgb&) = delete;

  // `pixel` pixels of 4 bytes (C, M, Y, K) at `cmyk` to 3 bytes each at `rgb`. `rgb` may be
  // `cmyk` itself (the output is written behind the input it comes from).
  void zeile(const uint8_t* cmyk, uint8_t* rgb, std::size_t pixel) const;

 private:
  void* kontext_ = nullptr;
  void* transform_ = nullptr;
  bool invertiert_ = false;
};

// CIE L*a*b* (L 0..100, a and b about -128..127, relative to the D50 white of the ICC
// connection space, which is also what Adobe's TIFF notes make of a TIFF without a WhitePoint)
// to 8-bit sRGB through Little CMS, relative colorimetric, so that white stays white.
// Throws std::bad_alloc.
class LabNachSrgb {
 public:
  LabNachSrgb();
  ~LabNachSrgb();
  LabNachSrgb(const LabNachSrgb&) = delete;
  LabNachSrgb& operator=(const LabNachSrgb&) = delete;

  // `pixel` pixels of three doubles (L, a, b) to 3 bytes each.
  void zeile(const double* lab, uint8_t* rgb, std::size_t pixel) const;

 private:
  void* kontext_ = nullptr;
  void* transform_ = nullptr;
};

}  // namespace paginor
