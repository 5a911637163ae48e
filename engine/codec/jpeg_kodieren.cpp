#include "codec/jpeg_kodieren.h"

#include <csetjmp>
#include <cstdio>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>
#include <jerror.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>

#include "system/dateifehler.h"
#include "codec/libjpeg.h"
#include "codec/meldungen.h"

namespace paginor {

namespace {

// The most memory the Huffman optimisation may take for its coefficient buffer.
constexpr uint64_t max_optimierpuffer = 64u << 20;

}  // namespace

// Plain C data only, so that a longjmp over it is safe; held on the heap, as libjpeg keeps
// pointers to the error target and the destination.
struct JpegKodierer::Zustand {
  jpeg_compress_struct c;
  Fehlerziel z;
  JpegZiel ziel;
  bool angelegt;
  bool fertig;
  uint32_t breite;
};

namespace {

// The steps that call libjpeg; each returns false when libjpeg failed (cause in z.pub).
// Nothing with a destructor lives between their setjmp and their last libjpeg call.

bool beginnen(JpegKodierer::Zustand& s, uint32_t breite, uint32_t hoehe, int qualitaet,
              bool farbe_halbiert, bool tabellen_anpassen) {
  if (setjmp(s.z.sprung)) return false;
  jpeg_create_compress(&s.c);
  s.angelegt = true;
  jpeg_ziel_setzen(&s.c, &s.ziel);
  s.c.image_width = breite;
  s.c.image_height = hoehe;
  s.c.input_components = 3;
  s.c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&s.c);
  jpeg_set_quality(&s.c, qualitaet, TRUE);
  // Huffman tables made for the picture save a few per cent, but libjpeg then holds every
  // coefficient of it (2 bytes a sample: twice the RGB at 4:4:4) between its two passes. Only
  // where that buffer is small; larger pictures take the standard tables and stream row by row.
  // The tables' extra pass (libjpeg-turbo gathers its statistics without SIMD) costs twice the
  // rest of the encoding, which a caller may not want to pay.
  const uint64_t samples = uint64_t{breite} * hoehe * (farbe_halbiert ? 3 : 6) / 2;
  s.c.optimize_coding = tabellen_anpassen && samples * 2 <= max_optimierpuffer ? TRUE : FALSE;
  s.c.dct_method = JDCT_ISLOW;
  // 4:4:4 unless the source's colour was halved already; then libjpeg's default 4:2:0 (Y at
  // 2x2, Cb and Cr at 1x1) keeps what it had.
  if (!farbe_halbiert) {
    for (int i = 0; i < s.c.num_components; ++i) {
      s.c.comp_info[i].h_samp_factor = 1;
      s.c.comp_info[i].v_samp_factor = 1;
    }
  }
  s.c.write_JFIF_header = FALSE;
  jpeg_start_compress(&s.c, TRUE);
  return true;
}

bool schreiben(JpegKodierer::Zustand& s, const uint8_t* rgb, uint32_t anzahl) {
  if (setjmp(s.z.sprung)) return false;
  const std::size_t zeile = std::size_t{s.breite} * 3;
  JSAMPROW zeilen[16];
  uint32_t fertig = 0;
  while (fertig < anzahl) {
    const uint32_t n = anzahl - fertig < 16 ? anzahl - fertig : 16;
    for (uint32_t i = 0; i < n; ++i)
      zeilen[i] = const_cast<JSAMPROW>(rgb + (std::size_t{fertig} + i) * zeile);
    fertig += jpeg_write_scanlines(&s.c, zeilen, n);
  }
  return true;
}

bool abschliessen(JpegKodierer::Zustand& s) {
  if (setjmp(s.z.sprung)) return false;
  jpeg_finish_compress(&s.c);
  return true;
}

}  // namespace

JpegKodierer::JpegKodierer(const std::string& datei, uint32_t breite, uint32_t hoehe, int qualitaet,
                           bool farbe_halbiert, bool tabellen_anpassen)
    : datei_(datei), z_(std::make_unique<Zustand>()) {
  std::memset(z_.get(), 0, sizeof(Zustand));
  z_->c.err = fehlerziel_setzen(&z_->z);
  z_->ziel.kapazitaet = std::size_t{breite} * hoehe / 2 + 4096;
  z_->breite = breite;
  if (!beginnen(*z_, breite, hoehe, qualitaet, farbe_halbiert, tabellen_anpassen)) {
    // No destructor runs for a constructor that throws.
    const int ursache = z_->z.pub.msg_code;
    aufraeumen();
    z_->z.pub.msg_code = ursache;
    scheitern();
  }
}

JpegKodierer::~JpegKodierer() { aufraeumen(); }

void JpegKodierer::aufraeumen() {
  if (z_->angelegt) jpeg_destroy_compress(&z_->c);
  z_->angelegt = false;
  jpeg_ziel_freigeben(&z_->ziel);
}

void JpegKodierer::zeilen(const uint8_t* rgb, uint32_t anzahl) {
  if (!schreiben(*z_, rgb, anzahl)) scheitern();
}

std::vector<uint8_t> JpegKodierer::fertig() {
  if (!abschliessen(*z_)) scheitern();
  // The encoder's own buffers go before the stream is put together.
  jpeg_destroy_compress(&z_->c);
  z_->angelegt = false;
  return jpeg_ziel_nehmen(&z_->ziel);
}

void JpegKodierer::scheitern() {
  fehler(datei_, "JPEG-Kodierung fehlgeschlagen (" + jpeg_ursache(z_->z.pub.msg_code) + ")");
}

std::vector<uint8_t> jpeg_kodieren(const std::string& datei, std::vector<uint8_t>&& pixel,
                                   uint32_t breite, uint32_t hoehe, int qualitaet,
                                   bool farbe_halbiert) {
  JpegKodierer k(datei, breite, hoehe, qualitaet, farbe_halbiert);
  k.zeilen(pixel.data(), hoehe);
  // libjpeg holds what it still needs of the rows; the picture goes before the stream is
  // finished and put together.
  std::vector<uint8_t>().swap(pixel);
  return k.fertig();
}

namespace {

// The sum of the squared differences of `n` bytes. In blocks of a fixed length, each summed in
// 32 bits (at most 255^2 a sample), which the compiler vectorises at -O2 too (a loop of unknown
// length it leaves scalar there: six times the time).
uint64_t quadratsumme(const uint8_t* a, const uint8_t* b, std::size_t n) {
  constexpr std::size_t block = 64;
  uint64_t s = 0;
  std::size_t i = 0;
  for (; i + block <= n; i += block) {
    uint32_t t = 0;
    for (std::size_t j = 0; j < block; ++j) {
      const int d = int(a[i + j]) - int(b[i + j]);
      t += static_cast<uint32_t>(d * d);
    }
    s += t;
  }
  for (; i < n; ++i) {
    const int d = int(a[i]) - int(b[i]);
    s += static_cast<uint32_t>(d * d);
  }
  return s;
}

// The decoding side of jpeg_psnr, plain C data only across its setjmp. Returns false when
// libjpeg failed (cause in z.pub); `summe` gets the squared differences.
bool vergleichen(jpeg_decompress_struct& d, Fehlerziel& z, const std::vector<uint8_t>& jpeg,
                 const uint8_t* pixel, uint32_t breite, uint32_t hoehe, uint8_t* zeile,
                 double* summe) {
  if (setjmp(z.sprung)) return false;
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
  jpeg_read_header(&d, TRUE);
  d.out_color_space = JCS_RGB;
  d.dct_method = JDCT_ISLOW;
  d.do_fancy_upsampling = TRUE;
  jpeg_start_decompress(&d);
  if (d.output_width != breite || d.output_height != hoehe || d.output_components != 3) {
    z.pub.msg_code = JERR_COMPONENT_COUNT;  // not the stream this encoder wrote
    return false;
  }
  const std::size_t n = std::size_t{breite} * 3;
  uint64_t s = 0;
  while (d.output_scanline < d.output_height) {
    const std::size_t y = d.output_scanline;
    JSAMPROW r = zeile;
    jpeg_read_scanlines(&d, &r, 1);
    s += quadratsumme(zeile, pixel + y * n, n);
  }
  jpeg_finish_decompress(&d);
  *summe = static_cast<double>(s);
  return true;
}

}  // namespace

double jpeg_psnr(const std::string& datei, const std::vector<uint8_t>& jpeg, const uint8_t* pixel,
                 uint32_t breite, uint32_t hoehe) {
  jpeg_decompress_struct d;
  std::memset(&d, 0, sizeof d);
  Fehlerziel z;
  d.err = fehlerziel_setzen(&z);
  std::vector<uint8_t> zeile(std::size_t{breite} * 3);
  double summe = 0;
  const bool ok = vergleichen(d, z, jpeg, pixel, breite, hoehe, zeile.data(), &summe);
  const int ursache = z.pub.msg_code;
  jpeg_destroy_decompress(&d);
  if (!ok) fehler(datei, "JPEG-Kodierung fehlgeschlagen (" + jpeg_ursache(ursache) + ")");
  if (summe == 0) return std::numeric_limits<double>::infinity();
  const double proben = 3.0 * breite * hoehe;
  return 10 * std::log10(255.0 * 255.0 * proben / summe);
}

NaheJpeg jpeg_nah_kodieren(const std::string& datei, const std::vector<uint8_t>& pixel,
                           uint32_t breite, uint32_t hoehe, int qualitaet, bool farbe_halbiert,
                           double mindest_db) {
  auto versuch = [&](int q, bool halb) {
    JpegKodierer k(datei, breite, hoehe, q, halb);
    k.zeilen(pixel.data(), hoehe);
    NaheJpeg n;
    n.daten = k.fertig();
    n.psnr_db = jpeg_psnr(datei, n.daten, pixel.data(), breite, hoehe);
    n.qualitaet = q;
    n.farbe_halbiert = halb;
    return n;
  };
  // From the smallest stream up: the source's setting; where its colour was detailed, colour
  // at full resolution (the source's decoder put detail there when it upsampled, which halving
  // again takes out); then the lowest quality that reaches the bound, so that the page is no
  // larger than it must.
  if (farbe_halbiert) {
    NaheJpeg n = versuch(qualitaet, true);
    if (n.psnr_db >= mindest_db) return n;
  }
  NaheJpeg n = versuch(qualitaet, false);
  if (n.psnr_db >= mindest_db || qualitaet >= 100) return n;
  // The error falls as the quality rises, about half a decibel a step in this range: the next
  // try goes as far up as the shortfall says, and from a passing one down while the one below
  // passes too, so that the search ends where a quality passes and the one below it fails, in
  // two or three tries where halving the range took five.
  constexpr double db_je_stufe = 0.5;
  auto sprung = [&](const NaheJpeg& m) {
    return std::max(1, static_cast<int>(std::ceil((mindest_db - m.psnr_db) / db_je_stufe)));
  };
  int unten = qualitaet;           // the highest quality known to fail
  std::optional<NaheJpeg> bester;  // the lowest passing quality tried (none tried below it)
  int q = std::min(100, qualitaet + sprung(n));
  for (;;) {
    NaheJpeg m = versuch(q, false);
    if (m.psnr_db >= mindest_db) {
      bester = std::move(m);
      if (q - 1 == unten) break;  // the one below fails
      --q;
    } else {
      unten = q;
      if (bester) break;       // the one below the passing one fails
      if (q >= 100) return m;  // none passing: the search ends on quality 100
      q = std::min(100, q + sprung(m));
    }
  }
  return std::move(*bester);
}

}  // namespace paginor
