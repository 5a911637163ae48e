// The loaded image: what one input file becomes before it is a PDF page.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "system/quelle.h"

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
  index,       // `daten` is hoehe rows of 1, 2, 4 or 8-bit indices into `palette`, packed with the
               // first pixel in the high bits, each row starting on a byte, top row first (grey,
               // palette and bilevel TIFF and BMP)
  ccitt,       // `daten` (or `aus_datei`) is CCITT T.4 or T.6 fax data of the whole raster, whose
               // white and black show as `palette`'s 2 entries (bilevel TIFF, one strip)
  rgb,         // `daten` is breite*hoehe*3 bytes of 8-bit RGB, top row first
};

// How CCITT data is coded (Ablage::ccitt): the CCITTFaxDecode parameters of PDF 32000-1, 7.4.6.
struct Fax {
  int k = -1;                  // -1 T.6 (G4), 0 T.4 one-dimensional, 1 T.4 two-dimensional
  bool schwarz_ist_1 = false;  // /BlackIs1: the decoded bits are the TIFF's bits (min-is-black),
                               // else their inverse (min-is-white)
};

struct Bild {
  uint32_t breite = 0;  // stored raster, in pixels, before orientation
  uint32_t hoehe = 0;
  int orientierung = 1;  // EXIF orientation 1..8 (0x0112); applied by the page matrix
  double dpi_x = 0;      // stated resolution along the stored x axis; 0 if none or implausible
  double dpi_y = 0;
  // The format's resolution describes the page, not the pixels' shape (JFIF, EXIF, pHYs): one
  // resolution serves both axes, so that metadata never changes a picture's aspect ratio. TIFF
  // and BMP leave it false: their non-square resolutions are fax and scanner modes, whose pixels
  // are meant to be stretched.
  bool aufloesung_quadratisch = false;
  std::vector<uint8_t> icc;  // an RGB ICC profile that belongs to the pixels, or empty
  Ablage ablage = Ablage::rgb;
  bool jpeg_rgb = false;         // Ablage::jpeg only: components are R,G,B (no YCbCr transform)
  bool verlustbehaftet = false;  // Ablage::rgb only: pixels come from a lossy source, store as JPEG
  // With verlustbehaftet: the JPEG's quality (0: jpeg_qualitaet), and whether its colour may be
  // halved (4:2:0) because the source held it at half resolution already.
  int jpeg_qualitaet = 0;
  bool farbe_halbiert = false;
  // Ablage::png_index, png_zeilen, index and ccitt: 2^bits RGB triples, one for every index the
  // rows can
  // hold; the number of entries gives the bit depth of the indices.
  std::vector<uint8_t> palette;
  bool stufen = false;  // Ablage::index: index order is brightness order (grey), so the PNG row
                        // filters compress it; palette indices are stored unfiltered
  Fax fax;              // Ablage::ccitt only
  std::vector<uint8_t> daten;
  // Ablage::jpeg and ccitt only: when set, the data is this range of the input file and `daten` is
  // empty; the bytes go from the file to the PDF when the page is written.
  Ausschnitt aus_datei;
};

// Makes room in `daten` for breite*hoehe*3 bytes of RGB plus the one byte a row that the page
// encoder's row filters add (it filters in place): without it the encoder must copy the picture
// once more to grow the vector. Call it before filling `daten` for Ablage::rgb.
inline void rgb_platz(std::vector<uint8_t>& daten, uint64_t breite, uint64_t hoehe) {
  daten.reserve(static_cast<std::size_t>((breite * 3 + 1) * hoehe));
}

}  // namespace paginor
