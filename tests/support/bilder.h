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
  bool grau = false;  // one component (the red channel of the raster)
  bool progressiv = false;
  int qualitaet = 90;
  bool subsampling = true;  // 4:2:0, else 4:4:4
  bool jfif = true;
  int jfif_dpi = 0;             // density in JFIF, 0 = unit-less 1:1
  std::vector<uint8_t> app1{};  // written as an APP1 marker if not empty
  std::vector<uint8_t> icc{};   // written as APP2 ICC_PROFILE markers if not empty
};
std::vector<uint8_t> jpeg_bauen(const Raster& r, const JpegArt& art = {});

// A lossless animated WebP of the given frames (all of the first one's size), 100 ms each.
std::vector<uint8_t> webp_animation_bauen(const std::vector<Raster>& bilder);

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

// A TIFF written with libtiff, in any layout libtiff writes. Numbers are libtiff's tag values
// (tiff.h); 0 leaves a tag out.
struct TiffArt {
  uint16_t photometric = 2;  // PHOTOMETRIC_RGB
  uint16_t bps = 8;
  uint16_t spp = 3;
  std::vector<uint16_t> extra;    // ExtraSamples
  uint16_t planar = 1;            // PLANARCONFIG_CONTIG; 2 separate planes
  uint16_t kompression = 1;       // COMPRESSION_NONE
  uint32_t kachel = 0;            // tile edge, 0 = strips
  uint32_t streifen = 0;          // rows per strip, 0 = one strip
  int orientierung = 0;           // 0 = no tag
  float aufloesung = 0;           // 0 = no tag
  uint16_t einheit = 2;           // RESUNIT_INCH
  std::vector<uint16_t> palette;  // all red, then green, then blue values
  std::vector<uint8_t> icc;
  uint16_t format = 1;                 // SAMPLEFORMAT_UINT; 2 signed, 3 IEEE float
  double smin = 0, smax = 0;           // SMinSampleValue, SMaxSampleValue when smax > smin
  uint32_t t4_optionen = 0;            // Group3Options for COMPRESSION_CCITTFAX3
  uint16_t fuellung = 0;               // FillOrder, 0 = no tag
  uint16_t praediktor = 0;             // Predictor (LZW, Deflate), 0 = no tag
  bool gross_endian = false;           // a big-endian ("MM") file
  std::vector<uint64_t> zweite_seite;  // samples of a second page (same size), if not empty
};

// `samples` holds w*h*spp values in pixel order, each the sample's bits (a float's bit pattern
// for IEEE samples, two's complement for signed ones), as many bits as TiffArt::bps says.
std::vector<uint8_t> tiff_bauen(int breite, int hoehe, const std::vector<uint64_t>& samples,
                                const TiffArt& art = {});
std::vector<uint8_t> tiff_bauen(int breite, int hoehe, const std::vector<uint16_t>& samples,
                                const TiffArt& art = {});

// The file as libtiff's own RGBA reader decodes it (orientation 1 files only).
Raster tiff_dekodieren(const std::vector<uint8_t>& bytes);

// An RGB ICC profile (Little CMS's sRGB) that readers use: it travels with RGB pixels.
std::vector<uint8_t> icc_rgb();

// Zeroes a saved profile's creation date (header bytes 24-35, ICC.1 7.2.1), which Little CMS
// sets to the time of saving: so that fixtures, and the PDFs made of them, are the same in
// every run (PAGINOR_TEST_PDFS can then compare two runs byte for byte).
void icc_datum_loeschen(std::vector<uint8_t>& icc);

// An RGB profile's header with an empty tag table: it opens, but no reader can convert with it.
std::vector<uint8_t> icc_rgb_ohne_tags();

}  // namespace test
