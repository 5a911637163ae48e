// Colour conversions shared by the readers: 16 to 8 bit, and CMYK or CIE L*a*b* to sRGB with
// Little CMS where the source brings a profile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace paginor {

class CmykGitter;

// 16-bit sample to 8-bit, rounded: 0 -> 0, 65535 -> 255 (not a clip of the low byte).
inline uint8_t auf_8bit(uint16_t v) { return static_cast<uint8_t>((v * 255u + 32767u) / 65535u); }

// The same value as auf_8bit for every input, without a division, so that loops of it vectorize.
inline uint8_t auf_8bit_rechnend(uint16_t v) {
  return static_cast<uint8_t>((uint32_t{v} * 255u + 32895u) >> 16);
}

// Plain CMYK (0 = no ink) to RGB, without a colour profile: R = (255-C)(255-K)/255 and so on.
// This is the conversion ImageMagick applies to CMYK that carries no profile, so profile-less
// sources look the same in both.
inline void cmyk_zu_rgb(uint8_t c, uint8_t m, uint8_t y, uint8_t k, uint8_t* rgb) {
  const unsigned w = 255u - k;
  rgb[0] = static_cast<uint8_t>(((255u - c) * w + 127u) / 255u);
  rgb[1] = static_cast<uint8_t>(((255u - m) * w + 127u) / 255u);
  rgb[2] = static_cast<uint8_t>(((255u - y) * w + 127u) / 255u);
}

// True when `icc` is an ICC profile for RGB data (header's colour space "RGB ", size field
// matching) that Little CMS opens and converts with (icc_pruefen.h), so that it may travel with
// 3-component pixels.
bool ist_rgb_icc(const uint8_t* icc, std::size_t n);

// The same test for a profile of data colour space `raum` ("CMYK", "Lab ", "RGB ", "GRAY").
bool ist_icc(const uint8_t* icc, std::size_t n, const char raum[4]);

// CMYK to 8-bit sRGB, row by row. With an embedded CMYK profile the pixels go through it into
// sRGB (Little CMS) with the rendering intent that ImageMagick, Ghostscript and Little CMS's own
// tools apply by default, so that a page looks as those show the file: perceptual, or, where the
// profile has no perceptual table, relative colorimetric with black point compensation. Without
// a profile, or when the profile is not a readable CMYK profile, through cmyk_zu_rgb.
class CmykNachSrgb {
 public:
  // `profil`: the source's ICC profile bytes, or empty. `invertiert`: samples hold 255 - ink,
  // as Adobe's CMYK and YCCK JPEGs store them (the Adobe APP14 marker). `genau`: evaluate the
  // profile for every pixel instead of first sampling it into a grid (CmykGitter); the grid
  // takes about a tenth of a second to build (longer the larger the profile's tables) but then
  // converts about ten times faster, so only pictures of many pixels pay for it. Throws
  // std::bad_alloc.
  CmykNachSrgb(std::span<const uint8_t> profil, bool invertiert, bool genau = false);
  ~CmykNachSrgb();
  CmykNachSrgb(const CmykNachSrgb&) = delete;
  CmykNachSrgb& operator=(const CmykNachSrgb&) = delete;

  // `pixel` pixels of 4 bytes (C, M, Y, K) at `cmyk` to 3 bytes each at `rgb`. `rgb` may be
  // `cmyk` itself (the output is written behind the input it comes from).
  void zeile(const uint8_t* cmyk, uint8_t* rgb, std::size_t pixel) const;

 private:
  std::unique_ptr<CmykGitter> gitter_;
  void* kontext_ = nullptr;
  void* transform_ = nullptr;
  bool invertiert_ = false;
};

// The CMYK conversions of one job: one per distinct profile (by its bytes) and sample
// inversion, built when the first image that needs it is loaded and dropped with the job, so
// that a job of many pictures with the same profile builds its transform once. Pictures of few
// pixels get an exactly evaluated transform, which costs next to nothing to build; a picture of
// many pixels gets the precalculated grid, which later pictures with that profile then share,
// whatever their size. Not for use from two threads at once.
class Farbwandler {
 public:
  Farbwandler();
  ~Farbwandler();
  Farbwandler(const Farbwandler&) = delete;
  Farbwandler& operator=(const Farbwandler&) = delete;

  // Up to this many pixels a picture is converted without a precalculated grid: there building
  // the grid would cost more than it saves.
  static constexpr uint64_t genau_bis = 256 * 1024;

  // The conversion for a picture of `pixel` pixels with `profil` (empty for none), valid as
  // long as this object. Throws std::bad_alloc.
  const CmykNachSrgb& cmyk(std::span<const uint8_t> profil, bool invertiert, uint64_t pixel);

 private:
  struct Eintrag;
  std::vector<std::unique_ptr<Eintrag>> eintraege_;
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
