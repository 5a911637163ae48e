#include "pdf/seite.h"

#include <algorithm>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <variant>

#include "codec/deflate.h"
#include "codec/flate.h"
#include "codec/flate_index.h"
#include "codec/jpeg_kodieren.h"
#include "pdf/grau.h"
#include "pdf/nah_ablegen.h"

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

// The "cm" matrix of an EXIF orientation (0x0112) on a page of w x h points, as factors of w, h,
// w, h, w, h. The image occupies the unit square with its first row at the top (PDF 32000-1,
// 8.9.5); each value says where the stored rows and columns belong on the upright page.
struct Lage {
  int a, b, c, d, e, f;
};

Lage lage(int orientierung) {
  switch (orientierung) {
    case 2: return {-1, 0, 0, 1, 1, 0};   // mirrored
    case 3: return {-1, 0, 0, -1, 1, 1};  // 180
    case 4: return {1, 0, 0, -1, 0, 1};   // flipped
    case 5: return {0, -1, -1, 0, 1, 1};  // transposed
    case 6: return {0, -1, 1, 0, 0, 1};   // 90 cw
    case 7: return {0, 1, 1, 0, 0, 0};    // transverse
    case 8: return {0, 1, -1, 0, 1, 0};   // 90 ccw
    default: return {1, 0, 0, 1, 0, 0};   // upright
  }
}

// Whether the stored rows run down the upright page: then its width is the raster's height.
bool quer(int orientierung) { return lage(orientierung).a == 0; }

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
  if (quer(orientierung)) std::swap(w, h);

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
  const Lage l = lage(orientierung);
  m[0] = l.a * w;
  m[1] = l.b * h;
  m[2] = l.c * w;
  m[3] = l.d * h;
  m[4] = l.e * w;
  m[5] = l.f * h;
}

namespace {

// Indexed over DeviceRGB: every index shows the RGB triple its palette entry holds; the number
// of entries gives the bits an index takes. A grey ramp shows the same as DeviceGray, which
// needs no table object: a few hundred bytes less, much of a small picture's PDF.
void indiziert(Seite& s, const std::vector<uint8_t>& palette) {
  const std::size_t eintraege = palette.size() / 3;
  s.bpc = eintraege <= 2 ? 1 : eintraege <= 4 ? 2 : eintraege <= 16 ? 4 : 8;
  const Grau grau = grau_rampe(palette);
  if (grau != Grau::nein) {
    s.grau = true;
    s.grau_umgekehrt = grau == Grau::umgekehrt;
    return;
  }
  s.tabelle_eintraege = static_cast<uint32_t>(eintraege);
  s.tabelle = nachschlagetabelle(palette);
}

// The stream is the source's own bytes: moved along, or read from the file when written.
void strom_nehmen(Seite& s, Quellbytes&& bytes) {
  if (auto* im_speicher = std::get_if<std::vector<uint8_t>>(&bytes))
    s.strom = std::move(*im_speicher);
  else
    s.strom_aus_datei = std::get<Ausschnitt>(std::move(bytes));
}

// The CCITTFaxDecode parameters (PDF 32000-1, 7.4.6, Table 11) of `breite` x `hoehe` pixels.
std::string fax_parameter(const Fax& fax, uint32_t breite, uint32_t hoehe) {
  return "<< /K " + std::to_string(fax.k) + " /Columns " + std::to_string(breite) + " /Rows " +
         std::to_string(hoehe) + (fax.schwarz_ist_1 ? " /BlackIs1 true" : "") + " >>";
}

// Bilevel rows of any source as G4 where that is smaller than `bytes` (scans, faxes: noisy
// edges in which Flate finds few matches). The code's white runs are the 0 bits: with
// /BlackIs1 the filter gives the bits back as they were, without it their inverse, which is
// what DeviceGray with /Decode [1 0] would show, so the inverse needs no /Decode. Rows empty
// (a PNG whose rows could not be had) keep the page as it is.
bool g4_nehmen(Seite& s, const std::string& datei, const BildKopf& kopf,
               std::vector<uint8_t>&& zeilen, std::size_t bytes) {
  if (zeilen.empty()) return false;
  const std::size_t zeilenbytes = (std::size_t{kopf.breite} + 7) / 8;
  std::vector<uint8_t> g4 =
      g4_wenn_kleiner(datei, zeilen.data(), zeilenbytes, kopf.breite, kopf.hoehe, bytes);
  if (g4.empty()) return false;
  const bool umgekehrt = s.grau_umgekehrt;
  s.grau_umgekehrt = false;
  s.filter = "CCITTFaxDecode";
  s.parameter = fax_parameter(Fax{-1, !umgekehrt}, kopf.breite, kopf.hoehe);
  s.strom = std::move(g4);
  return true;
}

// One function a storage kind: the stream, its filters and its colour space.
void ablegen(Seite& s, const std::string&, const BildKopf& kopf, JpegDaten&& j) {
  s.icc = icc_strom(kopf.icc);
  s.filter = "DCTDecode";
  s.parameter = j.rgb ? "<< /ColorTransform 0 >>" : "<< /ColorTransform 1 >>";
  strom_nehmen(s, std::move(j.bytes));
}

void ablegen(Seite& s, const std::string&, const BildKopf& kopf, PngIdat&& p) {
  s.icc = icc_strom(kopf.icc);
  s.filter = "FlateDecode";
  s.parameter = png_praediktor(3, 8, kopf.breite);
  s.strom = std::move(p.daten);
}

void ablegen(Seite& s, const std::string& datei, const BildKopf& kopf, PngIndex&& p) {
  indiziert(s, p.palette);
  if (s.bpc == 1 &&
      g4_nehmen(s, datei, kopf, png_1bit_zeilen(p.daten, kopf.breite, kopf.hoehe), p.daten.size()))
    return;
  s.filter = "FlateDecode";
  s.parameter = png_praediktor(1, s.bpc, kopf.breite);
  s.strom = std::move(p.daten);
}

void ablegen(Seite& s, const std::string& datei, const BildKopf& kopf, Index&& ix) {
  indiziert(s, ix.palette);
  const std::size_t zeilenbytes = (std::size_t{kopf.breite} * s.bpc + 7) / 8;
  IndexStrom z = flate_index(ix.daten.data(), zeilenbytes, kopf.hoehe, ix.stufen && s.bpc == 8);
  if (s.bpc == 1 && g4_nehmen(s, datei, kopf, std::move(ix.daten), z.daten.size())) return;
  // PDF 32000-1, 7.4.1: the filters of an array are undone in their order.
  s.filter = z.art == IndexArt::lauflaenge ? "[/FlateDecode /RunLengthDecode]" : "FlateDecode";
  if (z.art == IndexArt::gefiltert) s.parameter = png_praediktor(1, 8, kopf.breite);
  s.strom = std::move(z.daten);
}

void ablegen(Seite& s, const std::string&, const BildKopf& kopf, Ccitt&& c) {
  indiziert(s, c.palette);
  // PDF 32000-1, 7.4.6, Table 11: the filter gives 1 for the code's white runs, or with
  // /BlackIs1 for its black runs. A TIFF codes its 0 bits as white runs, which are white
  // pixels when min-is-white and black ones when min-is-black; so /BlackIs1 for the latter,
  // and the palette (black, white) shows both as scanned.
  s.filter = "CCITTFaxDecode";
  s.parameter = fax_parameter(c.fax, kopf.breite, kopf.hoehe);
  strom_nehmen(s, std::move(c.bytes));
}

void ablegen(Seite& s, const std::string&, const BildKopf& kopf, PngZeilen&& p) {
  // Already filtered: one filter byte and breite samples of 3 (RGB) or 1 (grey level) bytes.
  const bool grau = !p.grau.empty();
  const std::size_t zeile = 1 + std::size_t{kopf.breite} * (grau ? 1 : 3);
  s.filter = "FlateDecode";
  if (grau) {
    indiziert(s, p.grau);
    s.parameter = png_praediktor(1, 8, kopf.breite);
  } else {
    s.icc = icc_strom(kopf.icc);
    s.parameter = png_praediktor(3, 8, kopf.breite);
  }
  s.strom = flate_gefiltert(std::move(p.daten), zeile, kopf.hoehe);
}

void ablegen(Seite& s, const std::string& datei, const BildKopf& kopf, Rgb&& r,
             Seitenpuffer& puffer) {
  s.icc = icc_strom(kopf.icc);
  if (r.als_jpeg) {
    s.filter = "DCTDecode";
    s.parameter = "<< /ColorTransform 1 >>";
    s.strom = jpeg_kodieren(datei, std::move(r.daten), kopf.breite, kopf.hoehe,
                            r.als_jpeg->qualitaet, r.als_jpeg->farbe_halbiert);
  } else {
    s.filter = "FlateDecode";
    s.parameter = png_praediktor(3, 8, kopf.breite);
    s.strom = flate_zeilen(r.daten, kopf.breite, kopf.hoehe);
    puffer.zurueckgeben(std::move(r.daten));
  }
}

}  // namespace

Seite seite_vorbereiten(const std::string& datei, Bild&& bild, Seitenpuffer& puffer) {
  BildKopf& kopf = bild.kopf;
  Seite s;
  s.breite = kopf.breite;
  s.hoehe = kopf.hoehe;
  if (kopf.aufloesung_quadratisch) quadratisch_machen(kopf.dpi_x, kopf.dpi_y);
  seitengroesse(kopf.breite, kopf.hoehe, kopf.dpi_x, kopf.dpi_y, kopf.orientierung, s.breite_pt,
                s.hoehe_pt);
  orientierungsmatrix(kopf.orientierung, s.breite_pt, s.hoehe_pt, s.matrix);
  nah_ablegen(datei, bild, puffer);
  std::visit(
      [&](auto&& art) {
        if constexpr (std::is_same_v<std::decay_t<decltype(art)>, Rgb>)
          ablegen(s, datei, kopf, std::move(art), puffer);
        else
          ablegen(s, datei, kopf, std::move(art));
      },
      std::move(bild.ablage));
  return s;
}

}  // namespace paginor
