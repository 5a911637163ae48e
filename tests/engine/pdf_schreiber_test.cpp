// The page plan and the PDF writer, fed with decoded pixels directly, judged by qpdf, poppler
// and mupdf.
#include <gtest/gtest.h>

#include <cstdio>

#include "einzeln.h"
#include "formats/bild.h"
#include "bilder.h"
#include "pdf/pdf_schreiber.h"
#include "pdf/seite.h"
#include "werkzeug.h"

namespace {

// The orientation is only noted in the header; the samples stay as stored, and turning them
// upright is left to the page. Without a JPEG setting the samples are kept exactly, which the
// comparisons with a deviation of 0 rely on.
paginor::Bild rgb_bild(const test::Raster& r, int orientierung = 1) {
  paginor::Bild b;
  b.kopf.breite = static_cast<uint32_t>(r.breite);
  b.kopf.hoehe = static_cast<uint32_t>(r.hoehe);
  b.kopf.orientierung = orientierung;
  b.ablage = paginor::Rgb{r.rgb, std::nullopt};
  return b;
}

// Pages are written in the order of the vector, which is taken by value so that each picture can
// be moved out of it. A failed ASSERT leaves only this helper, not the test that called it.
void pdf_schreiben(const std::string& ziel, std::vector<paginor::Bild> bilder) {
  std::FILE* f = std::fopen(ziel.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  paginor::PdfSchreiber pdf(f, ziel);
  for (auto& b : bilder) pdf.seite(test::seite_vorbereiten(ziel, std::move(b)));
  // The writer works on f but this function opens and closes it, so the document has to be
  // finished before fclose.
  pdf.abschliessen();
  std::fclose(f);
}

TEST(pdf_schreiber_test, every_orientation_renders_the_stored_raster_upright_in_both_readers) {
  const test::Raster r = test::muster(37, 23);  // odd sizes catch off-by-one turns
  for (int o = 1; o <= 8; ++o) {
    test::TempOrdner t;
    const std::string ziel = t / "o.pdf";
    pdf_schreiben(ziel, {rgb_bild(r, o)});
    std::string bericht;
    EXPECT_TRUE(test::qpdf_ok(ziel, &bericht)) << bericht;

    // Orientations 5 to 8 swap the sides, so the 37 x 23 raster is expected as a 23 x 37 page. No
    // resolution is set, hence one pixel is one point.
    const test::Raster erwartet = test::aufrichten(r, o);
    const test::PdfInfo info = test::pdfinfo(ziel);
    ASSERT_EQ(info.seiten, 1);
    EXPECT_DOUBLE_EQ(info.groessen[0].first, erwartet.breite) << "orientation " << o;
    EXPECT_DOUBLE_EQ(info.groessen[0].second, erwartet.hoehe) << "orientation " << o;
    EXPECT_EQ(test::max_abweichung(test::poppler_rendern(ziel), erwartet), 0)
        << "poppler, orientation " << o;
    EXPECT_EQ(test::max_abweichung(test::mupdf_rendern(ziel), erwartet), 0)
        << "mupdf, orientation " << o;
  }
}

TEST(pdf_schreiber_test, pages_follow_the_order_given_and_output_is_byte_identical_each_time) {
  test::TempOrdner t;
  const test::Raster a = test::muster(40, 30), b = test::muster(20, 50), c = test::muster(64, 64);
  pdf_schreiben(t / "1.pdf", {rgb_bild(a), rgb_bild(b), rgb_bild(c, 6)});
  pdf_schreiben(t / "2.pdf", {rgb_bild(a), rgb_bild(b), rgb_bild(c, 6)});
  EXPECT_TRUE(test::qpdf_ok(t / "1.pdf"));
  // The two files have different names, so this also shows that the target's name leaves no trace
  // in the bytes.
  EXPECT_EQ(test::lesen(t / "1.pdf"), test::lesen(t / "2.pdf"));

  const test::PdfInfo info = test::pdfinfo(t / "1.pdf");
  ASSERT_EQ(info.seiten, 3);
  EXPECT_EQ(info.groessen[0], std::make_pair(40.0, 30.0));
  EXPECT_EQ(info.groessen[1], std::make_pair(20.0, 50.0));
  EXPECT_EQ(info.groessen[2], std::make_pair(64.0, 64.0));
  // Page numbers count from 1 while groessen counts from 0: page 2 is b. Page 3 is square, so its
  // size can't show whether orientation 6 was applied; only the comparison of the pixels does.
  EXPECT_EQ(test::max_abweichung(test::poppler_rendern(t / "1.pdf", 2), b), 0);
  EXPECT_EQ(test::max_abweichung(test::mupdf_rendern(t / "1.pdf", 3), test::aufrichten(c, 6)), 0);

  const auto bilder = test::pdfimages(t / "1.pdf");
  ASSERT_EQ(bilder.size(), 3u);
  for (const auto& i : bilder) {
    EXPECT_EQ(i.farbe, "rgb");
    EXPECT_EQ(i.bpc, 8);
    EXPECT_EQ(i.enc, "image");  // Flate
  }
}

TEST(pdf_schreiber_test,
     lossy_sources_are_stored_as_jpeg_and_an_icc_profile_travels_with_its_image) {
  test::TempOrdner t;
  const test::Raster r = test::muster(64, 48);
  paginor::Bild verlust = rgb_bild(r);
  // Setting als_jpeg is what selects JPEG storage; the second picture has the same samples and
  // stays lossless, so the two pages differ only in this setting and the profile.
  std::get<paginor::Rgb>(verlust.ablage).als_jpeg = paginor::Wiederkodierung{};
  paginor::Bild mit_icc = rgb_bild(r);
  mit_icc.kopf.icc = test::icc_rgb();
  pdf_schreiben(t / "x.pdf", {std::move(verlust), std::move(mit_icc)});
  EXPECT_TRUE(test::qpdf_ok(t / "x.pdf"));

  const auto bilder = test::pdfimages(t / "x.pdf");
  ASSERT_EQ(bilder.size(), 2u);
  EXPECT_EQ(bilder[0].enc, "jpeg");
  EXPECT_EQ(bilder[1].farbe, "icc");
  // Quality 92 without chroma subsampling stays close to the source.
  EXPECT_LT(test::mittlere_abweichung(test::poppler_rendern(t / "x.pdf", 1), r), 2.0);
}

TEST(pdf_schreiber_test, one_compressed_icc_object_serves_every_page_with_the_same_profile) {
  test::TempOrdner t;
  const test::Raster r = test::muster(16, 12);
  std::vector<uint8_t> anderes = test::icc_rgb();
  anderes[100] ^= 1;  // a second, distinct profile (inside the header's reserved bytes)
  std::vector<paginor::Bild> bilder;
  // Pages 1 and 2 carry equal copies of one profile in separate vectors, so sharing has to go by
  // content; page 3 carries the changed one.
  for (int i = 0; i < 3; ++i) {
    bilder.push_back(rgb_bild(r));
    bilder.back().kopf.icc = i == 2 ? anderes : test::icc_rgb();
  }
  pdf_schreiben(t / "x.pdf", std::move(bilder));
  EXPECT_TRUE(test::qpdf_ok(t / "x.pdf"));
  for (const auto& b : test::pdfimages(t / "x.pdf")) EXPECT_EQ(b.farbe, "icc");
  // Two distinct profiles, each one Flate stream, referred to by the pages that carry it.
  const auto pdf = test::lesen(t / "x.pdf");
  // The string takes the whole file, zero bytes included, so the search reaches dictionaries that
  // stand after binary streams.
  const std::string text(pdf.begin(), pdf.end());
  std::size_t profile = 0;
  for (std::size_t p = 0;
       (p = text.find("/N 3 /Alternate /DeviceRGB /Filter /FlateDecode", p)) != std::string::npos;
       ++p)
    ++profile;
  // Three would mean one profile object per page, one would mean that the changed byte went
  // unnoticed.
  EXPECT_EQ(profile, 2u);
  EXPECT_EQ(test::max_abweichung(test::mupdf_rendern(t / "x.pdf", 3), r), 0);
}

TEST(pdf_schreiber_test, page_size_follows_the_stated_resolution_within_the_limits_readers_accept) {
  // Each side is pixels * 72 / dpi, so 2480 pixels at 300 dpi give 595.2 points. Limits come after
  // that: 30000 points shrink by 0.48 to 14400, and the height of 1000 follows to 480. For 1 x
  // 100000 the factor 0.144 would leave a width of 0.144, which is lifted to 3 on its own and
  // breaks the proportions.
  const struct {
    uint32_t w, h;
    double dpi_x, dpi_y;
    int o;
    double erwartet_w, erwartet_h;
  } faelle[] = {
      {2480, 3508, 300, 300, 1, 595.2, 841.92},  // A4 at 300 dpi
      {2480, 3508, 300, 300, 6, 841.92, 595.2},  // turned: the upright page is landscape
      {100, 100, 0, 0, 1, 100, 100},             // no resolution: 72 dpi
      {100, 100, 1, 1, 1, 100, 100},             // implausible: 72 dpi
      {100, 100, 144, 72, 1, 50, 100},           // non-square pixels
      {1, 1, 0, 0, 1, 3, 3},                     // lifted to the minimum
      {30000, 1000, 0, 0, 1, 14400, 480},        // shrunk to the maximum, proportions kept
      {1, 100000, 0, 0, 1, 3, 14400},            // both: the only case that distorts
  };
  for (const auto& f : faelle) {
    // Both are pure outputs, filled by reference; they are the sides of the upright page, so
    // orientation 6 returns them swapped.
    double w, h;
    paginor::seitengroesse(f.w, f.h, f.dpi_x, f.dpi_y, f.o, w, h);
    EXPECT_NEAR(w, f.erwartet_w, 0.01) << f.w << "x" << f.h << " @" << f.dpi_x;
    EXPECT_NEAR(h, f.erwartet_h, 0.01) << f.w << "x" << f.h << " @" << f.dpi_x;
  }
}

}  // namespace
