#include "pdf/seite.h"

#include <algorithm>
#include <memory>
#include <new>

#include "codec/deflate.h"
#include "codec/flate.h"
#include "codec/flate_index.h"
#include "codec/jpeg_kodieren.h"

namespace paginor {

namespace {

// Resolutions outside this range are taken for a writer's mistake, not a statement.
constexpr double min_dpi = 10;
constexpr double max_dpi = 10000;

// Common readers reject pages smaller than 3 or larger than 14400 points a side
// (PDF 32000-1, Annex C.2: the implementation limits of Acrobat).
constexpr double min_pt = 3;
constexpr double max_pt = 14400;

bool plausibel(double dpi) { return dpi >= min_dpi && dpi <= max_dpi; }

// The lookup table of [/Indexed /DeviceRGB hival lookup] (PDF 32000-1, 8.6.6.3) as a stream:
// the differences between neighbouring entries (TIFF predictor 2) make a grey ramp a few bytes
// of Flate. Tables are at most 768 bytes, so libdeflate's strongest level costs nothing.
// Small shared streams are compressed as hard as libdeflate can: they are written once.
std::vector<uint8_t> zlib_stark(const uint8_t* d, std::size_t n) { return zlib_packen(d, n, 12); }

// The DecodeParms of PNG-predicted Flate data (PDF 32000-1, 7.4.4.4, Table 8): every row with
// its PNG filter type first.
std::string png_praediktor(int farben, int bpc, uint32_t spalten) {
  return "<< /Predictor 15 /Colors " + std::to_string(farben) + " /BitsPerComponent " +
         std::to_string(bpc) + " /Columns " + std::to_string(spalten) + " >>";
}

GeteilterStrom nachschlagetabelle(const std::vector<uint8_t>& palette) {
  const std::size_t n = palette.size();
  std::vector<uint8_t> d(n);
  for (std::size_t i = 0; i < n; ++i)
    d[i] = static_cast<uint8_t>(palette[i] - (i >= 3 ? palette[i - 3] : 0));
  GeteilterStrom t;
  t.eintraege = "/Filter /FlateDecode /DecodeParms << /Predictor 2 /Colors 3 /Columns " +
                std::to_string(n / 3) + " >>";
  t.daten = zlib_stark(d.data(), n);
  return t;
}

// An RGB profile as the stream of an ICCBased colour space (PDF 32000-1, 8.6.5.5), compressed;
// the writer keeps one object for every page whose profile is the same.
GeteilterStrom icc_strom(const std::vector<uint8_t>& profil) {
  GeteilterStrom t;
  if (profil.empty()) return t;
  t.eintraege = "/N 3 /Alternate /DeviceRGB /Filter /FlateDecode";
  t.daten = zlib_stark(profil.data(), profil.size());
  return t;
}

}  // namespace

void quadratisch_machen(double& dpi_x, double& dpi_y) {
  // The horizontal resolution is the one image editors show and set as "the" resolution; the
  // vertical one stands in when only it is plausible.
  if (plausibel(dpi_x))
    dpi_y = dpi_x;
  else
    dpi_x = dpi_y;
}

void seitengroesse(uint32_t breite, uint32_t hoehe, double dpi_x, double dpi_y, int orientierung,
                   double& breite_pt, double& hoehe_pt) {
  if (!plausibel(dpi_x) || !plausibel(dpi_y)) dpi_x = dpi_y = 72;
  double w = breite * 72.0 / dpi_x;
  double h = hoehe * 72.0 / dpi_y;
  if (orientierung >= 5 && orientierung <= 8) std::swap(w, h);

  // Shrink to fit the maximum, keeping the aspect ratio; then lift a side that fell below the
  // minimum (only extreme strips like 1 x 100000 pixels need both and lose their proportion).
  const double gross = std::max(w, h);
  if (gross > max_pt) {
    w = w * max_pt / gross;
    h = h * max_pt / gross;
  }
  const double klein = std::min(w, h);
  if (klein < min_pt) {
    const double f = std::min(min_pt / klein, max_pt / std::max(w, h));
    w *= f;
    h *= f;
  }
  breite_pt = std::clamp(w, min_pt, max_pt);
  hoehe_pt = std::clamp(h, min_pt, max_pt);
}

void orientierungsmatrix(int orientierung, double w, double h, double m[6]) {
  // The image occupies the unit square with its first row at the top (PDF 32000-1, 8.9.5).
  // Each EXIF value (0x0112) says where the stored rows and columns belong on the upright page.
  double r[6];
  switch (orientierung) {
    case 2:
      r[0] = -w;
      r[1] = 0;
      r[2] = 0;
      r[3] = h;
      r[4] = w;
      r[5] = 0;
      break;  // mirrored
    case 3:
      r[0] = -w;
      r[1] = 0;
      r[2] = 0;
      r[3] = -h;
      r[4] = w;
      r[5] = h;
      break;  // 180
    case 4:
      r[0] = w;
      r[1] = 0;
      r[2] = 0;
      r[3] = -h;
      r[4] = 0;
      r[5] = h;
      break;  // flipped
    case 5:
      r[0] = 0;
      r[1] = -h;
      r[2] = -w;
      r[3] = 0;
      r[4] = w;
      r[5] = h;
      break;  // transposed
    case 6:
      r[0] = 0;
      r[1] = -h;
      r[2] = w;
      r[3] = 0;
      r[4] = 0;
      r[5] = h;
      break;  // 90 cw
    case 7:
      r[0] = 0;
      r[1] = h;
      r[2] = w;
      r[3] = 0;
      r[4] = 0;
      r[5] = 0;
      break;  // transverse
    case 8:
      r[0] = 0;
      r[1] = h;
      r[2] = -w;
      r[3] = 0;
      r[4] = w;
      r[5] = 0;
      break;  // 90 ccw
    default:
      r[0] = w;
      r[1] = 0;
      r[2] = 0;
      r[3] = h;
      r[4] = 0;
      r[5] = 0;
      break;  // upright
  }
  std::copy(r, r + 6, m);
}

Seite seite_vorbereiten(const std::string& datei, Bild&& bild) {
  Seite s;
  s.breite = bild.breite;
  s.hoehe = bild.hoehe;
  if (bild.aufloesung_quadratisch) quadratisch_machen(bild.dpi_x, bild.dpi_y);
  seitengroesse(bild.breite, bild.hoehe, bild.dpi_x, bild.dpi_y, bild.orientierung, s.breite_pt,
                s.hoehe_pt);
  orientierungsmatrix(bild.orientierung, s.breite_pt, s.hoehe_pt, s.matrix);
  const bool indiziert = bild.ablage == Ablage::png_index || bild.ablage == Ablage::index ||
                         bild.ablage == Ablage::ccitt;
  const bool grau_zeilen = bild.ablage == Ablage::png_zeilen && !bild.palette.empty();
  if (!indiziert && !grau_zeilen) s.icc = icc_strom(bild.icc);
  if (indiziert) {
    // Indexed over DeviceRGB: every index shows the RGB triple its palette entry holds.
    const std::size_t eintraege = bild.palette.size() / 3;
    s.bpc = eintraege <= 2 ? 1 : eintraege <= 4 ? 2 : eintraege <= 16 ? 4 : 8;
    s.tabelle_eintraege = static_cast<uint32_t>(eintraege);
    s.tabelle = nachschlagetabelle(bild.palette);
  }

  const std::string zeilen = png_praediktor(3, 8, bild.breite);
  switch (bild.ablage) {
    case Ablage::jpeg:
      s.filter = "DCTDecode";
      s.parameter = bild.jpeg_rgb ? "<< /ColorTransform 0 >>" : "<< /ColorTransform 1 >>";
      s.strom = std::move(bild.daten);
      s.strom_aus_datei = std::move(bild.aus_datei);
      break;
    case Ablage::png_idat:
      s.filter = "FlateDecode";
      s.parameter = zeilen;
      s.strom = std::move(bild.daten);
      break;
    case Ablage::png_index:
      s.filter = "FlateDecode";
      s.parameter = png_praediktor(1, s.bpc, bild.breite);
      s.strom = std::move(bild.daten);
      break;
    case Ablage::index: {
      const std::size_t zeilenbytes = (std::size_t{bild.breite} * s.bpc + 7) / 8;
      IndexStrom z =
          flate_index(bild.daten.data(), zeilenbytes, bild.hoehe, bild.stufen && s.bpc == 8);
      // PDF 32000-1, 7.4.1: the filters of an array are undone in their order.
      s.filter = z.art == IndexArt::lauflaenge ? "[/FlateDecode /RunLengthDecode]" : "FlateDecode";
      if (z.art == IndexArt::gefiltert)
        s.parameter = png_praediktor(1, 8, bild.breite);
      s.strom = std::move(z.daten);
      break;
    }
    case Ablage::ccitt:
      // PDF 32000-1, 7.4.6, Table 11: the filter gives 1 for the code's white runs, or with
      // /BlackIs1 for its black runs. A TIFF codes its 0 bits as white runs, which are white
      // pixels when min-is-white and black ones when min-is-black; so /BlackIs1 for the latter,
      // and the palette (black, white) shows both as scanned.
      s.filter = "CCITTFaxDecode";
      s.parameter = "<< /K " + std::to_string(bild.fax.k) + " /Columns " +
                    std::to_string(bild.breite) + " /Rows " + std::to_string(bild.hoehe) +
                    (bild.fax.schwarz_ist_1 ? " /BlackIs1 true" : "") + " >>";
      s.strom = std::move(bild.daten);
      s.strom_aus_datei = std::move(bild.aus_datei);
      break;
    case Ablage::png_zeilen: {
      // Already filtered: one filter byte and breite samples of 3 (RGB) or 1 (grey index) bytes.
      const bool grau = !bild.palette.empty();
      const std::size_t zeile = 1 + std::size_t{bild.breite} * (grau ? 1 : 3);
      s.filter = "FlateDecode";
      if (grau) {
        s.tabelle_eintraege = 256;
        s.tabelle = nachschlagetabelle(bild.palette);
        s.parameter = png_praediktor(1, 8, bild.breite);
      } else {
        s.parameter = zeilen;
      }
      s.strom = flate_gefiltert(std::move(bild.daten), zeile, bild.hoehe);
      break;
    }
    case Ablage::rgb:
      if (bild.verlustbehaftet) {
        s.filter = "DCTDecode";
        s.parameter = "<< /ColorTransform 1 >>";
        s.strom = jpeg_kodieren(datei, std::move(bild.daten), bild.breite, bild.hoehe,
                                bild.jpeg_qualitaet > 0 ? bild.jpeg_qualitaet : jpeg_qualitaet,
                                bild.farbe_halbiert);
      } else {
        s.filter = "FlateDecode";
        s.parameter = zeilen;
        s.strom = flate_zeilen(std::move(bild.daten), bild.breite, bild.hoehe);
      }
      break;
  }
  return s;
}

}  // namespace paginor
