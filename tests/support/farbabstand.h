// Colour difference between two renders, for checks of colour-managed conversions.
#pragma once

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

}  // namespace test
