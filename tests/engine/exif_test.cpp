// EXIF orientation of JPEG photos, judged on the rendered page: all eight values in both byte
// orders, and the cases that must stay unturned without a word (no tag, invalid values, damage).
#include <gtest/gtest.h>

#include <libdeflate.h>

#include <cstdio>
#include <cstring>

#include "bilder.h"
#include "codec/exif.h"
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
  EXPECT_LE(test::max_abweichung(soll, test::mupdf_rendern_auf(s.pdf, 1, soll.breite, soll.hoehe)),
            4)
      << "mupdf";
  EXPECT_LE(
      test::mittlere_abweichung(soll, test::poppler_rendern_auf(s.pdf, 1, soll.breite, soll.hoehe)),
      5.0)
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
  // JFIF 100 dpi across, 200 dpi down: a photo keeps its shape, so both axes take the 100 dpi
  // across; the stored raster is 46.08 x 28.8 points, value 6 stands it on end: 28.8 wide, 46.08
  // high.
  test::JpegArt art;
  art.jfif_dpi = 100;
  art.app1 = test::exif_app1(test::exif_bauen(6));
  std::vector<uint8_t> jpeg = test::jpeg_bauen(test::muster(W, H), art);
  ASSERT_EQ(std::memcmp(&jpeg[6], "JFIF", 4), 0);
  jpeg[16] = 0;  // APP0 Ydensity, big-endian, after unit (13) and Xdensity (14, 15)
  jpeg[17] = 200;
  test::TempOrdner t;
  const Seite s = seite_von(t, jpeg);
  EXPECT_NEAR(s.w_pt, 28.8, 0.01);
  EXPECT_NEAR(s.h_pt, 46.08, 0.01);
  const Raster soll = test::aufrichten(test::jpeg_dekodieren(jpeg), 6);
  EXPECT_LE(
      test::mittlere_abweichung(soll, test::poppler_rendern_auf(s.pdf, 1, soll.breite, soll.hoehe)),
      5.0);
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
      {"orientation value 0", geaendert(18, {0, 0})},  // value field of the first entry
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

// --- EXIF as ImageMagick keeps it in PNG text chunks ---

// ImageMagick's raw profile text: "\n<type>\n<length, 8 wide>\n" and the bytes as hex, 36 a line.
std::string rohprofil(const std::vector<uint8_t>& block, const char* typ = "exif") {
  char kopf[64];
  std::snprintf(kopf, sizeof kopf, "\n%s\n%8zu\n", typ, block.size());
  std::string t = kopf;
  static const char hex[] = "0123456789abcdef";
  for (std::size_t i = 0; i < block.size(); ++i) {
    t += hex[block[i] >> 4];
    t += hex[block[i] & 15];
    if (i % 36 == 35 || i + 1 == block.size()) t += '\n';
  }
  return t;
}

std::vector<uint8_t> zlib(const std::string& s) {
  libdeflate_compressor* c = libdeflate_alloc_compressor(6);
  std::vector<uint8_t> z(libdeflate_zlib_compress_bound(c, s.size()));
  z.resize(libdeflate_zlib_compress(c, s.data(), s.size(), z.data(), z.size()));
  libdeflate_free_compressor(c);
  return z;
}

// `png` with a chunk of type `typ` and content `inhalt` put after IHDR, its CRC right.
std::vector<uint8_t> mit_block(std::vector<uint8_t> png, const char* typ,
                               const std::vector<uint8_t>& inhalt) {
  std::vector<uint8_t> b = {uint8_t(inhalt.size() >> 24), uint8_t(inhalt.size() >> 16),
                            uint8_t(inhalt.size() >> 8), uint8_t(inhalt.size())};
  b.insert(b.end(), typ, typ + 4);
  b.insert(b.end(), inhalt.begin(), inhalt.end());
  const uint32_t crc = libdeflate_crc32(0, b.data() + 4, inhalt.size() + 4);
  b.insert(b.end(), {uint8_t(crc >> 24), uint8_t(crc >> 16), uint8_t(crc >> 8), uint8_t(crc)});
  png.insert(png.begin() + 33, b.begin(), b.end());  // signature 8, IHDR 25
  return png;
}

std::vector<uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

std::vector<uint8_t> text_block(const char* schluessel, const std::vector<uint8_t>& rest) {
  std::vector<uint8_t> b = bytes(schluessel);
  b.push_back(0);
  b.insert(b.end(), rest.begin(), rest.end());
  return b;
}

TEST(exif_test, orientation_from_imagemagick_png_text_chunks_and_silence_on_damage) {
  const Raster m = test::muster(W, H);
  const std::vector<uint8_t> png = test::png_bauen(m);
  const std::vector<uint8_t> sechs = test::exif_bauen(6);
  const std::string profil = rohprofil(sechs);
  const std::string app1 = rohprofil(test::exif_app1(sechs), "APP1");
  std::vector<uint8_t> ztxt = {0};  // method 0
  for (uint8_t z : zlib(profil)) ztxt.push_back(z);
  std::vector<uint8_t> itxt_z = {1,   0, 'd',
                                 'e', 0, 0};  // compressed, zlib, language, no translation
  for (uint8_t z : zlib(profil)) itxt_z.push_back(z);
  std::vector<uint8_t> itxt = {0, 0, 0, 0};
  for (char c : profil) itxt.push_back(uint8_t(c));
  std::string kurz = profil;
  kurz.resize(kurz.size() - 12);  // fewer digits than the length states
  std::string unfug = profil;
  unfug[unfug.size() - 5] = 'x';
  std::vector<uint8_t> ztxt_kaputt = ztxt;
  ztxt_kaputt[5] ^= 0xFF;
  const struct {
    const char* name;
    const char* typ;
    std::vector<uint8_t> inhalt;
    bool gedreht;
  } faelle[] = {
      {"tEXt exif", "tEXt", text_block("Raw profile type exif", bytes(profil)), true},
      {"tEXt APP1 with Exif header", "tEXt", text_block("Raw profile type APP1", bytes(app1)),
       true},
      {"zTXt exif", "zTXt", text_block("Raw profile type exif", ztxt), true},
      {"iTXt compressed", "iTXt", text_block("Raw profile type exif", itxt_z), true},
      {"iTXt plain", "iTXt", text_block("Raw profile type exif", itxt), true},
      {"other keyword", "tEXt", text_block("Comment", bytes(profil)), false},
      {"cut hex", "tEXt", text_block("Raw profile type exif", bytes(kurz)), false},
      {"not hex", "tEXt", text_block("Raw profile type exif", bytes(unfug)), false},
      {"damaged zlib", "zTXt", text_block("Raw profile type exif", ztxt_kaputt), false},
      {"no length", "tEXt", text_block("Raw profile type exif", bytes("\nexif\n\n4d4d")), false},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    test::TempOrdner t;
    const test::Umwandlung u = test::umwandeln(t, mit_block(png, f.typ, f.inhalt), "foto.png");
    EXPECT_EQ(u.ausgabe, "") << "the orientation step says nothing";
    ASSERT_EQ(u.info.groessen.size(), 1u);
    EXPECT_NEAR(u.info.groessen[0].first, f.gedreht ? H : W, 0.01);
    EXPECT_NEAR(u.info.groessen[0].second, f.gedreht ? W : H, 0.01);
    const Raster soll = f.gedreht ? test::aufrichten(m, 6) : m;
    EXPECT_EQ(
        test::max_abweichung(soll, test::mupdf_rendern_auf(u.pdf, 1, soll.breite, soll.hoehe)), 0);
  }
  // An eXIf chunk goes before the text.
  test::PngArt art;
  art.exif = test::exif_bauen(3);
  test::TempOrdner t;
  const auto u = test::umwandeln(t,
                                 mit_block(test::png_bauen(m, art), "tEXt",
                                           text_block("Raw profile type exif", bytes(profil))),
                                 "beide.png");
  EXPECT_EQ(test::max_abweichung(test::aufrichten(m, 3), test::mupdf_rendern_auf(u.pdf, 1, W, H)),
            0);
}

}  // namespace
