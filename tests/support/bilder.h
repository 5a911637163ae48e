// Fixture images made in code with the codec libraries, and EXIF blocks built byte by byte.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "werkzeug.h"

namespace test {

// A w x h picture whose four quadrants differ clearly in colour and that has a smooth gradient
// inside, so that every turn and mirror shows in a render and compressors see photo-like data.
Raster muster(int breite, int hoehe);

// A bare TIFF-structured EXIF block (as PNG eXIf and WebP EXIF hold it) with IFD0 entries
// Orientation (0 = leave out) and, if dpi > 0, XResolution/YResolution in inch.
std::vector<uint8_t> exif_bauen(int orientierung, bool little_endian = true, double dpi = 0);

// The same as a JPEG APP1 payload: "Exif\0\0" followed by the block.
std::vector<uint8_t> exif_app1(const std::vector<uint8_t>& block);

struct JpegArt {
  bool grau = false;            // one component (the red channel of the raster)
  bool progressiv = false;
  int qualitaet = 90;
  bool subsampling = true;      // 4:2:0, else 4:4:4
  bool jfif = true;
  int jfif_dpi = 0;             // density in JFIF, 0 = unit-less 1:1
  std::vector<uint8_t> app1{};  // written as an APP1 marker if not empty
  std::vector<uint8_t> icc{};   // written as APP2 ICC_PROFILE markers if not empty
};
std::vector<uint8_t> jpeg_bauen(const Raster& r, const JpegArt& art = {});

// Decodes a JPEG with libjpeg to RGB (for comparing renders with the source).
Raster jpeg_dekodieren(const std::vector<uint8_t>& jpeg);

// A PNG made with libspng. `farbtyp` as in IHDR (0 grey, 2 RGB, 3 palette, 4 grey+alpha,
// 6 RGBA); `pixel` holds the rows packed as the PNG format does (big-endian 16-bit samples).
struct PngArt {
  int farbtyp = 2;
  int bittiefe = 8;
  bool interlace = false;
  std::vector<uint8_t> palette;  // RGB triples for colour type 3
  std::vector<uint8_t> exif;     // eXIf chunk if not empty
  double dpi = 0;                // pHYs if > 0
  std::vector<uint8_t> icc;      // iCCP if not empty
};
std::vector<uint8_t> png_bauen(int breite, int hoehe, const std::vector<uint8_t>& pixel,
                               const PngArt& art = {});

// The raster as plain 8-bit RGB PNG.
std::vector<uint8_t> png_bauen(const Raster& r, const PngArt& art = {});

// A minimal but valid RGB ICC profile (header and an empty tag table): enough to be carried.
std::vector<uint8_t> icc_rgb();

}  // namespace test
