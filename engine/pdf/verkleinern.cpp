#include "pdf/verkleinern.h"

#include <csetjmp>
#include <cstdio>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>
#include <jerror.h>

#include <cmath>
#include <cstring>
#include <type_traits>
#include <variant>

#include "codec/abtasten.h"
#include "codec/entfiltern.h"
#include "codec/inflieren.h"
#include "codec/libjpeg.h"
#include "codec/meldungen.h"
#include "pdf/nah_ablegen.h"
#include "pdf/seitenlayout.h"
#include "system/dateifehler.h"

namespace paginor {

namespace {

// Where the search for the lowest quality starts: below it no photo reaches the bound.
constexpr int kleinste_qualitaet = 30;

// Bits of an index for a palette of `bytes` bytes (2^bits RGB triples).
int index_bits(std::size_t bytes) {
  const std::size_t n = bytes / 3;
  return n <= 2 ? 1 : n <= 4 ? 2 : n <= 16 ? 4 : 8;
}

std::vector<uint8_t> bytes_von(Quellbytes& q) {
  if (auto* m = std::get_if<std::vector<uint8_t>>(&q)) return std::move(*m);
  const Ausschnitt& a = std::get<Ausschnitt>(q);
  std::vector<uint8_t> d(static_cast<std::size_t>(a.laenge()));
  a.lesen(0, d.data(), d.size());
  return d;
}

// libjpeg's side of jpeg_rgb, plain C data only across its setjmp.
bool jpeg_lesen(jpeg_decompress_struct& d, Fehlerziel& z, const std::vector<uint8_t>& jpeg,
                uint8_t* rgb, uint32_t breite, uint32_t hoehe, bool* halbiert) {
  if (setjmp(z.sprung)) return false;
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
  jpeg_read_header(&d, TRUE);
  d.out_color_space = JCS_RGB;
  d.dct_method = JDCT_ISLOW;
  jpeg_start_decompress(&d);
  if (d.output_width != breite || d.output_height != hoehe || d.output_components != 3) {
    z.pub.msg_code = JERR_COMPONENT_COUNT;
    return false;
  }
  *halbiert = d.comp_info[0].h_samp_factor > 1 || d.comp_info[0].v_samp_factor > 1;
  while (d.output_scanline < d.output_height) {
    JSAMPROW r = rgb + std::size_t{d.output_scanline} * breite * 3;
    jpeg_read_scanlines(&d, &r, 1);
  }
  jpeg_finish_decompress(&d);
  return true;
}

void jpeg_rgb(const std::string& datei, const std::vector<uint8_t>& jpeg, uint8_t* rgb,
              uint32_t breite, uint32_t hoehe, bool& halbiert) {
  jpeg_decompress_struct d;
  std::memset(&d, 0, sizeof d);
  Fehlerziel z;
  d.err = fehlerziel_setzen(&z);
  const bool ok = jpeg_lesen(d, z, jpeg, rgb, breite, hoehe, &halbiert);
  const int ursache = z.pub.msg_code;
  jpeg_destroy_decompress(&d);
  if (!ok) fehler(datei, "JPEG-Dekodierung fehlgeschlagen (" + jpeg_ursache(ursache) + ")");
}

// hoehe PNG-filtered rows of `zeile` bytes after their filter byte, unfiltered in place; each
// row then starts one byte after the filter byte.
void entfiltern(const std::string& datei, std::vector<uint8_t>& d, std::size_t zeile,
                uint32_t hoehe, std::size_t bpp) {
  const std::size_t schritt = zeile + 1;
  if (d.size() < schritt * hoehe) fehler(datei, "Bilddaten unvollstaendig");
  for (uint32_t y = 0; y < hoehe; ++y) {
    uint8_t* z = d.data() + y * schritt;
    const uint8_t* oben = y > 0 ? z - schritt + 1 : nullptr;
    if (!zeile_entfiltern(z[0], z + 1, oben, zeile, bpp)) fehler(datei, "Bilddaten beschaedigt");
  }
}

std::vector<uint8_t> inflieren(const std::string& datei, const std::vector<uint8_t>& strom,
                               std::size_t n) {
  std::vector<uint8_t> d = inflieren_bis(strom, n);
  if (d.size() != n) fehler(datei, "Bilddaten beschaedigt");
  return d;
}

// Rows of `zeile` bytes, `abstand` apart, of `bits`-bit indices into `palette`, as RGB.
void indizes_rgb(const uint8_t* d, std::size_t abstand, uint32_t breite, uint32_t hoehe, int bits,
                 const std::vector<uint8_t>& palette, uint8_t* rgb) {
  const int maske = (1 << bits) - 1;
  for (uint32_t y = 0; y < hoehe; ++y) {
    const uint8_t* z = d + y * abstand;
    for (uint32_t x = 0; x < breite; ++x) {
      const std::size_t bit = std::size_t{x} * bits;
      const int i = (z[bit / 8] >> (8 - bits - bit % 8)) & maske;
      const std::size_t p = std::size_t{3} * i;
      for (int c = 0; c < 3; ++c) *rgb++ = p + c < palette.size() ? palette[p + c] : 0;
    }
  }
}

// The pixels of every storage kind but CCITT as RGB, breite*hoehe*3 bytes (an Rgb's own
// buffer, moved). `halbiert`: the colour was at half resolution (a JPEG's 4:2:0).
std::vector<uint8_t> als_rgb(const std::string& datei, const BildKopf& k, Ablage& ablage,
                             bool& halbiert) {
  const uint32_t w = k.breite, h = k.hoehe;
  const std::size_t rgb_zeile = std::size_t{w} * 3;
  if (auto* r = std::get_if<Rgb>(&ablage)) {
    halbiert = r->als_jpeg && r->als_jpeg->farbe_halbiert;
    return std::move(r->daten);
  }
  std::vector<uint8_t> puffer(rgb_zeile * h);
  uint8_t* rgb = puffer.data();
  if (auto* j = std::get_if<JpegDaten>(&ablage)) {
    jpeg_rgb(datei, bytes_von(j->bytes), rgb, w, h, halbiert);
  } else if (auto* p = std::get_if<PngIdat>(&ablage)) {
    std::vector<uint8_t> d = inflieren(datei, p->daten, (rgb_zeile + 1) * h);
    entfiltern(datei, d, rgb_zeile, h, 3);
    for (uint32_t y = 0; y < h; ++y)
      std::memcpy(rgb + y * rgb_zeile, d.data() + y * (rgb_zeile + 1) + 1, rgb_zeile);
  } else if (auto* p = std::get_if<PngIndex>(&ablage)) {
    const int bits = index_bits(p->palette.size());
    const std::size_t zeile = (std::size_t{w} * bits + 7) / 8;
    std::vector<uint8_t> d = inflieren(datei, p->daten, (zeile + 1) * h);
    entfiltern(datei, d, zeile, h, 1);
    indizes_rgb(d.data() + 1, zeile + 1, w, h, bits, p->palette, rgb);
  } else if (auto* p = std::get_if<PngZeilen>(&ablage)) {
    const bool grau = !p->grau.empty();
    const std::size_t zeile = std::size_t{w} * (grau ? 1 : 3);
    entfiltern(datei, p->daten, zeile, h, grau ? 1 : 3);
    if (grau)
      indizes_rgb(p->daten.data() + 1, zeile + 1, w, h, 8, p->grau, rgb);
    else
      for (uint32_t y = 0; y < h; ++y)
        std::memcpy(rgb + y * rgb_zeile, p->daten.data() + y * (zeile + 1) + 1, rgb_zeile);
  } else if (auto* ix = std::get_if<Index>(&ablage)) {
    const int bits = index_bits(ix->palette.size());
    indizes_rgb(ix->daten.data(), (std::size_t{w} * bits + 7) / 8, w, h, bits, ix->palette, rgb);
  }
  return puffer;
}

// Whether the kind's samples are RGB that an ICC profile describes (the indexed kinds and grey
// rows show their table's exact values).
bool rgb_proben(const Ablage& a) {
  if (std::holds_alternative<Rgb>(a) || std::holds_alternative<JpegDaten>(a) ||
      std::holds_alternative<PngIdat>(a))
    return true;
  const auto* z = std::get_if<PngZeilen>(&a);
  return z && z->grau.empty();
}

// A new side for `pixel` pixels spanning `laenge_pt` points at most `max_dpi` an inch; `pixel`
// itself where they are no finer.
uint32_t neue_seite(uint32_t pixel, double laenge_pt, double max_dpi) {
  if (!(laenge_pt > 0) || pixel * 72.0 / laenge_pt <= max_dpi) return pixel;
  const double neu = std::round(laenge_pt * max_dpi / 72);
  return static_cast<uint32_t>(std::clamp(neu, 1.0, static_cast<double>(pixel)));
}

}  // namespace

std::string max_dpi_fehler(double max_dpi) {
  if (!std::isfinite(max_dpi) || max_dpi < 0)
    return "hoechste Aufloesung muss eine Zahl groesser als 0 sein";
  return {};
}

std::optional<Seitenmass> verkleinern(const std::string& datei, Bild& bild, double max_dpi,
                                      const Seitenformat& format, bool einpassen,
                                      Seitenpuffer& puffer) {
  if (!(max_dpi > 0) || std::holds_alternative<Ccitt>(bild.ablage)) return std::nullopt;
  BildKopf& k = bild.kopf;
  // The page as seite_vorbereiten and seite_einpassen make it, without encoding anything.
  double dpi_x = k.dpi_x, dpi_y = k.dpi_y;
  if (k.aufloesung_quadratisch) quadratisch_machen(dpi_x, dpi_y);
  Seite s;
  seitengroesse(k.breite, k.hoehe, dpi_x, dpi_y, k.orientierung, s.breite_pt, s.hoehe_pt);
  const Seitenmass mass{s.breite_pt, s.hoehe_pt};
  orientierungsmatrix(k.orientierung, s.breite_pt, s.hoehe_pt, s.matrix);
  if (einpassen) seite_einpassen(s, k.orientierung, format);
  // The stored raster's rows and columns on the page, in points.
  const uint32_t neu_w = neue_seite(k.breite, std::hypot(s.matrix[0], s.matrix[1]), max_dpi);
  const uint32_t neu_h = neue_seite(k.hoehe, std::hypot(s.matrix[2], s.matrix[3]), max_dpi);
  if (neu_w == k.breite && neu_h == k.hoehe) return std::nullopt;

  // A lossy source's pixels are resampled as its page would show them: stored within the
  // bound first.
  nah_ablegen(datei, bild, puffer);
  bool halbiert = false;
  std::vector<uint8_t> alt = als_rgb(datei, k, bild.ablage, halbiert);
  if (!rgb_proben(bild.ablage)) k.icc.clear();
  bild.ablage = Rgb{};  // the source's data goes before the new picture is made
  std::vector<uint8_t> neu;
  rgb_platz(neu, neu_w, neu_h, puffer, Fuellung::ganz);
  flaeche_mitteln(alt.data(), k.breite, k.hoehe, neu.data(), neu_w, neu_h);
  std::vector<uint8_t>().swap(alt);
  k.breite = neu_w;
  k.hoehe = neu_h;
  // The resampled pixels as the page stores them, within the bound as a lossy source's are: the
  // JPEG's search starts from kleinste_qualitaet.
  Wiederkodierung start;
  start.qualitaet = kleinste_qualitaet;
  start.farbe_halbiert = halbiert;
  start.nah = true;
  bild.ablage = nah_ablegen(datei, std::move(neu), neu_w, neu_h, start, puffer);
  return mass;
}

void seitenmass_setzen(Seite& s, int orientierung, const Seitenmass& mass) {
  s.breite_pt = mass.breite_pt;
  s.hoehe_pt = mass.hoehe_pt;
  orientierungsmatrix(orientierung, s.breite_pt, s.hoehe_pt, s.matrix);
}

}  // namespace paginor
