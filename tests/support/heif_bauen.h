// HEIF fixtures made in code: HEIC (x265) and AVIF (aom) through libheif's encoders, and a grid
// image put together from HEVC tiles, as phones store their photos.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "werkzeug.h"

namespace test {

struct HeifArt {
  bool avif = false;               // AV1 (aom) instead of HEVC (x265)
  int orientierung = 1;            // as the EXIF value; libheif writes the irot and imir for it
  std::vector<uint8_t> exif = {};  // a bare EXIF block (exif_bauen), stored as HEIF's Exif item
  std::vector<uint8_t> icc = {};   // an ICC profile (colr prof)
  int primaer = 0;                 // nclx colour primaries and transfer (ITU-T H.273); 0: no nclx
  int kennlinie = 13;
  int bits = 8;                     // 8, 10 or 12: samples of r.rgb are scaled up
  std::vector<uint8_t> alpha = {};  // breite*hoehe alpha values, or none
  int qualitaet = 90;
};

// The raster encoded as HEIF (stored as given, shown turned by art.orientierung). An empty
// vector when the encoder is missing or refuses (the caller skips).
std::vector<uint8_t> heif_bauen(const Raster& r, const HeifArt& art = {});

// Whether libheif here has an encoder for HEVC, or AV1 with `avif`.
bool heif_kodierer_da(bool avif);

// What libheif decodes of `datei` (transforms applied, 8-bit RGB, alpha left out).
Raster heif_dekodieren(const std::vector<uint8_t>& datei);

// A grid image (ISO/IEC 23008-12, 6.6.2.3) of HEVC tiles of kachel x kachel pixels each, whose
// output is r's size (the right and bottom tiles cut), the way phones store photos.
// With `exif` (a bare EXIF block) an Exif item describes the grid; with `primaer` the grid and
// its tiles carry an nclx colour box of those primaries, the sRGB transfer and BT.601 matrix.
std::vector<uint8_t> heif_gitter(const Raster& r, int kachel, int qualitaet = 90,
                                 const std::vector<uint8_t>& exif = {}, int primaer = 0);

}  // namespace test
