// PNG's header step: the chunk walk (signature, CRCs, IHDR first, IEND present) that decides
// what the file is, reading it chunk by chunk, never all at once, and what it finds there. The
// pixel step (png.cpp) reads the rows from where the walk found them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "system/quelle.h"

namespace paginor {

inline constexpr uint8_t png_signatur[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// Ancillary chunks libspng may hold in memory (iCCP decompressed, text, ...): generous for real
// files, small enough that a hostile one can't exhaust memory. The walk reads no larger chunk
// into memory itself either.
inline constexpr std::size_t spng_blockgrenze = 64u << 20;
inline constexpr std::size_t spng_speichergrenze = 128u << 20;

inline uint32_t be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

// IHDR's fields (PNG 11.2.2).
struct PngIhdr {
  uint32_t breite = 0, hoehe = 0;
  uint8_t tiefe = 0, farbtyp = 0, kompression = 0, filter = 0, interlace = 0;
};

// A byte range of the input file.
struct Stueck {
  uint64_t pos = 0;
  uint64_t laenge = 0;
};

// What the chunk walk finds: the header, where the IDAT payloads lie, the palette, the ancillary
// chunks we read ourselves (all stored uncompressed or inflated here), whether a profile is
// there, and the chunks libspng is given (every other ancillary chunk is skipped unread).
struct PngGliederung {
  PngIhdr kopf;
  std::vector<Stueck> idat;  // the payloads
  std::size_t idat_summe = 0;
  std::vector<uint8_t> exif;
  std::vector<uint8_t> exif_text;  // a tEXt, zTXt or iTXt chunk with ImageMagick's EXIF
  std::string exif_text_art;
  std::vector<uint8_t> phys;
  std::vector<uint8_t> plte;
  bool iccp = false;
  // The IDAT payloads joined, read while walking the chunks when the header allows the rows to
  // pass through (see durchreichbar); else empty, and the payloads are read when needed.
  std::vector<uint8_t> idat_daten;
  std::vector<Stueck> bloecke;  // whole chunks (length, type, data, CRC) after the signature
};

// Walks every chunk from the signature to IEND through the file, bounds-checked; the chunks kept
// (every critical one, and the ancillary ones read here or by libspng) are CRC-checked, every
// other ancillary chunk is skipped without being read, as a decoder that doesn't know it would.
// A kept ancillary chunk whose CRC fails is dropped and the picture kept, as libpng does by
// default (a damaged profile or resolution is no reason to refuse the pixels, and readers never
// see it). Throws Fehler naming the file on the first fault.
PngGliederung png_gliedern(Quelle& q);

// Reads exactly `n` bytes at `pos`; a file that has become shorter since it was opened is named.
void genau_lesen(Quelle& q, uint64_t pos, void* ziel, std::size_t n);

// The EXIF block of an ImageMagick text chunk (`art` tEXt, zTXt or iTXt; PNG 11.3.4), or empty:
// like a damaged eXIf, a damaged text leaves the picture as stored, without a word.
std::vector<uint8_t> exif_aus_text(std::span<const uint8_t> d, const std::string& art);

}  // namespace paginor
