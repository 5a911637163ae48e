// The loaded image: what one input file becomes before it is a PDF page.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "quelle.h"

namespace paginor {

// How the pixel data of a loaded image is held. Pass-through kinds keep the source's own
// compressed bytes; only the other kinds hold decoded pixels.
enum class Ablage {
  jpeg,        // `daten` is a complete baseline or progressive Huffman JPEG, 8-bit, 3 components
  png_idat,    // `daten` is a zlib stream of PNG-filtered rows, 8-bit RGB, not interlaced
  png_index,   // `daten` is a zlib stream of PNG-filtered rows of 1, 2, 4 or 8-bit indices into
               // `palette`, not interlaced (grey and palette PNGs)
  png_zeilen,  // `daten` is hoehe PNG-filtered rows, uncompressed: a filter type byte, then 3 bytes
               // of RGB a pixel, or, with `palette` (256 entries), 1 byte of index a pixel
  rgb,         // `daten` is breite*hoehe*3 bytes of 8-bit RGB, top row first
};

struct Bild {
  uint32_t breite = 0;  // stored raster, in pixels, before orientation
  uint32_t hoehe = 0;
  int orientierung = 1;  // EXIF orientation 1..8 (0x0112); applied by the page matrix
  double dpi_x = 0;      // stated resolution along the stored x axis; 0 if none or implausible
  double dpi_y = 0;
  std::vector<uint8_t> icc;  // an RGB ICC profile that belongs to the pixels, or empty
  Ablage ablage = Ablage::rgb;
  bool jpeg_rgb = false;         // Ablage::jpeg only: components are R,G,B (no YCbCr transform)
  bool verlustbehaftet = false;  // Ablage::rgb only: pixels come from a lossy source, store as JPEG
  // Ablage::png_index and png_zeilen only: 2^bits RGB triples, one for every index the rows can
  // hold; the number of entries gives the bit depth of the indices.
  std::vector<uint8_t> palette;
  std::vector<uint8_t> daten;
  // Ablage::jpeg only: when set, the JPEG is this range of the input file and `daten` is empty;
  // the bytes go from the file to the PDF when the page is written.
  Ausschnitt aus_datei;
};

}  // namespace paginor
