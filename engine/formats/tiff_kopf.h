// TIFF: the file opened through libtiff, and the header step. One directory's tags are read into
// a plain struct (TiffKopf) that holds everything a pixel step needs; what no pixel step could
// read is refused here, before any pixel memory is taken. Used by the TIFF reader only.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <span>
#include <string>

#include "formats/bild.h"
#include "system/quelle.h"

namespace paginor {

// Largest single allocation libtiff may make for one file, and the largest buffer of raw
// samples (one strip, one band of tiles) we allocate ourselves.
inline constexpr tmsize_t max_tiff_alloc = tmsize_t{1} << 30;

// The file as libtiff's callbacks read it, and what they noted.
struct TiffZugang {
  Quelle& quelle;
  uint64_t pos = 0;
  bool lesefehler = false;  // Quelle threw: the message names the read error, not the format
  std::string lesetext;
  bool geklagt = false;  // libtiff reported an error or a warning since this was last cleared
};

// Opens the file through `z`, libtiff kept quiet by handlers of this handle alone; nullptr when
// libtiff can't read its first directory.
TIFF* tiff_oeffnen(TiffZugang& z);

// Closes the handle it holds.
struct Tiff {
  TIFF* t = nullptr;
  ~Tiff() {
    if (t != nullptr) TIFFClose(t);
  }
};

// An open handle at one directory, and the file's name for the messages.
struct TiffDatei {
  const std::string& name;
  TiffZugang& zugang;
  TIFF* t;

  // Fails with `was`, or with the read error when the Quelle threw one.
  [[noreturn]] void scheitern(const std::string& was) const;
  [[noreturn]] void beschaedigt() const;
};

// What one directory says about its pixels, read once: the choice of the pixel step and the
// steps themselves decide by this alone. They ask libtiff only for what they read: the rows, the
// ColorMap, a G4 strip's place, and the sizes of strips and tiles (which the JPEG codec's colour
// mode changes).
struct TiffKopf {
  // Geometry and layout.
  uint32_t breite = 0, hoehe = 0;
  bool gekachelt = false;
  uint32_t band = 1;  // rows decoded together: rows per strip or tile height, 1..hoehe
  uint32_t kachel_breite = 0, kachel_hoehe = 0;  // as the tags say, 0 where absent
  uint32_t streifen = 0;                         // number of strips (or tiles)

  // Samples.
  uint16_t bits = 1;                    // per sample
  uint16_t werte = 1;                   // samples per pixel
  uint16_t format = SAMPLEFORMAT_UINT;  // SAMPLEFORMAT_VOID is read as unsigned
  uint16_t photometric = PHOTOMETRIC_MINISWHITE;
  uint32_t farben = 1;         // colour samples per pixel (grey 1, RGB 3, CMYK 4, ...)
  int alpha = -1;              // sample index of associated alpha, or -1
  bool getrennt = false;       // one plane per sample (PlanarConfiguration 2, more than one sample)
  double unten = 0, oben = 1;  // the range floats are mapped from
  uint16_t inkset = INKSET_CMYK;

  // Coding.
  uint16_t kompression = COMPRESSION_NONE;
  uint16_t fuellung = FILLORDER_MSB2LSB;
  uint32_t g4_optionen = 0;
  bool selbst = false;  // strips our own decoders take (LZW, Deflate, plain 16-bit strips)
  uint16_t praediktor = PREDICTOR_NONE;  // the predictor those decoders undo

  // The picture: size, orientation, resolution and an RGB source's profile; and the file's
  // ICC profile whatever its colour space (libtiff's memory, valid while the directory is).
  BildKopf bild;
  std::span<const uint8_t> icc;
};

// Whether the compression is one of the CCITT fax codes.
bool ist_fax(uint16_t kompression);

// The header step for the current directory; fails with the message of the first thing that
// can't be read.
TiffKopf tiff_kopf_lesen(const TiffDatei& d);

}  // namespace paginor
