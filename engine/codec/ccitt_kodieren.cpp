/*
 * Codes a 1-bit raster as CCITT G4 by letting libtiff write a one-strip TIFF into memory and
 * cutting out the strip's bytes. The callbacks reach one shared Speicher through the client
 * handle. The strip's offset and length are read while the TIFF is open, and its bytes are copied
 * after closing.
 */
#include "codec/ccitt_kodieren.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "system/dateifehler.h"

namespace paginor {

namespace {

// The TIFF libtiff writes: a growing buffer and the position it writes at.
struct Speicher {
  std::vector<uint8_t> bytes;
  uint64_t pos = 0;
  // Set by errors and warnings alike and never reset, so one complaint at any point fails the
  // picture.
  bool geklagt = false;
};

tmsize_t lesen(thandle_t h, void* p, tmsize_t n) {
  auto& s = *static_cast<Speicher*>(h);
  // The position may lie beyond the end after a seek; the test keeps the unsigned difference from
  // wrapping. With 10 bytes held, position 8 and 4 asked for, 2 are read; from position 12, none.
  const uint64_t rest = s.pos < s.bytes.size() ? s.bytes.size() - s.pos : 0;
  const auto k = static_cast<std::size_t>(std::min<uint64_t>(rest, static_cast<uint64_t>(n)));
  if (k > 0) std::memcpy(p, s.bytes.data() + s.pos, k);
  s.pos += k;
  return static_cast<tmsize_t>(k);
}

tmsize_t schreiben(thandle_t h, void* p, tmsize_t n) {
  auto& s = *static_cast<Speicher*>(h);
  const auto k = static_cast<std::size_t>(n);
  // Writes inside the buffer overwrite, as when libtiff goes back to fill in an offset; writes
  // past the end grow it, any gap becoming zeros. With 8 bytes held, 4 bytes at position 6 make it
  // 10.
  if (s.pos + k > s.bytes.size()) s.bytes.resize(static_cast<std::size_t>(s.pos + k));
  if (k > 0) std::memcpy(s.bytes.data() + s.pos, p, k);
  s.pos += k;
  return n;
}

toff_t suchen(thandle_t h, toff_t off, int woher) {
  auto& s = *static_cast<Speicher*>(h);
  const uint64_t basis = woher == SEEK_CUR ? s.pos : woher == SEEK_END ? s.bytes.size() : 0;
  // The offset is unsigned: a negative one arrives wrapped, and the addition wraps back to the
  // right position.
  s.pos = basis + off;
  return s.pos;
}

// Nothing is released here: the buffer belongs to g4_kodieren, which still needs it after
// TIFFClose.
int schliessen(thandle_t) { return 0; }
toff_t groesse(thandle_t h) { return static_cast<Speicher*>(h)->bytes.size(); }
int abbilden(thandle_t, void**, toff_t*) { return 0; }
void freigeben(thandle_t, void*, toff_t) {}

// A nonzero return tells libtiff the message is dealt with, so its global handlers print nothing.
int bei_fehler(TIFF*, void* s, const char*, const char*, va_list) {
  static_cast<Speicher*>(s)->geklagt = true;
  return 1;
}

}  // namespace

std::vector<uint8_t> g4_kodieren(const std::string& datei, const uint8_t* zeilen,
                                 std::size_t zeilenbytes, uint32_t breite, uint32_t hoehe) {
  const auto misslungen = [&] {
    fehler(datei, "die 1-Bit-Zeilen liessen sich nicht als CCITT G4 kodieren");
  };
  Speicher s;
  TIFFOpenOptions* opt = TIFFOpenOptionsAlloc();
  if (opt == nullptr) throw std::bad_alloc();
  TIFFOpenOptionsSetErrorHandlerExtR(opt, bei_fehler, &s);
  TIFFOpenOptionsSetWarningHandlerExtR(opt, bei_fehler, &s);
  // "m": no memory mapping; the buffer is reached through the functions above only.
  TIFF* t = TIFFClientOpenExt("g4", "wm", &s, lesen, schreiben, suchen, schliessen, groesse,
                              abbilden, freigeben, opt);
  // libtiff copies the options on opening, so they can go before the result is tested, and no exit
  // leaks them.
  TIFFOpenOptionsFree(opt);
  if (t == nullptr) misslungen();
  uint64_t ab = 0, laenge = 0;
  // One strip as tall as the picture keeps the code in one piece, so entry 0 of the strip tables
  // describes all of it.
  bool gut =
      TIFFSetField(t, TIFFTAG_IMAGEWIDTH, breite) && TIFFSetField(t, TIFFTAG_IMAGELENGTH, hoehe) &&
      TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1) && TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1) &&
      TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, hoehe) &&
      TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4) &&
      TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE) &&
      TIFFSetField(t, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB) &&
      TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  // libtiff changes a strip it is given only to swap bytes or bit order for the file, which
  // 1-bit rows in their own fill order never need: the fax coder only reads them.
  if (gut)
    gut = TIFFWriteEncodedStrip(t, 0, const_cast<uint8_t*>(zeilen),
                                static_cast<tmsize_t>(zeilenbytes * hoehe)) >= 0;
  if (gut) {
    // These arrays belong to libtiff and end with TIFFClose, so the two numbers are copied out
    // now.
    uint64_t* abs = nullptr;
    uint64_t* laengen = nullptr;
    gut = TIFFGetField(t, TIFFTAG_STRIPOFFSETS, &abs) &&
          TIFFGetField(t, TIFFTAG_STRIPBYTECOUNTS, &laengen) && abs != nullptr &&
          laengen != nullptr;
    if (gut) {
      ab = abs[0];
      laenge = laengen[0];
    }
  }
  TIFFClose(t);
  // Tested after closing, since libtiff may still write and complain then. Checking the offset
  // first keeps the subtraction from wrapping: with 1000 bytes and offset 8, up to 992 are
  // accepted.
  if (!gut || s.geklagt || laenge == 0 || ab > s.bytes.size() || laenge > s.bytes.size() - ab)
    misslungen();
  return {s.bytes.begin() + static_cast<std::ptrdiff_t>(ab),
          s.bytes.begin() + static_cast<std::ptrdiff_t>(ab + laenge)};
}

}  // namespace paginor
