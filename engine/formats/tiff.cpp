// TIFF: libtiff reads the file through the opened Quelle; the first directory becomes the page.
//
// Three steps, as for every reader: the sniffer, the header (tiff_kopf.cpp: size, layout, limits
// and the cost of decoding, all settled before any pixel memory is taken), the pixels. Here one
// function (weg_waehlen) picks the pixel step from the header; how the pixels are kept follows
// what they are:
// - bilevel: 1-bit indices; G4 data of a single strip passes through untouched (CCITT);
// - grey and palettes up to 8 bits: indices into an RGB table (grey of more bits, or of float
//   or signed samples, becomes 8-bit grey levels first);
// - everything else: 8-bit RGB. Integer samples of any depth 1..32 and 64, signed integers,
//   IEEE float of 16, 24, 32 and 64 bits, 16-bit palettes, CMYK and CIE L*a*b* (through Little
//   CMS, farbe.h), associated alpha un-premultiplied, extra samples left out.
// Plain samples are read (tiff_zeilen.cpp) and converted (tiff_proben.cpp) here, so every pixel
// stays exact; only what needs libtiff's own colour code (YCbCr outside JPEG, OJPEG, LogLuv)
// goes through TIFFRGBAImage.
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <span>

#include "codec/farbe.h"
#include "formats/formats.h"
#include "formats/grenzen.h"
#include "formats/tiff_kopf.h"
#include "formats/tiff_proben.h"
#include "formats/tiff_zeilen.h"
#include "system/dateifehler.h"
#include "system/quelle.h"

namespace paginor {

bool ist_tiff(std::span<const uint8_t> kopf) {
  if (kopf.size() < 4) return false;
  const uint8_t* k = kopf.data();
  // TIFF 6.0, section 2: "II" or "MM", then 42; BigTIFF uses 43.
  return (k[0] == 'I' && k[1] == 'I' && (k[2] == 42 || k[2] == 43) && k[3] == 0) ||
         (k[0] == 'M' && k[1] == 'M' && k[2] == 0 && (k[3] == 42 || k[3] == 43));
}

namespace {

// The pixel steps, one for each way a page is kept.
enum class TiffWeg {
  g4_durchreichen,  // bilevel G4 in one strip: its own fax data, once decoded to prove it whole
  bilevel,          // other 1-bit grey: indices into black and white
  index,            // grey and palettes: indices into an RGB table
  ycbcr_jpeg,       // YCbCr in JPEG: libtiff's JPEG codec converts to RGB
  rgb_schnell,      // 8 or 16-bit RGB and CMYK without alpha
  rgb_allgemein,    // every other plain layout, to RGB
  rgba,             // what needs libtiff's own colour code (TIFFRGBAImage)
};

// Whether the G4 data can go into the PDF as it is: one strip, bits in the usual order, and no
// uncompressed mode (T.6 option bit 1), which PDF readers don't all decode.
bool g4_durchreichbar(const TiffKopf& k) {
  return k.kompression == COMPRESSION_CCITTFAX4 && !k.gekachelt && k.streifen == 1 &&
         k.fuellung == FILLORDER_MSB2LSB && !(k.g4_optionen & 2);
}

// The 8 or 16-bit unsigned kinds without alpha that rgb_schnell takes.
bool rgb_einfach(const TiffKopf& k) {
  return k.format == SAMPLEFORMAT_UINT && (k.bits == 8 || k.bits == 16) && k.alpha < 0;
}

// The pixel step for the header `k`; fails where the kind of pixels can't be read.
TiffWeg weg_waehlen(const TiffDatei& d, const TiffKopf& k) {
  const uint16_t kompr = k.kompression, photo = k.photometric;
  const bool verlust = kompr == COMPRESSION_JPEG || kompr == COMPRESSION_OJPEG;
  if (kompr == COMPRESSION_OJPEG || kompr == COMPRESSION_SGILOG || kompr == COMPRESSION_SGILOG24 ||
      photo == PHOTOMETRIC_LOGLUV || photo == PHOTOMETRIC_LOGL)
    return TiffWeg::rgba;
  if (photo == PHOTOMETRIC_YCBCR)
    return kompr == COMPRESSION_JPEG && !k.getrennt && k.werte == 3 ? TiffWeg::ycbcr_jpeg
                                                                    : TiffWeg::rgba;
  switch (photo) {
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_MINISWHITE:
      if (k.bits == 1 && k.werte == 1 && !verlust)  // bilevel; fax data or not
        return g4_durchreichbar(k) ? TiffWeg::g4_durchreichen : TiffWeg::bilevel;
      return verlust ? TiffWeg::rgb_allgemein : TiffWeg::index;
    case PHOTOMETRIC_PALETTE:
      if (k.format != SAMPLEFORMAT_UINT || k.bits > 16)
        d.scheitern("TIFF-Palette mit " + std::to_string(k.bits) +
                    "-Bit-Indizes wird nicht unterstuetzt");
      return k.bits <= 8 && !verlust ? TiffWeg::index : TiffWeg::rgb_allgemein;
    case PHOTOMETRIC_RGB: return rgb_einfach(k) ? TiffWeg::rgb_schnell : TiffWeg::rgb_allgemein;
    case PHOTOMETRIC_SEPARATED:
      if (k.inkset != INKSET_CMYK)
        d.scheitern("TIFF mit Druckfarben ausser CMYK wird nicht unterstuetzt");
      return rgb_einfach(k) ? TiffWeg::rgb_schnell : TiffWeg::rgb_allgemein;
    case PHOTOMETRIC_CIELAB:
    case PHOTOMETRIC_ICCLAB:
      if (k.format != SAMPLEFORMAT_IEEEFP && k.bits != 8 && k.bits != 16)
        d.scheitern("TIFF mit " + std::to_string(k.bits) +
                    "-Bit-L*a*b*-Werten wird nicht unterstuetzt");
      return TiffWeg::rgb_allgemein;
    default: return TiffWeg::rgba;
  }
}

// The ColorMap as RGB triples, `eintraege` of them.
std::vector<uint8_t> palette_lesen(const TiffDatei& d, const TiffKopf& k, std::size_t eintraege) {
  uint16_t *r = nullptr, *g = nullptr, *bl = nullptr;
  if (!TIFFGetField(d.t, TIFFTAG_COLORMAP, &r, &g, &bl) || !r || !g || !bl)
    d.scheitern("TIFF-Palette fehlt");
  // libtiff's ColorMap holds 2^bps entries. Some old writers store 8-bit values in the 16-bit
  // map; libtiff's readers take such a map as it is rather than showing a black picture, and so
  // do we.
  const std::size_t n = std::size_t{1} << k.bits;
  bool acht_bit = true;
  for (std::size_t i = 0; i < n; ++i)
    if (r[i] > 255 || g[i] > 255 || bl[i] > 255) acht_bit = false;
  std::vector<uint8_t> tabelle(eintraege * 3, 0);  // indices beyond the map show black
  const uint16_t* karte[3] = {r, g, bl};
  for (std::size_t i = 0; i < std::min(n, eintraege); ++i)
    for (int c = 0; c < 3; ++c)
      tabelle[i * 3 + c] = acht_bit ? static_cast<uint8_t>(karte[c][i]) : auf_8bit(karte[c][i]);
  return tabelle;
}

// Grey of other depths or formats, or with associated alpha, as 8-bit levels into `b` (rows of
// `zeile` bytes), min-is-white turned round so that the table stays the plain ramp.
void grau_als_stufen(const TiffDatei& d, const TiffKopf& k, Index& b, std::size_t zeile) {
  const TiffProben p(k);
  const bool weiss = k.photometric == PHOTOMETRIC_MINISWHITE;
  const std::size_t w = k.breite;
  const std::size_t n = k.getrennt ? w : w * k.werte;
  const std::size_t schritt = k.getrennt ? 1 : k.werte;
  const int alpha_ = k.alpha;
  std::vector<double> s(alpha_ >= 0 ? n : 0), a(alpha_ >= 0 && k.getrennt ? w : 0);
  std::vector<uint8_t> g(alpha_ >= 0 ? 0 : n);
  alle_ebenen_lesen(d, k, [&](uint32_t y, const uint8_t* const* z) {
    uint8_t* o = &b.daten[y * zeile];
    if (alpha_ < 0) {
      p.acht_bit(z[0], k.getrennt ? w : n, g.data());
      for (std::size_t x = 0; x < w; ++x) o[x] = weiss ? 255 - g[x * schritt] : g[x * schritt];
      return;
    }
    p.normieren(z[0], k.getrennt ? w : n, s.data());
    const double* alpha = s.data() + alpha_;
    if (k.getrennt) {
      p.normieren(z[alpha_], w, a.data());
      alpha = a.data();
    }
    for (std::size_t x = 0; x < w; ++x) {
      const double al = alpha[x * schritt];
      double v = s[x * schritt];
      if (al > 0) v /= al;
      const uint8_t g8 = auf8(v);
      o[x] = weiss ? 255 - g8 : g8;
    }
  });
}

// Grey and palettes: indices into an RGB table. Depths a PDF image can hold (1, 2, 4, 8 bits)
// keep their samples; other grey becomes 8-bit levels, other palettes of up to 8 bits 8-bit
// indices.
Index als_index(const TiffDatei& d, const TiffKopf& k) {
  const TiffProben p(k);
  const bool palette = k.photometric == PHOTOMETRIC_PALETTE;
  const bool weiss = k.photometric == PHOTOMETRIC_MINISWHITE;
  const bool eigen = k.format == SAMPLEFORMAT_UINT && k.alpha < 0 &&
                     (k.bits == 1 || k.bits == 2 || k.bits == 4 || k.bits == 8);
  const unsigned bits = eigen ? k.bits : 8;
  const std::size_t eintraege = std::size_t{1} << bits;
  Index b;
  if (palette) {
    b.palette = palette_lesen(d, k, eintraege);
  } else {
    b.palette.resize(eintraege * 3);
    for (std::size_t i = 0; i < eintraege; ++i) {
      const uint8_t g = eigen ? p.stufe(i) : static_cast<uint8_t>(i);
      std::memset(&b.palette[i * 3], weiss && eigen ? 255 - g : g, 3);
    }
  }
  b.stufen = !palette && bits == 8 && !weiss;
  const std::size_t zeile = (std::size_t{k.breite} * bits + 7) / 8;
  b.daten.resize(zeile * k.hoehe);
  const std::size_t w = k.breite, spp = k.werte;

  if (eigen && (spp == 1 || k.getrennt)) {
    // The rows are the indices already: plane 0 straight into place.
    zeilen_lesen(
        d, k, 0, 1,
        [&](uint32_t y, const uint8_t* z) { std::memcpy(&b.daten[y * zeile], z, zeile); },
        b.daten.data());
  } else if (eigen) {
    zeilen_lesen(d, k, 0, k.werte, [&](uint32_t y, const uint8_t* z) {
      uint8_t* o = &b.daten[y * zeile];
      std::memset(o, 0, zeile);
      for (std::size_t x = 0; x < w; ++x) {
        const unsigned v = static_cast<unsigned>(p.roh(z, x * spp));
        o[x * bits / 8] |= static_cast<uint8_t>(v << (8 - bits - (x * bits) % 8));
      }
    });
  } else if (palette) {
    const std::size_t schritt = k.getrennt ? 1 : spp;
    zeilen_lesen(d, k, 0, static_cast<uint32_t>(schritt), [&](uint32_t y, const uint8_t* z) {
      uint8_t* o = &b.daten[y * zeile];
      for (std::size_t x = 0; x < w; ++x) o[x] = static_cast<uint8_t>(p.roh(z, x * schritt));
    });
  } else {
    grau_als_stufen(d, k, b, zeile);
  }
  return b;
}

// Bilevel: 1-bit indices (0 and 1 as the file's photometric says). libtiff's fax decoder does
// not fail on a damaged row after the first: it warns (a row longer or shorter than the width, a
// bad code word, the data ending before the last row), fills the row somehow and goes on. Every
// PDF reader repairs such data its own way, and a 1-bit page made of libtiff's repair would be a
// guess too, so any complaint during the decode fails the image.
Index bilevel_lesen(const TiffDatei& d, const TiffKopf& k) {
  d.zugang.geklagt = false;
  Index b = als_index(d, k);
  if (ist_fax(k.kompression) && d.zugang.geklagt)
    d.scheitern(
        "TIFF-Faxdaten beschaedigt oder unvollstaendig (Zeilen falscher Laenge, ungueltige "
        "Codes oder zu wenige Zeilen fuer die Bildhoehe)");
  return b;
}

// CCITT G4 data of a single strip passed through as it is, after libtiff has decoded it once to
// prove it whole; the decoded indices where the strip's place in the file is not plain. (G3
// data keeps its 1-bit rows: pdf.js shows TIFF's G3 strips (EOL before every row, no RTC)
// blank.)
Ablage g4_durchreichen(const TiffDatei& d, const TiffKopf& k, Quelle& quelle) {
  Index b = bilevel_lesen(d, k);
  uint64_t* ab = nullptr;
  uint64_t* laenge = nullptr;
  if (!TIFFGetField(d.t, TIFFTAG_STRIPOFFSETS, &ab) ||
      !TIFFGetField(d.t, TIFFTAG_STRIPBYTECOUNTS, &laenge) || ab == nullptr || laenge == nullptr ||
      laenge[0] == 0 || ab[0] > quelle.groesse() || laenge[0] > quelle.groesse() - ab[0])
    return b;
  return Ccitt{quelle.ausschnitt(ab[0], laenge[0]),
               Fax{-1, k.photometric == PHOTOMETRIC_MINISBLACK},
               {0, 0, 0, 255, 255, 255}};
}

// Grey-free kinds of 8 or 16-bit unsigned samples without associated alpha (RGB, CMYK, and
// JPEG-coded YCbCr decoded by libtiff): the common layouts, at table speed.
void rgb_schnell(const TiffDatei& d, const TiffKopf& k, Farbwandler& farben, Seitenpuffer& puffer,
                 std::vector<uint8_t>& rgb) {
  // zeilen_lesen hands over every row, each written here whole, or a strip fails the picture.
  rgb_platz(rgb, k.breite, k.hoehe, puffer, Fuellung::ganz);
  const TiffProben p(k);
  uint8_t* out = rgb.data();
  const std::size_t w = k.breite, spp = k.werte;
  const bool cmyk = k.photometric == PHOTOMETRIC_SEPARATED;
  const CmykNachSrgb* wandler =
      cmyk ? &farben.cmyk(k.icc, false, uint64_t{k.breite} * k.hoehe) : nullptr;
  std::vector<uint8_t> acht(w * (k.getrennt ? 1 : spp));
  if (!k.getrennt) {
    std::vector<uint8_t> cmyk_zeile(cmyk ? w * 4 : 0);
    zeilen_lesen(
        d, k, 0, k.werte,
        [&](uint32_t y, const uint8_t* z) {
          p.acht_bit(z, acht.size(), acht.data());
          uint8_t* o = out + y * w * 3;
          const uint8_t* q = acht.data();
          if (cmyk) {
            for (std::size_t x = 0; x < w; ++x, q += spp) std::memcpy(&cmyk_zeile[x * 4], q, 4);
            wandler->zeile(cmyk_zeile.data(), o, w);
            return;
          }
          if (spp == 3) {
            std::memcpy(o, q, w * 3);
            return;
          }
          for (std::size_t x = 0; x < w; ++x, o += 3, q += spp) std::memcpy(o, q, 3);
        },
        !cmyk && spp == 3 && k.bits == 8 ? out : nullptr);
    return;
  }

  // Separate planes: R, G, B (or C, M, Y) straight into their channel; K kept aside.
  const std::size_t h = k.hoehe;
  std::vector<uint8_t> schwarz(cmyk ? w * h : 0);
  for (uint16_t c = 0; c < (cmyk ? 4 : 3); ++c) {
    zeilen_lesen(d, k, c, 1, [&](uint32_t y, const uint8_t* z) {
      // Locals, not captures: the byte stores below could alias a capture, which the loop
      // would then read again for every pixel.
      const std::size_t breite = w;
      uint8_t* const a = acht.data();
      p.acht_bit(z, breite, a);
      if (c == 3) {
        std::memcpy(&schwarz[y * breite], a, breite);
      } else {
        uint8_t* o = out + y * breite * 3 + c;
        for (std::size_t x = 0; x < breite; ++x, o += 3) *o = a[x];
      }
    });
  }
  if (cmyk) {
    std::vector<uint8_t> cmyk_zeile(w * 4);
    for (std::size_t y = 0; y < h; ++y) {
      uint8_t* o = out + y * w * 3;
      for (std::size_t x = 0; x < w; ++x) {
        std::memcpy(&cmyk_zeile[x * 4], o + x * 3, 3);
        cmyk_zeile[x * 4 + 3] = schwarz[y * w + x];
      }
      wandler->zeile(cmyk_zeile.data(), o, w);
    }
  }
}

// One row of CIE L*a*b* samples as the numbers Little CMS takes, three a pixel into `lab`.
void lab_zeile(const TiffKopf& k, const TiffProben& p, const uint8_t* const* z,
               const std::vector<std::vector<double>>& norm, double* lab) {
  const bool getrennt = k.getrennt;
  const std::size_t spp = k.werte;
  const double max = k.bits == 64 ? 18446744073709551615.0 : std::ldexp(1.0, k.bits) - 1;
  auto wert = [&](std::size_t x, std::size_t s) {
    return getrennt ? norm[s][x] : norm[0][x * spp + s];
  };
  auto roh_wert = [&](std::size_t x, std::size_t s) {
    return getrennt ? p.roh(z[s], x) : p.roh(z[0], x * spp + s);
  };
  for (std::size_t x = 0; x < k.breite; ++x) {
    double* l = &lab[x * 3];
    if (k.format == SAMPLEFORMAT_IEEEFP) {
      // Float L*a*b* holds the numbers themselves.
      for (int c = 0; c < 3; ++c) l[c] = wert(x, c) * (k.oben - k.unten) + k.unten;
    } else if (k.photometric == PHOTOMETRIC_CIELAB) {
      // TIFF 6.0, section 23: L* unsigned over 0..100, a* and b* signed integers (8 bits:
      // one unit each; 16 bits: 1/256 unit each).
      const int64_t halb_ = int64_t{1} << (k.bits - 1);
      const double einheit = k.bits == 16 ? 256.0 : 1.0;
      l[0] = static_cast<double>(roh_wert(x, 0)) / max * 100;
      for (int c = 1; c < 3; ++c) {
        const auto v = static_cast<int64_t>(roh_wert(x, c));
        l[c] = static_cast<double>(v >= halb_ ? v - 2 * halb_ : v) / einheit;
      }
    } else {
      // ICC L*a*b* (TIFF photometric 9): a* and b* unsigned with 128 as zero.
      l[0] = wert(x, 0) * 100;
      for (int c = 1; c < 3; ++c) l[c] = wert(x, c) * 255 - 128;
    }
  }
}

// Every other plain layout: RGB and CMYK of any depth and format, associated alpha, 16-bit
// palettes, CIE L*a*b*.
void rgb_allgemein(const TiffDatei& d, const TiffKopf& k, Farbwandler& farben, Seitenpuffer& puffer,
                   std::vector<uint8_t>& rgb) {
  rgb_platz(rgb, k.breite, k.hoehe, puffer, Fuellung::teilweise);
  const TiffProben p(k);
  const std::size_t w = k.breite, spp = k.werte;
  const bool getrennt = k.getrennt;
  const int alpha = k.alpha;
  const uint16_t photo = k.photometric;
  const bool cmyk = photo == PHOTOMETRIC_SEPARATED;
  const bool lab = photo == PHOTOMETRIC_CIELAB || photo == PHOTOMETRIC_ICCLAB;
  const bool palette = photo == PHOTOMETRIC_PALETTE;
  const CmykNachSrgb* cmyk_wandler =
      cmyk ? &farben.cmyk(k.icc, false, uint64_t{k.breite} * k.hoehe) : nullptr;
  std::unique_ptr<LabNachSrgb> lab_wandler;
  if (lab) lab_wandler = std::make_unique<LabNachSrgb>();
  std::vector<uint8_t> tabelle;
  if (palette) tabelle = palette_lesen(d, k, std::size_t{1} << k.bits);
  const bool grau = photo == PHOTOMETRIC_MINISBLACK || photo == PHOTOMETRIC_MINISWHITE;

  // One pixel's samples as 0..1 (or raw index for palettes), gathered from one or all planes.
  const std::size_t schritt = getrennt ? 1 : spp;
  std::vector<std::vector<double>> norm(getrennt ? spp : 1,
                                        std::vector<double>(getrennt ? w : w * spp));
  std::vector<uint8_t> zwischen(w * 4);  // CMYK bytes for Little CMS
  std::vector<double> lab_werte(lab ? w * 3 : 0);

  alle_ebenen_lesen(d, k, [&](uint32_t y, const uint8_t* const* z) {
    uint8_t* o = rgb.data() + y * w * 3;
    if (palette) {
      for (std::size_t x = 0; x < w; ++x)
        std::memcpy(o + x * 3, &tabelle[p.roh(z[0], x * schritt) * 3], 3);
      return;
    }
    const std::size_t ebenen = getrennt ? spp : 1;
    for (std::size_t e = 0; e < ebenen; ++e)
      if (getrennt ? (e < k.farben || static_cast<int>(e) == alpha) : true)
        p.normieren(z[e], getrennt ? w : w * spp, norm[e].data());
    if (lab) {
      lab_zeile(k, p, z, norm, lab_werte.data());
      lab_wandler->zeile(lab_werte.data(), o, w);
      return;
    }
    auto wert = [&](std::size_t x, std::size_t s) {
      return getrennt ? norm[s][x] : norm[0][x * spp + s];
    };
    for (std::size_t x = 0; x < w; ++x) {
      const double a = alpha >= 0 ? wert(x, alpha) : 1;
      uint8_t px[4];
      for (uint32_t c = 0; c < k.farben; ++c) {
        double v = wert(x, c);
        if (alpha >= 0 && a > 0) v /= a;
        px[c] = auf8(v);
      }
      if (cmyk) {
        std::memcpy(&zwischen[x * 4], px, 4);
      } else if (grau) {
        const uint8_t g = photo == PHOTOMETRIC_MINISWHITE ? 255 - px[0] : px[0];
        std::memset(o + x * 3, g, 3);
      } else {
        std::memcpy(o + x * 3, px, 3);
      }
    }
    if (cmyk) cmyk_wandler->zeile(zwischen.data(), o, w);
  });
}

// libtiff's RGBA reader for what the plain path doesn't know. Its colours come premultiplied
// by alpha where the file has any (it multiplies unassociated alpha in); they are divided out
// again, so alpha is left out here as everywhere.
void ueber_rgba(const TiffDatei& d, const TiffKopf& k, Seitenpuffer& puffer,
                std::vector<uint8_t>& rgb) {
  char meldung[1024] = {0};
  if (!TIFFRGBAImageOK(d.t, meldung))
    d.scheitern("TIFF-Farbart wird nicht unterstuetzt (Photometric " +
                std::to_string(k.photometric) + ", " + std::to_string(k.werte) + " Werte zu je " +
                std::to_string(k.bits) + " Bit)");
  TIFFRGBAImage img;
  if (!TIFFRGBAImageBegin(&img, d.t, 0, meldung))
    d.scheitern("TIFF-Farbart wird nicht unterstuetzt (Photometric " +
                std::to_string(k.photometric) + ")");
  // Asking for the file's own orientation keeps libtiff from flipping the raster: the page
  // matrix turns it, as for every other source.
  img.req_orientation = img.orientation;
  const bool mit_alpha = img.alpha != 0;

  const uint32_t w_ = k.breite, h_ = k.hoehe;
  uint32_t band = k.band;
  const uint64_t max_zeilen = std::max<uint64_t>(1, max_tiff_alloc / (uint64_t{w_} * 4));
  if (band > max_zeilen) band = static_cast<uint32_t>(max_zeilen);
  if (band < 64 && h_ >= 64) band = (64 + band - 1) / band * band;

  rgb_platz(rgb, w_, h_, puffer, Fuellung::teilweise);
  std::vector<uint32_t> raster(std::size_t{w_} * band);
  const std::size_t w = w_;
  for (uint32_t y0 = 0; y0 < h_; y0 += band) {
    const uint32_t n = std::min(band, h_ - y0);
    img.row_offset = static_cast<int>(y0);
    img.col_offset = 0;
    if (!TIFFRGBAImageGet(&img, raster.data(), w_, n)) {
      TIFFRGBAImageEnd(&img);
      d.beschaedigt();
    }
    uint8_t* o = rgb.data() + std::size_t{y0} * w * 3;
    for (std::size_t i = 0; i < w * n; ++i, o += 3) {
      const uint32_t px = raster[i];
      const unsigned a = TIFFGetA(px);
      for (int c = 0; c < 3; ++c) {
        unsigned v = c == 0 ? TIFFGetR(px) : c == 1 ? TIFFGetG(px) : TIFFGetB(px);
        if (mit_alpha && a > 0 && a < 255) v = std::min(255u, (v * 255 + a / 2) / a);
        o[c] = static_cast<uint8_t>(v);
      }
    }
  }
  TIFFRGBAImageEnd(&img);
}

// YCbCr in JPEG: libtiff's JPEG codec converts to 8-bit RGB itself, subsampling included, and
// the rows are then RGB's; where the codec won't, libtiff's RGBA reader takes the page.
void ycbcr_jpeg(const TiffDatei& d, const TiffKopf& k, Farbwandler& farben, Seitenpuffer& puffer,
                std::vector<uint8_t>& rgb) {
  if (!TIFFSetField(d.t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB)) {
    ueber_rgba(d, k, puffer, rgb);
    return;
  }
  TiffKopf als_rgb = k;
  als_rgb.photometric = PHOTOMETRIC_RGB;
  als_rgb.bits = 8;
  rgb_schnell(d, als_rgb, farben, puffer, rgb);
}

// The current directory as a page: the header step, the choice of the pixel step, the pixels.
Bild seite_lesen(const TiffDatei& d, Quelle& quelle, Farbwandler& farben, Seitenpuffer& puffer) {
  const TiffKopf k = tiff_kopf_lesen(d);
  const TiffWeg weg = weg_waehlen(d, k);
  switch (weg) {
    case TiffWeg::g4_durchreichen: return Bild{k.bild, g4_durchreichen(d, k, quelle)};
    case TiffWeg::bilevel: return Bild{k.bild, bilevel_lesen(d, k)};
    case TiffWeg::index: return Bild{k.bild, als_index(d, k)};
    default: break;
  }
  Rgb rgb;
  if (k.kompression == COMPRESSION_JPEG || k.kompression == COMPRESSION_OJPEG)
    rgb.als_jpeg = Wiederkodierung{};
  switch (weg) {
    case TiffWeg::ycbcr_jpeg: ycbcr_jpeg(d, k, farben, puffer, rgb.daten); break;
    case TiffWeg::rgb_schnell: rgb_schnell(d, k, farben, puffer, rgb.daten); break;
    case TiffWeg::rgb_allgemein: rgb_allgemein(d, k, farben, puffer, rgb.daten); break;
    default: ueber_rgba(d, k, puffer, rgb.daten); break;
  }
  return Bild{k.bild, std::move(rgb)};
}

// Whether the current directory is a page: not a reduced-resolution copy (a preview, a
// thumbnail) or a transparency mask by its NewSubfileType (bits 0 and 2), nor a
// reduced-resolution image by the old SubfileType.
bool ist_seite(TIFF* t) {
  uint32_t neu = 0;
  if (TIFFGetField(t, TIFFTAG_SUBFILETYPE, &neu) && (neu & (FILETYPE_REDUCEDIMAGE | FILETYPE_MASK)))
    return false;
  uint16_t alt = 0;
  return !(TIFFGetField(t, TIFFTAG_OSUBFILETYPE, &alt) && alt == OFILETYPE_REDUCEDIMAGE);
}

// How many directories of the file's main chain are pages (SubIFDs hold previews and are not
// followed). A directory that can't be read ends the chain there, as in libtiff's tools. More
// than max_seiten_je_datei pages fail, before any is decoded.
uint32_t seiten_zaehlen(Quelle& quelle, TIFF* erste) {
  uint32_t seiten = ist_seite(erste) ? 1 : 0;
  if (TIFFLastDirectory(erste)) return seiten;
  // The rest on a handle of its own, so that the first one stays where it is.
  TiffZugang z{quelle, 0, false, {}};
  Tiff t;
  t.t = tiff_oeffnen(z);
  // Previews and masks are at most a few a page; a chain far longer is no document.
  const uint64_t max_verzeichnisse = 4 * uint64_t{max_seiten_je_datei};
  uint64_t verzeichnisse = 1;
  while (t.t != nullptr && TIFFReadDirectory(t.t)) {
    if (++verzeichnisse > max_verzeichnisse)
      fehler(quelle.name(), "TIFF mit mehr als " + std::to_string(max_verzeichnisse) +
                                " Verzeichnissen wird nicht unterstuetzt");
    if (!ist_seite(t.t)) continue;
    if (seiten == max_seiten_je_datei)
      fehler(quelle.name(), "TIFF mit mehr als " + std::to_string(max_seiten_je_datei) +
                                " Seiten wird nicht unterstuetzt");
    ++seiten;
  }
  return seiten;
}

}  // namespace

// A TIFF's pages, read on one handle from directory to directory: libtiff finds a directory by
// its number or offset only by walking the chain from the start, so that opening the file again
// for each page would cost time in the square of the pages.
class TiffSeiten : public Seitenfolge {
 public:
  explicit TiffSeiten(const Quelle& q) : quelle(q.teilen()), z{*quelle, 0, false, {}} {}

  std::size_t rest() const override { return rest_; }

  Bild naechste(Farbwandler& farben, Seitenpuffer& puffer) override {
    const TiffDatei d{quelle->name(), z, t.t};
    if (rest_ == 0) d.scheitern("TIFF-Seite nicht lesbar");
    do {
      if (!TIFFReadDirectory(t.t)) d.scheitern("TIFF-Seite nicht lesbar");
    } while (!ist_seite(t.t));
    --rest_;
    return seite_lesen(d, *quelle, farben, puffer);
  }

  std::unique_ptr<Quelle> quelle;
  TiffZugang z;
  Tiff t;
  uint32_t rest_ = 0;  // pages after the current directory
};

Bild tiff_laden(Quelle& quelle, Farbwandler& farben, Seitenpuffer& puffer) {
  auto f = std::make_shared<TiffSeiten>(quelle);
  f->t.t = tiff_oeffnen(f->z);
  const TiffDatei d{quelle.name(), f->z, f->t.t};
  if (f->t.t == nullptr) d.scheitern("keine lesbare TIFF-Datei");
  const uint32_t seiten = seiten_zaehlen(quelle, f->t.t);
  // The first page is the first directory that is one; a file of previews alone is its first.
  while (seiten > 0 && !ist_seite(f->t.t))
    if (!TIFFReadDirectory(f->t.t)) d.scheitern("TIFF-Seite nicht lesbar");
  Bild b = seite_lesen(d, *f->quelle, farben, puffer);
  if (seiten > 1) {
    f->rest_ = seiten - 1;
    b.weitere_seiten = std::move(f);
  }
  return b;
}

}  // namespace paginor
