// EXIF orientation of JPEG photos, judged on the rendered page: all eight values in both byte
// orders, and the cases that must stay unturned without a word (no tag, invalid values, damage).
#include <gtest/gtest.h>

#include <cstring>

#include "bilder.h"
#include "exif.h"
#include "paginor_engine.h"
#include "werkzeug.h"

namespace {

using test::Raster;

constexpr int W = 64, H = 40;  // stored raster; turned values 5..8 give a 40 x 64 page

struct Seite {
  std::string pdf;
  double w_pt = 0, h_pt = 0;
};

// Converts `jpeg` alone and reads the page size. Whatever the EXIF data, the orientation step
// says nothing: nothing may be printed.
Seite seite_von(const test::TempOrdner& t, const std::vector<uint8_t>& jpeg) {
  const test::Umwandlung u = test::umwandeln(t, jpeg, "foto.jpg");
  EXPECT_EQ(u.ausgabe, "") << "the orientation step says nothing";
  EXPECT_EQ(u.info.seiten, 1);
  Seite s;
  s.pdf = u.pdf;
  if (!u.info.groessen.empty()) {
    s.w_pt = u.info.groessen[0].first;
    s.h_pt = u.info.groessen[0].second;
  }
  return s;
}

// Both readers must show the stored raster turned as EXIF value `o` says. mupdf decodes with
// the same libjpeg, so within a few levels; poppler blends neighbouring pixels of DCT images at
// sharp edges, so by the mean (a wrong turn or mirror of this picture costs over 50).
void erwarte_aufgerichtet(const Seite& s, const std::vector<uint8_t>& jpeg, int o) {
  const Raster soll = test::aufrichten(test::jpeg_dekodieren(jpeg), o);
  EXPECT_LE(test::max_abweichung(soll, test::mupdf_rendern_auf(s.pdf, 1, soll.breite, soll.hoehe)), 4)
      << "mupdf";
  EXPECT_LE(test::mittlere_abweichung(soll, test::poppler_rendern_auf(s.pdf, 1, soll.breite, soll.hoehe)), 5.0)
      << "poppler";
}

TEST(exif_test, each_exif_value_gives_the_upright_page_in_both_byte_orders) {
  const Raster m = test::muster(W, H);
  const struct {
    int o;
    double w_pt, h_pt;
  } faelle[] = {
      {1, W, H}, {2, W, H}, {3, W, H}, {4, W, H}, {5, H, W}, {6, H, W}, {7, H, W}, {8, H, W},
  };
  for (const bool le : {true, false}) {
    for (const auto& f : faelle) {
      SCOPED_TRACE(std::string(le ? "II" : "MM") + " orientation " + std::to_string(f.o));
      test::JpegArt art;
      art.subsampling = false;
      art.app1 = test::exif_app1(test::exif_bauen(f.o, le));
      const std::vector<uint8_t> jpeg = test::jpeg_bauen(m, art);
      test::TempOrdner t;
      const Seite s = seite_von(t, jpeg);
      EXPECT_NEAR(s.w_pt, f.w_pt, 0.01);
      EXPECT_NEAR(s.h_pt, f.h_pt, 0.01);
      EXPECT_TRUE(test::bildstrom(s.pdf) == jpeg) << "turned by the page, never by re-encoding";
      erwarte_aufgerichtet(s, jpeg, f.o);
    }
  }
}

TEST(exif_test, resolution_belongs_to_the_stored_axes_and_turns_with_the_picture) {
  // JFIF 100 dpi across, 200 dpi down: the stored raster is 46.08 x 14.4 points; value 6 stands
  // it on end, so the page is 14.4 wide and 46.08 high.
  test::JpegArt art;
  art.jfif_dpi = 100;
  art.app1 = test::exif_app1(test::exif_bauen(6));
  std::vector<uint8_t> jpeg = test::jpeg_bauen(test::muster(W, H), art);
  ASSERT_EQ(std::memcmp(&jpeg[6], "JFIF", 4), 0);
  jpeg[16] = 0;  // APP0 Ydensity, big-endian, after unit (13) and Xdensity (14, 15)
  jpeg[17] = 200;
  test::TempOrdner t;
  const Seite s = seite_von(t, jpeg);
  EXPECT_NEAR(s.w_pt, 14.4, 0.01);
  EXPECT_NEAR(s.h_pt, 46.08, 0.01);
  // Pixels are not square here: only pdftoppm renders to a size of another aspect ratio.
  const Raster soll = test::aufrichten(test::jpeg_dekodieren(jpeg), 6);
  EXPECT_LE(test::mittlere_abweichung(soll, test::poppler_rendern_auf(s.pdf, 1, soll.breite, soll.hoehe)), 5.0);
}

TEST(exif_test, missing_invalid_or_damaged_exif_leaves_the_photo_unturned_silently) {
  const std::vector<uint8_t> sechs = test::exif_bauen(6);
  auto geaendert = [&](std::size_t stelle, std::vector<uint8_t> werte, std::size_t laenge = 0) {
    std::vector<uint8_t> b = sechs;
    std::copy(werte.begin(), werte.end(), b.begin() + stelle);
    if (laenge) b.resize(laenge);
    return test::exif_app1(b);
  };
  const std::string kein_tiff = "Exif\0\0this is no TIFF header at all";
  const struct {
    const char* name;
    std::vector<uint8_t> app1;  // empty: no APP1 at all
  } faelle[] = {
      {"no EXIF", {}},
      {"EXIF without an orientation tag", test::exif_app1(test::exif_bauen(0))},
      {"orientation value 0", geaendert(18, {0, 0})},   // value field of the first entry
      {"orientation value 9", geaendert(18, {9, 0})},
      {"orientation stored as text", geaendert(12, {2, 0})},  // type ASCII instead of SHORT
      {"IFD cut inside the orientation entry", geaendert(0, {}, 8 + 2 + 6)},
      {"IFD0 offset far beyond the block", geaendert(4, {0xF0, 0xFF, 0xFF, 0xFF})},
      {"IFD0 offset inside the header", geaendert(4, {2, 0, 0, 0})},
      {"not a TIFF structure", std::vector<uint8_t>(kein_tiff.begin(), kein_tiff.end())},
      {"only the Exif header", test::exif_app1({})},
  };
  const Raster m = test::muster(W, H);
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    test::JpegArt art;
    art.subsampling = false;
    art.app1 = f.app1;
    const std::vector<uint8_t> jpeg = test::jpeg_bauen(m, art);
    test::TempOrdner t;
    const Seite s = seite_von(t, jpeg);
    EXPECT_NEAR(s.w_pt, W, 0.01);
    EXPECT_NEAR(s.h_pt, H, 0.01);
    erwarte_aufgerichtet(s, jpeg, 1);
  }
}

TEST(exif_test, exif_reader_takes_orientation_and_resolution_from_both_block_forms) {
  // The bare TIFF form is what PNG eXIf and WebP EXIF chunks hold.
  std::vector<uint8_t> cm = test::exif_bauen(8, false, 100);
  // ResolutionUnit is the last IFD0 entry, before the next-IFD offset (4) and two rationals (16);
  // its big-endian value's low byte sits 9 bytes into the entry. 3 = centimetre.
  const std::size_t einheit = cm.size() - 16 - 4 - 12;
  ASSERT_EQ(cm[einheit], 0x01);
  ASSERT_EQ(cm[einheit + 1], 0x28);
  cm[einheit + 9] = 3;
  const struct {
    const char* name;
    std::vector<uint8_t> block;
    int o;
    double dpi;
  } faelle[] = {
      {"APP1, little-endian", test::exif_app1(test::exif_bauen(6, true, 300)), 6, 300},
      {"bare TIFF, big-endian", test::exif_bauen(3, false, 72), 3, 72},
      {"resolution in dots per cm", cm, 8, 254},
      {"too short to be anything", {'I', 'I', 42}, 1, 0},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    const paginor::ExifAngaben a = paginor::exif_lesen(f.block);
    EXPECT_EQ(a.orientierung, f.o);
    EXPECT_NEAR(a.dpi_x, f.dpi, 0.01);
    EXPECT_NEAR(a.dpi_y, f.dpi, 0.01);
  }
}

}  // namespace
