// Differential fuzz target: our TIFF LZW and Deflate strip decoders and the horizontal predictor
// (codec/lzw, codec/tiff_entpacken, codec/praediktor) against libtiff's codecs, on one strip of
// a small TIFF made in memory around the fuzzed bytes. The first bytes choose the layout (codec,
// predictor, bits and samples, width, rows, and RowsPerStrip at or beyond the rows, so that the
// strip may hold more rows than the image needs; 16-bit samples and the file's byte order); the
// rest is the strip, or, for Deflate, the rows the target compresses itself (so that the
// predictor sees every kind of row). 16-bit samples of ours are brought into the machine's byte
// order, as libtiff hands them out.
//
// What the engine makes of the strip follows its rule: our result where our decoder accepts;
// for LZW otherwise libtiff's; for Deflate otherwise a failure. A finding: our result where
// libtiff refuses the strip or gives other bytes; a Deflate strip refused that libtiff's zlib
// codec reads (its rows all there; damage after them is what every reader shows alike).
#include <tiffio.h>
#include <zlib.h>

#include <cstring>

#include "codec/tiff_entpacken.h"
#include "differenz.h"

namespace {

using namespace paginor;
using namespace paginor::fuzz;

struct Speicher {
  std::vector<uint8_t> b;
  toff_t pos = 0;
};

tmsize_t lesen(thandle_t h, void* ziel, tmsize_t n) {
  auto& s = *static_cast<Speicher*>(h);
  if (s.pos >= s.b.size()) return 0;
  const auto k =
      static_cast<tmsize_t>(std::min<uint64_t>(static_cast<uint64_t>(n), s.b.size() - s.pos));
  std::memcpy(ziel, s.b.data() + s.pos, static_cast<std::size_t>(k));
  s.pos += static_cast<toff_t>(k);
  return k;
}
tmsize_t schreiben(thandle_t, void*, tmsize_t) { return -1; }
toff_t suchen(thandle_t h, toff_t off, int woher) {
  auto& s = *static_cast<Speicher*>(h);
  const uint64_t basis = woher == SEEK_CUR ? s.pos : woher == SEEK_END ? s.b.size() : 0;
  s.pos = basis + off;
  return s.pos;
}
int schliessen(thandle_t) { return 0; }
toff_t groesse(thandle_t h) { return static_cast<Speicher*>(h)->b.size(); }
int abbilden(thandle_t, void**, toff_t*) { return 0; }
void loesen(thandle_t, void*, toff_t) {}

struct Layout {
  uint16_t kompr, praediktor, bps, spp;
  uint32_t w, h, rps;
  bool gross_endian;  // "MM"
};

// A TIFF with one strip: `strip` after the header, then the BitsPerSample values, then the IFD.
std::vector<uint8_t> tiff_datei(const Layout& l, std::span<const uint8_t> strip) {
  std::vector<uint8_t> b(8 + strip.size());
  const uint8_t kopf_ii[4] = {'I', 'I', 42, 0}, kopf_mm[4] = {'M', 'M', 0, 42};
  std::memcpy(b.data(), l.gross_endian ? kopf_mm : kopf_ii, 4);
  std::memcpy(b.data() + 8, strip.data(), strip.size());
  auto u16 = [&](uint32_t v) {
    b.push_back(uint8_t(l.gross_endian ? v >> 8 : v));
    b.push_back(uint8_t(l.gross_endian ? v : v >> 8));
  };
  auto u32 = [&](uint32_t v) {
    u16(l.gross_endian ? v >> 16 : v & 0xFFFF);
    u16(l.gross_endian ? v & 0xFFFF : v >> 16);
  };
  if (b.size() % 2) b.push_back(0);
  const auto bps_at = static_cast<uint32_t>(b.size());
  for (int i = 0; i < l.spp; ++i) u16(l.bps);
  const auto ifd = static_cast<uint32_t>(b.size());
  for (int i = 0; i < 4; ++i) b[4 + i] = uint8_t(ifd >> (l.gross_endian ? 24 - 8 * i : 8 * i));
  const uint16_t farben = l.spp >= 3 ? 3 : 1;
  const uint32_t extra = l.spp - farben;
  // Values of up to 4 bytes stand in the entry itself (TIFF 6.0, section 2).
  const struct {
    uint16_t tag, typ;
    uint32_t anzahl, wert;
  } e[] = {
      {256, 4, 1, l.w},
      {257, 4, 1, l.h},
      {258, 3, l.spp, l.spp <= 2 ? 0 : bps_at},
      {259, 3, 1, l.kompr},
      {262, 3, 1, farben == 3 ? 2u : 1u},
      {273, 4, 1, 8},
      {277, 3, 1, l.spp},
      {278, 4, 1, l.rps},
      {279, 4, 1, static_cast<uint32_t>(strip.size())},
      {284, 3, 1, 1},
      {317, 3, 1, l.praediktor},
      {338, 3, extra, 0},  // ExtraSamples, unspecified: only with samples beyond the colours
  };
  const int anzahl = extra > 0 ? 12 : 11;
  u16(anzahl);
  for (int i = 0; i < anzahl; ++i) {
    u16(e[i].tag);
    u16(e[i].typ);
    u32(e[i].anzahl);
    if (e[i].tag == 258 && l.spp <= 2) {
      // One or two SHORTs in the entry itself, left-justified.
      u16(l.bps);
      u16(l.spp == 2 ? l.bps : 0);
    } else if (e[i].typ == 3 && e[i].anzahl == 1) {
      u16(e[i].wert);
      u16(0);
    } else {
      u32(e[i].wert);
    }
  }
  u32(0);
  return b;
}

// The horizontal predictor undone as TIFF 6.0, section 14 defines it, byte by byte.
void praediktor_einfach(std::vector<uint8_t>& d, std::size_t zeile, unsigned spp) {
  for (std::size_t y = 0; y < d.size() / zeile; ++y)
    for (std::size_t i = spp; i < zeile; ++i)
      d[y * zeile + i] = static_cast<uint8_t>(d[y * zeile + i] + d[y * zeile + i - spp]);
}

// 16-bit samples in the file's byte order as numbers, each row's predictor undone (modulo
// 65536) when `praediktor`, then stored in the machine's order.
void proben_16_einfach(std::vector<uint8_t>& d, std::size_t zeile, unsigned spp, bool praediktor,
                       bool gross_endian) {
  const std::size_t n = zeile / 2;
  for (std::size_t y = 0; y < d.size() / zeile; ++y) {
    std::vector<uint16_t> v(n);
    for (std::size_t i = 0; i < n; ++i) {
      const uint8_t* p = &d[y * zeile + i * 2];
      v[i] = static_cast<uint16_t>(gross_endian ? p[0] << 8 | p[1] : p[1] << 8 | p[0]);
      if (praediktor && i >= spp) v[i] = static_cast<uint16_t>(v[i] + v[i - spp]);
    }
    std::memcpy(&d[y * zeile], v.data(), n * 2);
  }
}

// Strip 0 as libtiff decodes it (Deflate through `subcodec`), exactly `n` bytes, or nothing.
std::optional<std::vector<uint8_t>> von_libtiff(const std::vector<uint8_t>& datei, std::size_t n,
                                                int subcodec) {
  Speicher s{datei};
  TIFF* t = TIFFClientOpen("fuzz", "rm", &s, lesen, schreiben, suchen, schliessen, groesse,
                           abbilden, loesen);
  if (t == nullptr) return std::nullopt;
  if (subcodec >= 0) TIFFSetField(t, TIFFTAG_DEFLATE_SUBCODEC, subcodec);
  std::vector<uint8_t> aus(n);
  const tmsize_t k = TIFFReadEncodedStrip(t, 0, aus.data(), static_cast<tmsize_t>(n));
  TIFFClose(t);
  if (k != static_cast<tmsize_t>(n)) return std::nullopt;
  return aus;
}

// `daten` as TIFF LZW of literal codes, with a Clear code whenever the table would grow past
// 12 bits (TIFF 6.0, section 13: the code width grows one code early).
std::vector<uint8_t> lzw_literale(std::span<const uint8_t> daten) {
  std::vector<uint8_t> aus;
  uint64_t bits = 0;
  int n = 0, breite = 9;
  uint32_t frei = 258;
  auto code = [&](uint32_t c) {
    bits = (bits << breite) | c;
    for (n += breite; n >= 8; n -= 8) aus.push_back(static_cast<uint8_t>(bits >> (n - 8)));
  };
  code(256);
  for (std::size_t i = 0; i < daten.size(); ++i) {
    code(daten[i]);
    if (i > 0 && ++frei >= (1u << breite) - 1) {
      if (breite < 12) {
        ++breite;
      } else {
        code(256);
        breite = 9;
        frei = 258;
      }
    }
  }
  code(257);
  if (n > 0) aus.push_back(static_cast<uint8_t>(bits << (8 - n)));
  return aus;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* d, size_t n) {
  static const bool still = [] {
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    return true;
  }();
  (void)still;
  if (n < 5) return 0;
  Layout l{};
  l.kompr = d[0] & 1 ? COMPRESSION_ADOBE_DEFLATE : COMPRESSION_LZW;
  const bool praediktor = d[0] & 2, roh = d[0] & 4;
  static constexpr uint16_t tiefen[4] = {1, 2, 4, 8};
  // d[2]: rows - 1 in bits 0-4; bit 5 16-bit samples, bit 6 a big-endian file.
  const bool sechzehn = d[2] & 32;
  l.bps = sechzehn ? 16 : praediktor ? 8 : tiefen[(d[0] >> 3) & 3];
  l.praediktor = praediktor ? PREDICTOR_HORIZONTAL : PREDICTOR_NONE;
  l.spp = static_cast<uint16_t>(1 + (d[0] >> 5) % 4);
  l.w = 1 + d[1];
  l.h = 1 + d[2] % 32;
  l.gross_endian = d[2] & 64;
  l.rps = l.h + d[3] % 8;
  const std::span<const uint8_t> rest(d + 4, n - 4);
  const std::size_t zeile = (std::size_t{l.w} * l.spp * l.bps + 7) / 8;
  const std::size_t soll = zeile * l.h;

  std::vector<uint8_t> strip;
  if (roh && l.kompr == COMPRESSION_LZW) {
    strip = lzw_literale(rest);
  } else if (roh) {
    uLongf m = compressBound(static_cast<uLong>(rest.size()));
    strip.resize(m);
    if (compress2(strip.data(), &m, rest.data(), static_cast<uLong>(rest.size()), d[3] % 10) !=
        Z_OK)
      std::abort();
    strip.resize(m);
  } else {
    strip.assign(rest.begin(), rest.end());
  }
  if (strip.empty()) return 0;  // a strip of no bytes never reaches our decoders
  const std::vector<uint8_t> datei = tiff_datei(l, strip);
  {
    // A layout libtiff won't open at all is no strip for either decoder.
    Speicher s{datei};
    TIFF* t = TIFFClientOpen("fuzz", "rm", &s, lesen, schreiben, suchen, schliessen, groesse,
                             abbilden, loesen);
    if (t == nullptr) return 0;
    TIFFClose(t);
  }

  // Ours, as the engine's block_lesen runs it.
  std::vector<uint8_t> unsere(soll);
  const bool deflate = l.kompr != COMPRESSION_LZW;
  const bool ja = deflate ? deflate_entpacken(strip.data(), strip.size(), unsere.data(), soll)
                          : lzw_entpacken(strip.data(), strip.size(), unsere.data(), soll);
  if (ja && sechzehn && praediktor)
    praediktor_16bit_aufheben(unsere.data(), zeile, l.h, l.spp, l.gross_endian);
  else if (ja && sechzehn)
    proben_16bit_ordnen(unsere.data(), soll, l.gross_endian);
  else if (ja && praediktor)
    praediktor_8bit_aufheben(unsere.data(), zeile, l.h, l.spp);

  if (!deflate) {
    if (!ja) return 0;  // the engine asks libtiff, whatever it says
    const auto ihre = von_libtiff(datei, soll, -1);
    if (!ihre) falsch("LZW gelesen, was libtiff beschaedigt nennt");
    if (*ihre != unsere) falsch("LZW-Pixel anders als bei libtiff");
    if (roh && !praediktor) {
      std::vector<uint8_t> eingabe(rest.begin(), rest.begin() + std::min(rest.size(), soll));
      if (sechzehn) proben_16_einfach(eingabe, zeile, l.spp, false, l.gross_endian);
      if (!std::equal(unsere.begin(), unsere.end(), eingabe.begin(), eingabe.end()))
        falsch("LZW-Pixel anders als die Eingabe");
    }
    return 0;
  }
  // zlib to the stream's end: whether the stream is whole and holds the rows.
  std::size_t genutzt = 0;
  const auto ganz =
      zlib_ganz(strip, std::max<std::size_t>(soll, 1032 * strip.size() + 64), &genutzt);
  const bool heil = ganz && ganz->size() >= soll;
  const auto mit_zlib = von_libtiff(datei, soll, DEFLATE_SUBCODEC_ZLIB);
  if (ja) {
    if (!mit_zlib) falsch("Deflate gelesen, was libtiffs zlib-Codec beschaedigt nennt");
    if (*mit_zlib != unsere) falsch("Deflate-Pixel anders als bei libtiffs zlib-Codec");
    if (heil) {
      std::vector<uint8_t> erwartet(ganz->begin(), ganz->begin() + static_cast<long>(soll));
      if (sechzehn)
        proben_16_einfach(erwartet, zeile, l.spp, praediktor, l.gross_endian);
      else if (praediktor)
        praediktor_einfach(erwartet, zeile, l.spp);
      if (erwartet != unsere) falsch("Deflate-Pixel anders als zlibs Strom");
    }
    // libtiff's libdeflate codec gives the same where the stream fills the strip exactly.
    if (heil && ganz->size() == soll) {
      const auto mit_libdeflate = von_libtiff(datei, soll, DEFLATE_SUBCODEC_LIBDEFLATE);
      if (!mit_libdeflate || *mit_libdeflate != unsere)
        falsch("Deflate-Pixel anders als bei libtiffs libdeflate-Codec");
    }
  } else if (mit_zlib) {
    falsch("Deflate-Streifen abgelehnt, den libtiffs zlib-Codec liest");
  }
  return 0;
}
