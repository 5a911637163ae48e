// The loaded image: what one input file becomes before it is a PDF page. A header that every
// image has, and the pixel data in one of a few storage kinds, each with only its own fields.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "codec/jpeg_kodieren.h"
#include "formats/seitenpuffer.h"
#include "system/quelle.h"

namespace paginor {

// What every image has, whatever its storage: known from the file's header, before any pixel
// is read.
struct BildKopf {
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
  // An RGB ICC profile that belongs to the pixels, or empty. Only kinds with RGB samples show
  // through it; indexed kinds and grey rows show their table's exact RGB values and ignore it.
  std::vector<uint8_t> icc;
};

// A source's own compressed bytes: in memory, or a range of the input file whose bytes go from
// the file to the PDF when the page is written.
using Quellbytes = std::variant<std::vector<uint8_t>, Ausschnitt>;

// A complete baseline or progressive Huffman JPEG, 8-bit, 3 components.
struct JpegDaten {
  Quellbytes bytes;
  bool rgb = false;  // components are R,G,B (no YCbCr transform)
};

// A zlib stream of PNG-filtered rows, 8-bit RGB, not interlaced.
struct PngIdat {
  std::vector<uint8_t> daten;
};

// A zlib stream of PNG-filtered rows of 1, 2, 4 or 8-bit indices into `palette`, not interlaced
// (grey and palette PNGs).
struct PngIndex {
  std::vector<uint8_t> daten;
  std::vector<uint8_t> palette;  // 2^bits RGB triples; their number gives the bit depth
};

// hoehe PNG-filtered rows, uncompressed: a filter type byte, then 3 bytes of RGB a pixel, or,
// with `grau` (256 RGB triples), 1 byte of grey level a pixel.
struct PngZeilen {
  std::vector<uint8_t> daten;
  std::vector<uint8_t> grau;
};

// hoehe rows of 1, 2, 4 or 8-bit indices into `palette`, packed with the first pixel in the
// high bits, each row starting on a byte, top row first (grey, palette and bilevel TIFF and BMP).
struct Index {
  std::vector<uint8_t> daten;
  std::vector<uint8_t> palette;  // 2^bits RGB triples; their number gives the bit depth
  bool stufen = false;           // index order is brightness order (grey), so the PNG row filters
                                 // compress it; palette indices are stored unfiltered
};

// How CCITT data is coded: the CCITTFaxDecode parameters of PDF 32000-1, 7.4.6.
struct Fax {
  int k = -1;                  // -1 T.6 (G4), 0 T.4 one-dimensional, 1 T.4 two-dimensional
  bool schwarz_ist_1 = false;  // /BlackIs1: the decoded bits are the TIFF's bits (min-is-black),
                               // else their inverse (min-is-white)
};

// CCITT T.4 or T.6 fax data of the whole raster (bilevel TIFF, one strip).
struct Ccitt {
  Quellbytes bytes;
  Fax fax;
  std::vector<uint8_t> palette;  // 2 RGB triples: how the code's white and black show
};

// What a lossy source allows when its decoded pixels are stored again; engine/pdf/ stores them.
// Without `nah`: a JPEG of exactly this setting (a JPEG-compressed TIFF, a CMYK JPEG). With it:
// the smallest page that stays within 38 dB PSNR of the pixels (pdf/nah_ablegen.h), a JPEG
// from this setting up or the exact pixels under Flate (a lossy WebP, HEIC, AVIF).
struct Wiederkodierung {
  int qualitaet = jpeg_qualitaet;  // the JPEG's quality, or the one its search starts from
  bool farbe_halbiert = false;     // colour at half resolution (4:2:0): the source held it so
  bool nah = false;
  // With `nah`: the exact pixels are tried under Flate only where a sample of their rows says
  // they may win (set for lossy WebP, where it was measured: bench/notes.md, issue 31).
  bool flate_nach_probe = false;
};

// breite*hoehe*3 bytes of 8-bit RGB, top row first.
struct Rgb {
  std::vector<uint8_t> daten;
  std::optional<Wiederkodierung> als_jpeg;  // set when the pixels come from a lossy source
};

using Ablage = std::variant<Rgb, JpegDaten, PngIdat, PngIndex, PngZeilen, Index, Ccitt>;

class Seitenfolge;
class Farbwandler;

struct Bild {
  BildKopf kopf;
  Ablage ablage;
  // A multi-page TIFF's first page, or an animation's first frame when all are asked for: the
  // pages after it; null for every other image.
  std::shared_ptr<Seitenfolge> weitere_seiten = {};
  // How many pictures the file holds (an animation's frames), of which only this one is taken.
  uint32_t bilder_in_datei = 1;
};

// The pages of a multi-page file after its first, read on in file order, one at a time.
class Seitenfolge {
 public:
  virtual ~Seitenfolge() = default;
  // How many are left.
  virtual std::size_t rest() const = 0;
  // The next one. Throws Fehler naming the file as its reader does.
  virtual Bild naechste(Farbwandler& farben, Seitenpuffer& puffer) = 0;
};

// What a decoder does with the bytes of its RGB buffer.
enum class Fuellung {
  teilweise,  // may leave some as they are: they must be zero
  ganz,       // writes every byte, or fails and the buffer goes unused
};

// Makes `daten` breite*hoehe*3 bytes of RGB, from the job's `puffer`, with room for the one
// byte a row more that the page encoder's row filters add (it filters in place): without it
// the encoder must copy the picture once more to grow the vector. Call it before filling
// Rgb::daten. With Fuellung::ganz the bytes may still hold an earlier page's pixels.
inline void rgb_platz(std::vector<uint8_t>& daten, uint64_t breite, uint64_t hoehe,
                      Seitenpuffer& puffer, Fuellung fuellung) {
  daten =
      puffer.nehmen(static_cast<std::size_t>((breite * 3 + 1) * hoehe),
                    static_cast<std::size_t>(breite * 3 * hoehe), fuellung == Fuellung::teilweise);
}

}  // namespace paginor
