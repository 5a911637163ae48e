// Lossless page data (row filters + Flate) at the widths where the vectorised filter loop and
// its scalar edges meet, with content that makes every row filter win somewhere.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdio>
#include <random>

#include "einzeln.h"
#include "formats/bild.h"
#include "codec/flate.h"
#include "pdf/pdf_schreiber.h"
#include "pdf/seite.h"
#include "werkzeug.h"

namespace {

enum class Inhalt { rauschen, verlauf, flaechen };

// Writes `r` as the one page of a PDF at `ziel`, through page preparation and the writer, as the
// engine does for a decoded page. False if the file can't be made.
bool rgb_seite_schreiben(const std::string& ziel, const test::Raster& r) {
  paginor::Bild b;
  b.kopf.breite = static_cast<uint32_t>(r.breite);
  b.kopf.hoehe = static_cast<uint32_t>(r.hoehe);
  b.ablage = paginor::Rgb{r.rgb, std::nullopt};
  std::FILE* f = std::fopen(ziel.c_str(), "wb");
  if (f == nullptr) return false;
  {
    paginor::PdfSchreiber pdf(f, ziel);
    pdf.seite(test::seite_vorbereiten(ziel, std::move(b)));
    pdf.abschliessen();
  }
  std::fclose(f);
  return true;
}

test::Raster bild(int w, int h, Inhalt art) {
  test::Raster r;
  r.breite = w;
  r.hoehe = h;
  r.rgb.resize(std::size_t(w) * h * 3);
  std::mt19937 zufall(static_cast<unsigned>(w * 1000 + h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < 3; ++k) {
        uint8_t& v = r.rgb[(std::size_t(y) * w + x) * 3 + k];
        switch (art) {
          case Inhalt::rauschen: v = static_cast<uint8_t>(zufall()); break;
          // diagonal ramps that wrap around: Up, Average and Paeth predict them
          case Inhalt::verlauf:
            v = static_cast<uint8_t>(x * (3 + k) + y * 5 + (zufall() & 1));
            break;
          // flat areas with hard edges, mostly 0 and 255: extremes of the byte arithmetic
          case Inhalt::flaechen:
            v = ((x / 7 + y / 5 + k) % 3 == 0) ? 255 : ((zufall() % 8) ? 0 : 128);
            break;
        }
      }
  return r;
}

TEST(flate_test, filtered_pages_render_pixel_exact_at_every_width_around_the_vector_width) {
  const int breiten[] = {1, 2, 5, 6, 7, 11, 16, 21, 22, 33, 100};
  for (const int w : breiten)
    for (const Inhalt art : {Inhalt::rauschen, Inhalt::verlauf, Inhalt::flaechen}) {
      const int h = 9;
      const test::Raster r = bild(w, h, art);
      test::TempOrdner t;
      const std::string ziel = t / "f.pdf";
      ASSERT_TRUE(rgb_seite_schreiben(ziel, r));
      const std::string fall =
          "width " + std::to_string(w) + ", content " + std::to_string(static_cast<int>(art));
      EXPECT_TRUE(test::qpdf_ok(ziel)) << fall;
      EXPECT_EQ(test::max_abweichung(test::mupdf_rendern_auf(ziel, 1, w, h), r), 0) << fall;
      EXPECT_EQ(test::max_abweichung(test::poppler_rendern_auf(ziel, 1, w, h), r), 0) << fall;
    }
}

// Pages past the size where the encoder tries a sample of the rows: noise goes to literals
// only, ramps and flat areas to a libdeflate level; each kind must come back exactly.
TEST(flate_test, large_pages_render_pixel_exact_whichever_coding_the_sample_picks) {
  for (const Inhalt art : {Inhalt::rauschen, Inhalt::verlauf, Inhalt::flaechen}) {
    const int w = 301, h = 310;
    const test::Raster r = bild(w, h, art);
    std::vector<uint8_t> zeilen = r.rgb;
    paginor::zeilen_filtern(zeilen, w, h);
    const paginor::FlateWahl wahl = paginor::flate_stufe(zeilen.data(), 3 * w + 1, h);
    // ramps with a noisy low bit may go either way
    if (art != Inhalt::verlauf) {
      EXPECT_EQ(std::holds_alternative<paginor::NurLiterale>(wahl), art == Inhalt::rauschen)
          << wahl.index();
    }

    test::TempOrdner t;
    const std::string ziel = t / "f.pdf";
    ASSERT_TRUE(rgb_seite_schreiben(ziel, r));
    const std::string fall = "content " + std::to_string(static_cast<int>(art));
    EXPECT_TRUE(test::qpdf_ok(ziel)) << fall;
    EXPECT_EQ(test::max_abweichung(test::mupdf_rendern_auf(ziel, 1, w, h), r), 0) << fall;
    EXPECT_EQ(test::max_abweichung(test::poppler_rendern_auf(ziel, 1, w, h), r), 0) << fall;
  }
}

// A screen-like page: flat window fills, title bars with a gradient, and lines of "text" made of
// a few dozen glyph bitmaps in two colours, as screenshots and rendered graphics hold them.
test::Raster bildschirm(int w, int h) {
  test::Raster r{w, h, std::vector<uint8_t>(std::size_t(w) * h * 3)};
  std::mt19937 zufall(7);
  std::vector<std::vector<uint8_t>> glyphen(40, std::vector<uint8_t>(7 * 11));
  for (auto& g : glyphen)
    for (auto& b : g) b = (zufall() % 3) == 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &r.rgb[(std::size_t(y) * w + x) * 3];
      const bool fenster = (x / 400 + y / 300) % 2 == 0;
      const uint8_t grund[3] = {uint8_t(fenster ? 250 : 40), uint8_t(fenster ? 250 : 60),
                                uint8_t(fenster ? 245 : 90)};
      std::copy(grund, grund + 3, p);
      if (y % 300 < 24) {  // title bar
        p[0] = static_cast<uint8_t>(80 + y % 300 * 3);
        p[1] = static_cast<uint8_t>(100 + y % 300 * 2);
        p[2] = 200;
      } else if (fenster && y % 16 < 11 && x % 400 > 10 && x % 400 < 380) {
        const int zeile = y / 16, spalte = x / 7;
        const auto& g = glyphen[(zeile * 7 + spalte * 13 + (zeile * spalte) % 5) % glyphen.size()];
        if (g[(y % 16) * 7 + x % 7]) {
          const bool blau = zeile % 4 == 3;
          p[0] = blau ? 30 : 20;
          p[1] = blau ? 60 : 20;
          p[2] = blau ? 170 : 20;
        }
      }
    }
  return r;
}

// The rows filtered or not, at whichever level: a page is never much larger than a writer that
// compresses the plain rows with zlib at its default level would make it.
TEST(flate_test, a_screen_like_page_is_not_much_larger_than_its_plain_rows_at_zlib_level_6) {
  // at most a megapixel, where the poppler helper renders at four times the size
  for (const auto& [w, h] : {std::pair{1000, 700}, std::pair{700, 1400}}) {
    const test::Raster r = bildschirm(w, h);
    std::vector<uint8_t> roh;
    for (int y = 0; y < h; ++y) {
      roh.push_back(0);
      roh.insert(roh.end(), &r.rgb[std::size_t(y) * w * 3], &r.rgb[std::size_t(y + 1) * w * 3]);
    }
    uLongf n = compressBound(static_cast<uLong>(roh.size()));
    std::vector<uint8_t> z(n);
    ASSERT_EQ(compress2(z.data(), &n, roh.data(), static_cast<uLong>(roh.size()), 6), Z_OK);

    test::TempOrdner t;
    const std::string ziel = t / "f.pdf";
    ASSERT_TRUE(rgb_seite_schreiben(ziel, r));
    const std::string fall = std::to_string(w) + " x " + std::to_string(h);
    EXPECT_LE(test::bildstrom(ziel).size(), n * 105 / 100) << fall << ", zlib 6: " << n;
    EXPECT_TRUE(test::qpdf_ok(ziel)) << fall;
    EXPECT_EQ(test::max_abweichung(test::mupdf_rendern_auf(ziel, 1, w, h), r), 0) << fall;
    EXPECT_EQ(test::max_abweichung(test::poppler_rendern_auf(ziel, 1, w, h), r), 0) << fall;
  }
}

// Our own match coder's streams, wherever the trial would send a page (screens, flat areas,
// ramps, noise), as the page's image data: every reader decodes them to the exact pixels.
TEST(flate_test, pages_stored_with_our_match_coder_render_pixel_exact) {
  const struct {
    const char* name;
    test::Raster r;
  } faelle[] = {{"screen", bildschirm(640, 400)},
                {"flat areas", bild(301, 310, Inhalt::flaechen)},
                {"ramps", bild(100, 90, Inhalt::verlauf)},
                {"noise", bild(33, 40, Inhalt::rauschen)}};
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    const int w = f.r.breite, h = f.r.hoehe;
    paginor::Bild b;
    b.kopf.breite = static_cast<uint32_t>(w);
    b.kopf.hoehe = static_cast<uint32_t>(h);
    b.ablage = paginor::Rgb{f.r.rgb, std::nullopt};
    paginor::Seite seite = test::seite_vorbereiten("f", std::move(b));
    // The rows as the page stores them, filtered or not, under our coder instead.
    std::vector<uint8_t> zeilen = f.r.rgb;
    paginor::rgb_zeilen_vorbereiten(zeilen, w, h);
    seite.strom =
        paginor::flate_komprimieren(zeilen.data(), zeilen.size(), paginor::EigeneTreffer{});
    std::vector<uint8_t> zurueck(zeilen.size() + 1);
    uLongf m = zurueck.size();
    ASSERT_EQ(uncompress(zurueck.data(), &m, seite.strom.data(), seite.strom.size()), Z_OK);
    zurueck.resize(m);
    ASSERT_TRUE(zurueck == zeilen);

    test::TempOrdner t;
    const std::string ziel = t / "f.pdf";
    std::FILE* datei = std::fopen(ziel.c_str(), "wb");
    ASSERT_NE(datei, nullptr);
    {
      paginor::PdfSchreiber pdf(datei, ziel);
      pdf.seite(seite);
      pdf.abschliessen();
    }
    std::fclose(datei);
    EXPECT_TRUE(test::qpdf_ok(ziel));
    EXPECT_EQ(test::max_abweichung(test::mupdf_rendern_auf(ziel, 1, w, h), f.r), 0);
    EXPECT_EQ(test::max_abweichung(test::poppler_rendern_auf(ziel, 1, w, h), f.r), 0);
  }
}

}  // namespace
