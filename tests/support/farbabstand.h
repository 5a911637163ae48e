// Colour difference between two renders, for checks of colour-managed conversions.
#pragma once

#include <cstdint>
#include <vector>

#include "werkzeug.h"

namespace test {

struct DeltaE {
  double mittel = 0;  // mean over all pixels
  double max = 0;     // largest single pixel
};

// CIE76 Delta-E of two rasters of the same size, both taken as sRGB (Little CMS, D50 Lab).
// A size mismatch gives a max of infinity.
DeltaE delta_e(const Raster& a, const Raster& b);

// An ImageMagick conversion of `bild` to sRGB through the profile at `srgb_icc` (the way users
// convert colour-managed files), read back as a raster; an empty raster when ImageMagick fails.
Raster imagemagick_srgb(const std::string& bild, const std::string& srgb_icc);

// A small CMYK printer profile made with Little CMS, of ICC version 2 or 4 (`version`), whose
// inks are ideal filters. Its colorimetric table (A2B1) has the black of real paper, L* about
// 18, its perceptual table (A2B0, left out without `wahrnehmend`) maps full ink to L* 0, as
// press profiles do: the two intents differ most in the shadows. Without the perceptual table
// it is an input (scanner) profile. Both tables have 9 grid points a channel, or the perceptual
// one `wahrnehmend_punkte` (17 makes a profile of a press profile's size, about 540 KB).
std::vector<uint8_t> cmyk_profil(double version, bool wahrnehmend, int wahrnehmend_punkte = 9);

}  // namespace test
