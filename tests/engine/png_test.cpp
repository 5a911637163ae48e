// PNG input, judged through to_pdf by qpdf, poppler and mupdf: every colour type and depth comes
// out as the exact 8-bit RGB it stores, 8-bit RGB keeps its IDAT bytes, grey and palette keep
// theirs as indices into an RGB table, and damage fails at load.
#include <gtest/gtest.h>
#include <libdeflate.h>
#include <spng.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>

#include "bilder.h"
#include "formats/formats.h"
#include "lesen.h"
#include "paginor_engine.h"
#include "werkzeug.h"

namespace {

namespace fs = std::filesystem;

uint32_t be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}

// The IDAT payloads of a PNG, concatenated.
std::vector<uint8_t> idat(const std::vector<uint8_t>& png) {
  std::vector<uint8_t> v;
  for (std::size_t p = 8; p + 12 <= png.size();) {
    const uint32_t n = be32(&png[p]);
    if (std::memcmp(&png[p + 4], "IDAT", 4) == 0) v.insert(v.end(), &png[p + 8], &png[p + 8 + n]);
    p += 12 + n;
  }
  return v;
}

// Offset of the first chunk of `typ`.
std::size_t block(const std::vector<uint8_t>& png, const char* typ) {
  for (std::size_t p = 8; p + 12 <= png.size(); p += 12 + be32(&png[p]))
    if (std::memcmp(&png[p + 4], typ, 4) == 0) return p;
  throw std::runtime_error(std::string("kein Block ") + typ);
}

void crc_neu(std::vector<uint8_t>& png, std::size_t p) {
  const uint32_t n = be32(&png[p]);
  const uint32_t c = libdeflate_crc32(0, &png[p + 4], n + 4);
  for (int i = 0; i < 4; ++i) png[p + 8 + n + i] = static_cast<uint8_t>(c >> (24 - 8 * i));
}

// One fixture: the packed PNG rows and the RGB a faithful reader must show.
struct Vorlage {
  std::vector<uint8_t> pixel;
  test::Raster erwartet;
};

uint8_t runde16(uint16_t v) { return static_cast<uint8_t>(std::lround(v * 255.0 / 65535.0)); }

// Builds rows for colour type `typ` at `tiefe` from the test picture. Samples below 8 bit come
// from the top bits; 16-bit samples get a low byte of their own so that rounding shows; the
// right third is fully transparent, with its colours kept.
Vorlage vorlage(int typ, int tiefe, int w, int h, std::vector<uint8_t>* palette) {
  const test::Raster r = test::muster(w, h);
  Vorlage v;
  v.erwartet.breite = w;
  v.erwartet.hoehe = h;
  v.erwartet.rgb.resize(std::size_t(w) * h * 3);
  const int kanaele = typ == 0 || typ == 3 ? 1 : typ == 4 ? 2 : typ == 2 ? 3 : 4;
  const std::size_t zeile = (std::size_t(w) * kanaele * tiefe + 7) / 8;
  v.pixel.assign(zeile * h, 0);
  std::vector<uint8_t> ohne_palette;
  if (palette == nullptr) palette = &ohne_palette;
  if (typ == 3) {
    palette->clear();
    for (int i = 0; i < (1 << tiefe); ++i) {
      palette->push_back(static_cast<uint8_t>(i * 37));
      palette->push_back(static_cast<uint8_t>(255 - i * 11));
      palette->push_back(static_cast<uint8_t>(i * 89 + 40));
    }
  }
  for (int y = 0; y < h; ++y) {
    uint8_t* z = &v.pixel[zeile * y];
    std::size_t bit = 0;
    auto schreibe = [&](unsigned wert) {
      if (tiefe == 16) {
        z[bit / 8] = static_cast<uint8_t>(wert >> 8);
        z[bit / 8 + 1] = static_cast<uint8_t>(wert);
      } else if (tiefe == 8) {
        z[bit / 8] = static_cast<uint8_t>(wert);
      } else {
        z[bit / 8] |= static_cast<uint8_t>(wert << (8 - tiefe - bit % 8));
      }
      bit += tiefe;
    };
    for (int x = 0; x < w; ++x) {
      const uint8_t* q = r.px(x, y);
      uint8_t* e = &v.erwartet.rgb[(std::size_t(y) * w + x) * 3];
      const unsigned alpha = x * 3 >= w * 2 ? 0 : 255;
      auto probe = [&](uint8_t c, uint8_t tief) -> std::pair<unsigned, uint8_t> {
        if (tiefe == 16) {
          const unsigned s = c * 256u + tief;
          return {s, runde16(static_cast<uint16_t>(s))};
        }
        const unsigned s = c >> (8 - tiefe);
        return {s, static_cast<uint8_t>(s * 255 / ((1u << tiefe) - 1))};
      };
      if (typ == 3) {
        const unsigned i = q[0] >> (8 - tiefe);
        schreibe(i);
        std::memcpy(e, &(*palette)[i * 3], 3);
        continue;
      }
      if (typ == 0 || typ == 4) {
        const auto [s, g] = probe(q[0], q[1]);
        schreibe(s);
        e[0] = e[1] = e[2] = g;
      } else {
        for (int c = 0; c < 3; ++c) {
          const auto [s, g] = probe(q[c], static_cast<uint8_t>(q[(c + 1) % 3] ^ 0x5A));
          schreibe(s);
          e[c] = g;
        }
      }
      if (typ == 4 || typ == 6) schreibe(tiefe == 16 ? alpha * 257 : alpha);
    }
  }
  return v;
}

// How pdfimages lists the stored image: palette PNGs without interlacing keep their rows as
// indices into an RGB lookup table ("index", 1 component of the source's depth), grey ones as
// DeviceGray of their depth ("gray"), whose scaling is the grey ramp's; the readers still show
// the exact 8-bit RGB. Everything else is 8-bit RGB.
struct Ablage {
  std::string farbe = "rgb";
  int komponenten = 3, bpc = 8;
};

Ablage ablage_fuer(int typ, int tiefe, bool interlace) {
  if (typ == 0 && tiefe <= 8 && !interlace) return {"gray", 1, tiefe};
  if (typ == 3 && tiefe <= 8 && !interlace) return {"index", 1, tiefe};
  if (typ == 4 && tiefe == 8 && !interlace) return {"gray", 1, 8};  // the grey rows, alpha out
  return {};
}

void wie_erwartet(const test::Umwandlung& e, const test::Raster& soll, const std::string& fall,
                  const Ablage& a = {}) {
  ASSERT_EQ(e.bilder.size(), 1u) << fall;
  EXPECT_EQ(e.bilder[0].farbe, a.farbe) << fall;
  EXPECT_EQ(e.bilder[0].komponenten, a.komponenten) << fall;
  EXPECT_EQ(e.bilder[0].bpc, a.bpc) << fall;
  EXPECT_EQ(
      test::max_abweichung(test::poppler_rendern_auf(e.pdf, 1, soll.breite, soll.hoehe), soll), 0)
      << fall << " (poppler)";
  EXPECT_EQ(test::max_abweichung(test::mupdf_rendern_auf(e.pdf, 1, soll.breite, soll.hoehe), soll),
            0)
      << fall << " (mupdf)";
}

TEST(png_test, every_colour_type_and_depth_renders_as_its_stored_rgb_without_alpha) {
  const struct {
    int typ, tiefe;
    bool interlace;
  } faelle[] = {
      {0, 1, false}, {0, 2, false},  {0, 4, false},  {0, 8, false}, {0, 16, false},
      {2, 8, false}, {2, 16, false}, {3, 1, false},  {3, 2, false}, {3, 4, false},
      {3, 8, false}, {4, 8, false},  {4, 16, false}, {6, 8, false}, {6, 16, false},
      {0, 8, true},  {0, 16, true},  {2, 8, true},   {3, 4, true},  {6, 16, true},
  };
  constexpr int w = 37,
                h = 23;  // odd, so that packed rows end mid-byte and Adam7 passes are ragged
  for (const auto& f : faelle) {
    const std::string fall = "Farbtyp " + std::to_string(f.typ) + ", " + std::to_string(f.tiefe) +
                             " Bit" + (f.interlace ? ", interlaced" : "");
    test::PngArt art;
    art.farbtyp = f.typ;
    art.bittiefe = f.tiefe;
    art.interlace = f.interlace;
    const Vorlage v = vorlage(f.typ, f.tiefe, w, h, &art.palette);
    test::TempOrdner t;
    const std::vector<uint8_t> png = test::png_bauen(w, h, v.pixel, art);
    const auto e = test::umwandeln(t, png, "bild.png");
    ASSERT_EQ(e.info.seiten, 1) << fall;
    EXPECT_NEAR(e.info.groessen[0].first, w, 0.01) << fall;
    EXPECT_NEAR(e.info.groessen[0].second, h, 0.01) << fall;
    const Ablage a = ablage_fuer(f.typ, f.tiefe, f.interlace);
    wie_erwartet(e, v.erwartet, fall, a);
    // The IDAT data passes through, except 1-bit rows that CCITT G4 holds in fewer bytes.
    if (a.farbe != "rgb" && f.typ != 4) {
      if (e.bilder[0].enc == "ccitt") {
        EXPECT_EQ(f.tiefe, 1) << fall;
        EXPECT_LT(test::bildstrom(e.pdf).size(), idat(png).size()) << fall;
      } else {
        EXPECT_EQ(test::bildstrom(e.pdf), idat(png)) << fall;
      }
    }
  }
}

TEST(png_test, transparent_pixels_keep_their_colour_and_16_bit_grey_is_rounded_not_clipped) {
  // One row: fully transparent red, then 16-bit grey samples whose low byte decides the rounding.
  {
    test::PngArt art;
    art.farbtyp = 6;
    const std::vector<uint8_t> px = {200, 10, 20, 0, 0, 0, 0, 0};
    test::TempOrdner t;
    const auto e = test::umwandeln(t, test::png_bauen(2, 1, px, art), "bild.png");
    const test::Raster r = test::mupdf_rendern_auf(e.pdf, 1, 2, 1);
    EXPECT_EQ(std::vector<uint8_t>(r.rgb.begin(), r.rgb.end()),
              (std::vector<uint8_t>{200, 10, 20, 0, 0, 0}));
  }
  {
    test::PngArt art;
    art.farbtyp = 0;
    art.bittiefe = 16;
    // 0x12FF rounds up to 19 (dropping the low byte gives 18); 0x8000 is mid-grey, not white.
    const std::vector<uint8_t> px = {0x12, 0xFF, 0x80, 0x00, 0xFF, 0xFF, 0x00, 0x7F};
    test::TempOrdner t;
    const auto e = test::umwandeln(t, test::png_bauen(4, 1, px, art), "bild.png");
    const test::Raster r = test::mupdf_rendern_auf(e.pdf, 1, 4, 1);
    EXPECT_EQ(std::vector<uint8_t>(r.rgb.begin(), r.rgb.end()),
              (std::vector<uint8_t>{19, 19, 19, 128, 128, 128, 255, 255, 255, 0, 0, 0}));
  }
}

TEST(png_test, eight_bit_rgb_keeps_its_idat_bytes_unchanged) {
  const test::Raster r = test::muster(300, 200);
  const std::vector<uint8_t> png = test::png_bauen(r);
  test::TempOrdner t;
  const auto e = test::umwandeln(t, png, "bild.png");
  ASSERT_EQ(e.bilder.size(), 1u);
  EXPECT_EQ(e.bilder[0].enc, "image");
  EXPECT_EQ(test::bildstrom(e.pdf), idat(png));
  wie_erwartet(e, r, "RGB 8 Bit");
}

TEST(png_test, exif_orientation_resolution_and_rgb_profile_reach_the_page) {
  const test::Raster r = test::muster(60, 30);
  test::TempOrdner t;
  {  // eXIf orientation 6: a portrait page showing the picture turned clockwise, in both paths
    for (int typ : {2, 6}) {
      test::PngArt art;
      art.exif = test::exif_bauen(6);
      art.farbtyp = typ;
      const Vorlage v = vorlage(typ, 8, 60, 30, &art.palette);
      const auto e = test::umwandeln(t, test::png_bauen(60, 30, v.pixel, art), "bild.png");
      EXPECT_NEAR(e.info.groessen[0].first, 30, 0.01);
      EXPECT_NEAR(e.info.groessen[0].second, 60, 0.01);
      const test::Raster soll = test::aufrichten(v.erwartet, 6);
      EXPECT_EQ(test::max_abweichung(test::mupdf_rendern_auf(e.pdf, 1, 30, 60), soll), 0) << typ;
      EXPECT_EQ(test::max_abweichung(test::poppler_rendern_auf(e.pdf, 1, 30, 60), soll), 0) << typ;
    }
  }
  {  // pHYs 300 dpi: 60 x 30 pixels are 14.4 x 7.2 points
    test::PngArt art;
    art.dpi = 300;
    const auto e = test::umwandeln(t, test::png_bauen(r, art), "bild.png");
    EXPECT_NEAR(e.info.groessen[0].first, 14.4, 0.01);
    EXPECT_NEAR(e.info.groessen[0].second, 7.2, 0.01);
    wie_erwartet(e, r, "pHYs");
  }
  {  // pHYs wins over the resolution in eXIf
    test::PngArt art;
    art.dpi = 300;
    art.exif = test::exif_bauen(1, true, 150);
    const auto e = test::umwandeln(t, test::png_bauen(r, art), "bild.png");
    EXPECT_NEAR(e.info.groessen[0].first, 14.4, 0.01);
  }
  {  // iCCP travels with colour, in both the pass-through and the decode path
    for (int typ : {2, 6}) {
      test::PngArt art;
      art.icc = test::icc_rgb();
      art.farbtyp = typ;
      const Vorlage v = vorlage(typ, 8, 60, 30, &art.palette);
      const auto e = test::umwandeln(t, test::png_bauen(60, 30, v.pixel, art), "bild.png");
      ASSERT_EQ(e.bilder.size(), 1u);
      EXPECT_EQ(e.bilder[0].farbe, "icc") << typ;
    }
  }
  {  // a profile no reader can convert with (no tags) is left out, the picture kept
    test::PngArt art;
    art.icc = test::icc_rgb_ohne_tags();
    const Vorlage v = vorlage(2, 8, 60, 30, nullptr);
    const auto e = test::umwandeln(t, test::png_bauen(60, 30, v.pixel, art), "bild.png");
    ASSERT_EQ(e.bilder.size(), 1u);
    EXPECT_EQ(e.bilder[0].farbe, "rgb");
  }
  {  // an RGB profile on grey data doesn't fit it: the grey rows pass through without one
    test::PngArt art;
    art.icc = test::icc_rgb();
    art.farbtyp = 0;
    const Vorlage v = vorlage(0, 8, 60, 30, nullptr);
    const auto e = test::umwandeln(t, test::png_bauen(60, 30, v.pixel, art), "bild.png");
    wie_erwartet(e, v.erwartet, "grau mit RGB-Profil", {"gray", 1, 8});
  }
  {  // a palette with a profile is decoded, so that the profile stays with its colours
    test::PngArt art;
    art.icc = test::icc_rgb();
    art.farbtyp = 3;
    const Vorlage v = vorlage(3, 8, 60, 30, &art.palette);
    const auto e = test::umwandeln(t, test::png_bauen(60, 30, v.pixel, art), "bild.png");
    ASSERT_EQ(e.bilder.size(), 1u);
    EXPECT_EQ(e.bilder[0].farbe, "icc");
  }
}

// libpng drops an ancillary chunk whose CRC fails and shows the picture; so do we, for the profile
// we would otherwise carry (the page then is what the file shows without one), on the
// pass-through, the palette and the decode path alike.
TEST(png_test, an_iccp_chunk_with_a_bad_crc_is_dropped_and_the_picture_kept) {
  test::TempOrdner t;
  for (int typ : {2, 3, 6}) {
    SCOPED_TRACE(typ);
    test::PngArt art;
    art.icc = test::icc_rgb();
    art.farbtyp = typ;
    const Vorlage v = vorlage(typ, 8, 60, 30, &art.palette);
    std::vector<uint8_t> png = test::png_bauen(60, 30, v.pixel, art);
    const std::size_t p = block(png, "iCCP");
    png[p + 8 + be32(&png[p]) / 2] ^= 0x20;  // inside the compressed profile; the CRC now fails
    const auto e = test::umwandeln(t, png, "bild.png");
    wie_erwartet(e, v.erwartet, "iCCP beschaedigt", ablage_fuer(typ, 8, false));
  }
}

TEST(png_test, a_palette_index_beyond_the_palette_shows_black) {
  // Three entries for 4-bit indices: 3 and 15 name no entry.
  test::PngArt art;
  art.farbtyp = 3;
  art.bittiefe = 4;
  art.palette = {200, 10, 20, 0, 255, 0, 7, 8, 9};
  const std::vector<uint8_t> px = {0x01, 0x23, 0xF0};  // 0 1 2 3 15 0 (the last half byte pads)
  test::TempOrdner t;
  const auto e = test::umwandeln(t, test::png_bauen(5, 1, px, art), "bild.png");
  test::Raster soll;
  soll.breite = 5;
  soll.hoehe = 1;
  soll.rgb = {200, 10, 20, 0, 255, 0, 7, 8, 9, 0, 0, 0, 0, 0, 0};
  wie_erwartet(e, soll, "Index ausserhalb", {"index", 1, 4});
}

TEST(png_test, pages_with_the_same_lookup_table_share_one_and_all_render_exactly) {
  // Two palette pages with the same palette and a grey page between them: the palette pages
  // point at the same table object, the grey one is DeviceGray and needs none.
  test::TempOrdner t;
  std::vector<std::string> quellen;
  std::vector<test::Raster> soll;
  for (int typ : {3, 0, 3}) {
    test::PngArt art;
    art.farbtyp = typ;
    const Vorlage v = vorlage(typ, 8, 30, 20, &art.palette);
    quellen.push_back(t / ("s" + std::to_string(quellen.size()) + ".png"));
    test::schreiben(quellen.back(), test::png_bauen(30, 20, v.pixel, art));
    soll.push_back(v.erwartet);
  }
  const std::string pdf = t / "alle.pdf";
  paginor::to_pdf(quellen, pdf);
  EXPECT_TRUE(test::qpdf_ok(pdf));
  const std::vector<uint8_t> b = test::lesen(pdf);
  const std::string text(b.begin(), b.end());
  std::vector<std::string> tabellen;
  const std::string marke = "/Indexed /DeviceRGB 255 ";
  for (std::size_t p = text.find(marke); p != std::string::npos; p = text.find(marke, p + 1))
    tabellen.push_back(text.substr(p + marke.size(), text.find(']', p) - p - marke.size()));
  ASSERT_EQ(tabellen.size(), 2u);
  for (const std::string& x : tabellen) EXPECT_EQ(x.substr(x.size() - 4), " 0 R") << x;
  EXPECT_EQ(tabellen[0], tabellen[1]);
  const auto bilder = test::pdfimages(pdf);
  ASSERT_EQ(bilder.size(), 3u);
  EXPECT_EQ(bilder[1].farbe, "gray");
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(test::max_abweichung(test::mupdf_rendern_auf(pdf, i + 1, 30, 20), soll[i]), 0) << i;
    EXPECT_EQ(test::max_abweichung(test::poppler_rendern_auf(pdf, i + 1, 30, 20), soll[i]), 0) << i;
  }
}

// Inserts a chunk right after IHDR.
std::vector<uint8_t> mit_block(std::vector<uint8_t> png, const char* typ,
                               const std::vector<uint8_t>& d) {
  std::vector<uint8_t> c;
  for (int i = 0; i < 4; ++i) c.push_back(static_cast<uint8_t>(d.size() >> (24 - 8 * i)));
  c.insert(c.end(), typ, typ + 4);
  c.insert(c.end(), d.begin(), d.end());
  c.resize(c.size() + 4);
  png.insert(png.begin() + 33, c.begin(), c.end());
  crc_neu(png, 33);
  return png;
}

TEST(png_test, a_damaged_exif_block_is_ignored_and_the_picture_loads_unturned) {
  for (int typ : {2, 6}) {
    const Vorlage v = vorlage(typ, 8, 20, 10, nullptr);
    test::PngArt art;
    art.farbtyp = typ;
    for (const std::vector<uint8_t>& exif :
         {std::vector<uint8_t>{'M', 'M', 0, '*', 0xFF, 0xFF, 0xFF, 0xFF},
          std::vector<uint8_t>{1, 2, 3}}) {
      test::TempOrdner t;
      const auto e = test::umwandeln(
          t, mit_block(test::png_bauen(20, 10, v.pixel, art), "eXIf", exif), "bild.png");
      EXPECT_NEAR(e.info.groessen[0].first, 20, 0.01) << typ;
      wie_erwartet(e, v.erwartet, "eXIf kaputt");
    }
  }
}

TEST(png_test, a_damaged_colour_profile_is_dropped_and_the_picture_loads) {
  for (int typ : {2, 6}) {
    const Vorlage v = vorlage(typ, 8, 20, 10, nullptr);
    test::PngArt art;
    art.farbtyp = typ;
    test::TempOrdner t;
    const auto e = test::umwandeln(t,
                                   mit_block(test::png_bauen(20, 10, v.pixel, art), "iCCP",
                                             {'x', 0, 0, 0x78, 0x9C, 1, 2, 3, 4, 5}),
                                   "bild.png");
    ASSERT_EQ(e.bilder.size(), 1u);
    EXPECT_EQ(e.bilder[0].farbe, "rgb") << typ;
    wie_erwartet(e, v.erwartet, "iCCP kaputt");
  }
}

TEST(png_test, damaged_files_fail_at_load_with_a_message_and_nothing_is_written) {
  const std::vector<uint8_t> gut = test::png_bauen(test::muster(40, 30));
  const struct {
    const char* fall;
    std::function<void(std::vector<uint8_t>&)> schaden;
    const char* meldung;
  } faelle[] = {
      {"cut in the middle", [](auto& b) { b.resize(b.size() / 2); }, "abgeschnitten"},
      {"IEND missing", [](auto& b) { b.erase(b.end() - 12, b.end()); },
       "abgeschnitten (IEND fehlt)"},
      {"bad CRC", [](auto& b) { b[block(b, "IDAT") + 20] ^= 0x01; },
       "Pruefsumme CRC des Blocks IDAT"},
      {"bad IHDR CRC", [](auto& b) { b[29] ^= 0xFF; }, "Pruefsumme CRC des Blocks IHDR"},
      {"signature in text mode", [](auto& b) { b[4] = 0x0A; }, "PNG-Signatur ist beschaedigt"},
      {"signature without high bit", [](auto& b) { b[0] = 0x09; }, "PNG-Signatur ist beschaedigt"},
      {"damaged IDAT, CRC fixed",
       [](auto& b) {
         const std::size_t p = block(b, "IDAT");
         for (std::size_t i = p + 20; i < p + 40; ++i) b[i] ^= 0x55;
         crc_neu(b, p);
       },
       "PNG-Bilddaten beschaedigt"},
      {"IDAT stream short, CRC fixed",
       [](auto& b) {
         const std::size_t p = block(b, "IDAT");
         const uint32_t n = be32(&b[p]);
         const uint32_t neu = n / 2;
         b.erase(b.begin() + static_cast<long>(p + 8 + neu),
                 b.begin() + static_cast<long>(p + 8 + n));
         for (int i = 0; i < 4; ++i) b[p + i] = static_cast<uint8_t>(neu >> (24 - 8 * i));
         crc_neu(b, p);
       },
       "PNG-Bilddaten beschaedigt"},
      {"huge picture, tiny IDAT",
       [](auto& b) {
         b[16] = 0x00;
         b[17] = 0x00;
         b[18] = 0x3A;
         b[19] = 0x98;  // 15000 x 15000
         b[20] = 0x00;
         b[21] = 0x00;
         b[22] = 0x3A;
         b[23] = 0x98;
         crc_neu(b, 8);
       },
       "abgeschnitten (zu wenig Bilddaten fuer 15000 x 15000 Pixel)"},
      {"too large",
       [](auto& b) {
         b[16] = 0x00;
         b[17] = 0x01;
         b[18] = 0x00;
         b[19] = 0x00;  // 65536 x 65536
         b[20] = 0x00;
         b[21] = 0x01;
         b[22] = 0x00;
         b[23] = 0x00;
         crc_neu(b, 8);
       },
       "zu gross"},
  };
  for (const auto& f : faelle) {
    std::vector<uint8_t> b = gut;
    f.schaden(b);
    test::TempOrdner t;
    const std::string quelle = t / "kaputt.png";
    const std::string ziel = t / "kaputt.pdf";
    test::schreiben(quelle, b);
    const std::string m = test::fehlermeldung({quelle}, ziel);
    EXPECT_EQ(m.rfind(quelle + ": ", 0), 0u) << f.fall << ": " << (m.empty() ? "no failure" : m);
    EXPECT_NE(m.find(f.meldung), std::string::npos) << f.fall << ": " << m;
    EXPECT_FALSE(fs::exists(ziel)) << f.fall;
  }
}

// --- filtered rows by hand ------------------------------------------------------------------

int paeth(int a, int b, int c) {
  const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

void chunk(std::vector<uint8_t>& png, const char* typ, const uint8_t* daten, std::size_t n) {
  for (int i = 0; i < 4; ++i) png.push_back(static_cast<uint8_t>(n >> (24 - 8 * i)));
  const std::size_t anfang = png.size();
  png.insert(png.end(), typ, typ + 4);
  png.insert(png.end(), daten, daten + n);
  const uint32_t c = libdeflate_crc32(0, &png[anfang], n + 4);
  for (int i = 0; i < 4; ++i) png.push_back(static_cast<uint8_t>(c >> (24 - 8 * i)));
}

// A PNG of colour type `typ` (0, 2, 4 or 6) and depth `tiefe` (8 or 16) whose row y is filtered
// with type (y + versatz) % 5 (PNG 9.2), the zlib stream cut into IDAT chunks of `stueck` bytes.
// `roh` holds the unfiltered samples (16-bit ones big-endian). `nachher` may damage the stream
// before it is cut.
std::vector<uint8_t> png_gefiltert_tief(int w, int h, int typ, int tiefe,
                                        const std::vector<uint8_t>& roh, std::size_t stueck,
                                        const std::function<void(std::vector<uint8_t>&)>& nachher,
                                        int versatz = 0) {
  const int kanaele = typ == 0 ? 1 : typ == 4 ? 2 : typ == 2 ? 3 : 4;
  const int bpp = kanaele * tiefe / 8;
  const std::size_t n = std::size_t(w) * bpp;
  std::vector<uint8_t> zeilen;
  zeilen.reserve((n + 1) * h);
  for (int y = 0; y < h; ++y) {
    const uint8_t* z = &roh[n * y];
    const uint8_t* o = y ? z - n : nullptr;
    const int f = (y + versatz) % 5;
    zeilen.push_back(static_cast<uint8_t>(f));
    for (std::size_t i = 0; i < n; ++i) {
      const int a = i >= std::size_t(bpp) ? z[i - bpp] : 0, b = o ? o[i] : 0,
                c = o && i >= std::size_t(bpp) ? o[i - bpp] : 0;
      const int vorher[5] = {0, a, b, (a + b) / 2, paeth(a, b, c)};
      zeilen.push_back(static_cast<uint8_t>(z[i] - vorher[f]));
    }
  }
  std::vector<uint8_t> z(libdeflate_zlib_compress_bound(nullptr, zeilen.size()));
  libdeflate_compressor* c = libdeflate_alloc_compressor(1);
  z.resize(libdeflate_zlib_compress(c, zeilen.data(), zeilen.size(), z.data(), z.size()));
  libdeflate_free_compressor(c);
  if (nachher) nachher(z);
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  const uint8_t ihdr[13] = {uint8_t(w >> 24),
                            uint8_t(w >> 16),
                            uint8_t(w >> 8),
                            uint8_t(w),
                            uint8_t(h >> 24),
                            uint8_t(h >> 16),
                            uint8_t(h >> 8),
                            uint8_t(h),
                            uint8_t(tiefe),
                            uint8_t(typ),
                            0,
                            0,
                            0};
  chunk(png, "IHDR", ihdr, 13);
  for (std::size_t p = 0; p < z.size(); p += stueck)
    chunk(png, "IDAT", z.data() + p, std::min(stueck, z.size() - p));
  chunk(png, "IEND", nullptr, 0);
  return png;
}

// The same for 8-bit RGBA (typ 6) and grey+alpha (4).
std::vector<uint8_t> png_gefiltert(int w, int h, int typ, const std::vector<uint8_t>& roh,
                                   std::size_t stueck = 1u << 16,
                                   const std::function<void(std::vector<uint8_t>&)>& nachher = {}) {
  return png_gefiltert_tief(w, h, typ, 8, roh, stueck, nachher);
}

// Samples that make every filter type matter: ramps, hard edges and noise; alpha varies freely
// (it never reaches the page).
std::vector<uint8_t> roh_muster(int w, int h, int typ, test::Raster& erwartet,
                                bool rauschen = true) {
  const int bpp = typ == 6 ? 4 : 2;
  std::vector<uint8_t> roh(std::size_t(w) * h * bpp);
  erwartet.breite = w;
  erwartet.hoehe = h;
  erwartet.rgb.assign(std::size_t(w) * h * 3, 0);
  uint32_t zufall = 12345;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &roh[(std::size_t(y) * w + x) * bpp];
      uint8_t* e = &erwartet.rgb[(std::size_t(y) * w + x) * 3];
      for (int k = 0; k < bpp; ++k) {
        zufall = zufall * 1103515245u + 12345u;
        const int art = (x / 13 + y / 7 + k) % (rauschen ? 3 : 2);
        p[k] = static_cast<uint8_t>(art == 0   ? x * (3 + k) + y
                                    : art == 1 ? ((x ^ y) & 8 ? 255 : 0)
                                               : zufall >> 24);
      }
      if (typ == 6)
        std::memcpy(e, p, 3);
      else
        e[0] = e[1] = e[2] = p[0];
    }
  return roh;
}

TEST(png_test, rgba_and_grey_alpha_rows_keep_every_filter_type_with_the_alpha_taken_out) {
  for (const int typ : {6, 4})
    for (const int w : {1, 2, 5, 64})
      for (const bool rauschen : {true, false}) {
        const int h = 11;
        const std::string fall = "Farbtyp " + std::to_string(typ) + ", Breite " +
                                 std::to_string(w) + (rauschen ? "" : ", ohne Rauschen");
        test::Raster soll;
        const std::vector<uint8_t> roh = roh_muster(w, h, typ, soll, rauschen);
        test::TempOrdner t;
        // small IDAT chunks: the stream is split in the middle of rows
        const auto e = test::umwandeln(t, png_gefiltert(w, h, typ, roh, 7), "bild.png");
        wie_erwartet(e, soll, fall, typ == 6 ? Ablage{} : Ablage{"gray", 1, 8});
      }
}

TEST(png_test, a_large_rgba_picture_is_taken_a_few_rows_at_a_time_and_renders_exactly) {
  // Many buffers of rows: rows and IDAT chunks split across the pieces the rows are inflated in.
  const int w = 4097, h = 4100;
  test::Raster soll;
  const std::vector<uint8_t> roh = roh_muster(w, h, 6, soll);
  test::TempOrdner t;
  const auto e = test::umwandeln(t, png_gefiltert(w, h, 6, roh), "bild.png");
  ASSERT_EQ(e.bilder.size(), 1u);
  EXPECT_EQ(e.bilder[0].farbe, "rgb");
  EXPECT_EQ(test::max_abweichung(test::mupdf_rendern_auf(e.pdf, 1, w, h), soll), 0);
}

TEST(png_test, damaged_rgba_rows_fail_at_load_in_small_and_large_pictures) {
  const struct {
    const char* fall;
    std::function<void(std::vector<uint8_t>&)> schaden;
    const char* meldung;
  } faelle[] = {
      {"Adler-32 wrong", [](auto& z) { z.back() ^= 0x01; }, "PNG-Bilddaten beschaedigt"},
      {"stream short", [](auto& z) { z.resize(z.size() * 2 / 3); }, "PNG-Bilddaten beschaedigt"},
  };
  // Small pictures are inflated whole when they compress well (no noise), else in pieces, as
  // large ones always are.
  const struct {
    int w, h;
    bool rauschen;
  } bilder[] = {{40, 30, true}, {400, 300, false}, {4097, 4100, true}};
  for (const auto& g : bilder)
    for (const auto& f : faelle) {
      const std::string fall = std::string(f.fall) + ", " + std::to_string(g.w) + " Pixel breit" +
                               (g.rauschen ? "" : ", ohne Rauschen");
      test::Raster soll;
      const std::vector<uint8_t> roh = roh_muster(g.w, g.h, 6, soll, g.rauschen);
      test::TempOrdner t;
      const std::string quelle = t / "kaputt.png";
      const std::string ziel = t / "kaputt.pdf";
      test::schreiben(quelle, png_gefiltert(g.w, g.h, 6, roh, 1u << 16, f.schaden));
      const std::string m = test::fehlermeldung({quelle}, ziel);
      EXPECT_EQ(m.rfind(quelle + ": ", 0), 0u) << fall << ": " << (m.empty() ? "no failure" : m);
      EXPECT_NE(m.find(f.meldung), std::string::npos) << fall << ": " << m;
      EXPECT_FALSE(fs::exists(ziel)) << fall;
    }
}

// libspng's decode of the whole file (below).
test::Raster spng_referenz(const std::vector<uint8_t>& png);

// `png` with its zlib stream changed by `strom` and put back as IDAT chunks of at most `stueck`
// bytes, an empty IDAT chunk first when `leer_zuerst`: the chunks before and after stay.
std::vector<uint8_t> idat_neu(const std::vector<uint8_t>& png, bool leer_zuerst,
                              const std::function<void(std::vector<uint8_t>&)>& strom = {},
                              std::size_t stueck = 1u << 16) {
  std::vector<uint8_t> z = idat(png);
  if (strom) strom(z);
  std::vector<uint8_t> aus(png.begin(), png.begin() + 8);
  bool idat_geschrieben = false;
  for (std::size_t p = 8; p + 12 <= png.size(); p += 12 + be32(&png[p])) {
    if (std::memcmp(&png[p + 4], "IDAT", 4) == 0) {
      if (idat_geschrieben) continue;
      idat_geschrieben = true;
      if (leer_zuerst) chunk(aus, "IDAT", nullptr, 0);
      for (std::size_t i = 0; i < z.size(); i += stueck)
        chunk(aus, "IDAT", z.data() + i, std::min(stueck, z.size() - i));
      continue;
    }
    aus.insert(aus.end(), png.begin() + static_cast<long>(p),
               png.begin() + static_cast<long>(p + 12 + be32(&png[p])));
  }
  return aus;
}

// The pass-through kinds (RGB, grey, palette), the rows without alpha and libspng's decode
// (16 bit, interlaced) each read the IDAT stream their own way; every one must take an empty
// IDAT chunk as no bytes (PNG 5.6 allows zero-length IDAT chunks) and a stream that ends before
// its Adler-32 as cut off, as libspng and libpng do.
TEST(png_test, an_empty_first_idat_chunk_loads_and_a_stream_without_its_adler32_fails) {
  const struct {
    int typ, tiefe;
    bool interlace;
  } faelle[] = {
      {2, 8, false}, {0, 8, false}, {0, 1, false},  {3, 4, false},
      {6, 8, false}, {4, 8, false}, {2, 16, false}, {2, 8, true},
  };
  constexpr int w = 37, h = 23;
  for (const auto& f : faelle) {
    const std::string fall = "Farbtyp " + std::to_string(f.typ) + ", " + std::to_string(f.tiefe) +
                             " Bit" + (f.interlace ? ", interlaced" : "");
    test::PngArt art;
    art.farbtyp = f.typ;
    art.bittiefe = f.tiefe;
    art.interlace = f.interlace;
    const Vorlage v = vorlage(f.typ, f.tiefe, w, h, &art.palette);
    const std::vector<uint8_t> png = test::png_bauen(w, h, v.pixel, art);
    {
      test::TempOrdner t;
      const std::vector<uint8_t> leer = idat_neu(png, true);
      ASSERT_EQ(spng_referenz(leer).rgb, v.erwartet.rgb) << fall << " (libspng)";
      const auto e = test::umwandeln(t, leer, "leer.png");
      wie_erwartet(e, v.erwartet, fall + ", leerer IDAT-Block zuerst",
                   ablage_fuer(f.typ, f.tiefe, f.interlace));
      if ((f.typ == 0 || f.typ == 2 || f.typ == 3) && f.tiefe <= 8 && !f.interlace &&
          e.bilder[0].enc != "ccitt") {
        EXPECT_EQ(test::bildstrom(e.pdf), idat(png)) << fall;
      }
    }
    // Without the four bytes of Adler-32, in one chunk and with the stream's end in a chunk
    // of its own.
    for (const std::size_t stueck : {std::size_t{1} << 16, std::size_t{5}}) {
      test::TempOrdner t;
      const std::string quelle = t / "ohne_adler.png";
      const std::string ziel = t / "ohne_adler.pdf";
      test::schreiben(quelle, idat_neu(
                                  png, false, [](auto& z) { z.resize(z.size() - 4); }, stueck));
      const std::string m = test::fehlermeldung({quelle}, ziel);
      EXPECT_EQ(m.rfind(quelle + ": PNG-Bilddaten beschaedigt", 0), 0u)
          << fall << ", Stuecke " << stueck << ": " << (m.empty() ? "no failure" : m);
      EXPECT_FALSE(fs::exists(ziel)) << fall;
    }
  }
}

// 16-bit samples of colour type `typ` (0, 2, 4, 6), big-endian: ramps, hard edges and noise in
// both bytes, so that every filter type and the rounding of the low byte matter; alpha varies
// freely. `erwartet` gets the RGB a faithful reader shows: each sample rounded, v * 255 / 65535.
std::vector<uint8_t> roh16_muster(int w, int h, int typ, test::Raster& erwartet, bool rauschen) {
  const int kanaele = typ == 0 ? 1 : typ == 4 ? 2 : typ == 2 ? 3 : 4;
  std::vector<uint8_t> roh(std::size_t(w) * h * kanaele * 2);
  erwartet.breite = w;
  erwartet.hoehe = h;
  erwartet.rgb.assign(std::size_t(w) * h * 3, 0);
  uint32_t zufall = 4711;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &roh[(std::size_t(y) * w + x) * kanaele * 2];
      uint8_t* e = &erwartet.rgb[(std::size_t(y) * w + x) * 3];
      for (int k = 0; k < kanaele; ++k) {
        zufall = zufall * 1103515245u + 12345u;
        const int art = (x / 11 + y / 5 + k) % (rauschen ? 3 : 2);
        const auto v = static_cast<uint16_t>(art == 0   ? (x * (700 + 97 * k) + y * 131) & 0xFFFF
                                             : art == 1 ? ((x ^ y) & 4 ? 0xFF80 : 0x007F)
                                                        : zufall >> 16);
        p[2 * k] = static_cast<uint8_t>(v >> 8);
        p[2 * k + 1] = static_cast<uint8_t>(v);
        if (k < 3) e[k] = runde16(v);
      }
      if (kanaele < 3) e[1] = e[2] = e[0];
    }
  return roh;
}

TEST(png_test, sixteen_bit_rows_undo_every_filter_type_and_round_every_sample_to_8_bit) {
  for (const int typ : {0, 2, 4, 6})
    for (const int w : {1, 2, 5, 64})
      for (const bool rauschen : {true, false}) {
        const int h = 11;
        const std::string fall = "Farbtyp " + std::to_string(typ) + ", 16 Bit, Breite " +
                                 std::to_string(w) + (rauschen ? "" : ", ohne Rauschen");
        test::Raster soll;
        const std::vector<uint8_t> roh = roh16_muster(w, h, typ, soll, rauschen);
        test::TempOrdner t;
        // small IDAT chunks: the stream is split in the middle of rows and of samples; the first
        // row, which filters against zeros, takes every filter type somewhere in the table
        const auto e = test::umwandeln(
            t, png_gefiltert_tief(w, h, typ, 16, roh, 7, {}, (w + typ) % 5), "bild.png");
        wie_erwartet(e, soll, fall);
      }
  {  // every 16-bit value once, in a picture large enough to be inflated in many pieces
    const int w = 256, h = 1024;
    std::vector<uint8_t> roh(std::size_t(w) * h * 6);
    test::Raster soll{w, h, std::vector<uint8_t>(std::size_t(w) * h * 3)};
    for (std::size_t i = 0; i < std::size_t(w) * h; ++i)
      for (int k = 0; k < 3; ++k) {
        const auto v = static_cast<uint16_t>((i * (k == 0   ? 1
                                                   : k == 1 ? 3
                                                            : 5) +
                                              k * 4099) &
                                             0xFFFF);
        roh[i * 6 + 2 * k] = static_cast<uint8_t>(v >> 8);
        roh[i * 6 + 2 * k + 1] = static_cast<uint8_t>(v);
        soll.rgb[i * 3 + k] = runde16(v);
      }
    test::TempOrdner t;
    const auto e =
        test::umwandeln(t, png_gefiltert_tief(w, h, 2, 16, roh, 1u << 16, {}), "bild.png");
    wie_erwartet(e, soll, "alle 16-Bit-Werte");
  }
}

TEST(png_test, damaged_16_bit_rows_fail_at_load_naming_the_file) {
  const struct {
    const char* fall;
    std::function<void(std::vector<uint8_t>&)> schaden;
  } faelle[] = {
      {"Adler-32 wrong", [](auto& z) { z.back() ^= 0x01; }},
      {"stream short", [](auto& z) { z.resize(z.size() * 2 / 3); }},
  };
  for (const int w : {40, 3000})
    for (const auto& f : faelle) {
      const std::string fall = std::string(f.fall) + ", " + std::to_string(w) + " Pixel breit";
      const int h = w == 40 ? 30 : 200;
      test::Raster soll;
      const std::vector<uint8_t> png =
          png_gefiltert_tief(w, h, 2, 16, roh16_muster(w, h, 2, soll, true), 1u << 16, f.schaden);
      test::TempOrdner t;
      const std::string quelle = t / "kaputt.png";
      const std::string ziel = t / "kaputt.pdf";
      test::schreiben(quelle, png);
      const std::string m = test::fehlermeldung({quelle}, ziel);
      EXPECT_EQ(m.rfind(quelle + ": ", 0), 0u) << fall << ": " << (m.empty() ? "no failure" : m);
      EXPECT_NE(m.find("PNG-Bilddaten beschaedigt"), std::string::npos) << fall << ": " << m;
      EXPECT_FALSE(fs::exists(ziel)) << fall;
    }
}

// `png` written to `pfad` with `anzahl` private ancillary chunks of 2 GiB - 1 each after IHDR, as
// a sparse file: their zeros (and CRCs) take no disk space, and a reader that reads them is slow.
void mit_riesenbloecken(const std::string& pfad, const std::vector<uint8_t>& png, int anzahl) {
  constexpr uint64_t laenge = 0x7FFFFFFF;
  const uint8_t kopf[8] = {0x7F, 0xFF, 0xFF, 0xFF, 'p', 'a', 'd', 'x'};
  auto anhaengen = [&](const uint8_t* d, std::size_t n) {
    std::ofstream f(pfad, std::ios::binary | std::ios::app);
    f.write(reinterpret_cast<const char*>(d), static_cast<std::streamsize>(n));
  };
  test::schreiben(pfad, std::vector<uint8_t>(png.begin(), png.begin() + 33));  // signature, IHDR
  for (int i = 0; i < anzahl; ++i) {
    anhaengen(kopf, 8);
    fs::resize_file(pfad, fs::file_size(pfad) + laenge + 4);  // data and CRC left as a hole
  }
  anhaengen(png.data() + 33, png.size() - 33);
}

TEST(png_test, a_huge_unknown_ancillary_chunk_is_skipped_and_the_picture_converts) {
  const test::Raster m = test::muster(40, 30);
  const Vorlage v16 = vorlage(2, 16, 40, 30, nullptr);
  test::PngArt art16;
  art16.bittiefe = 16;
  const struct {
    const char* fall;
    std::vector<uint8_t> png;
    int anzahl;
  } faelle[] = {
      {"8-bit RGB, IDAT kept", test::png_bauen(m), 1},
      {"8-bit RGB, past 4 GiB", test::png_bauen(m), 2},
      {"16-bit RGB, decoded by libspng", test::png_bauen(40, 30, v16.pixel, art16), 1},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.fall);
    test::TempOrdner t;
    const auto soll = test::umwandeln(t, f.png, "klein.png");
    const std::string gross = t / "gross.png";
    mit_riesenbloecken(gross, f.png, f.anzahl);
    ASSERT_GT(fs::file_size(gross), uint64_t{0x7FFFFFFF} * f.anzahl);
    const auto e = test::umwandeln(t, gross);
    ASSERT_EQ(e.bilder.size(), 1u);
    EXPECT_EQ(test::bildstrom(e.pdf), test::bildstrom(soll.pdf));
  }
}

TEST(png_test, every_prefix_of_a_png_fails_cleanly) {
  test::PngArt art;
  art.farbtyp = 6;
  art.exif = test::exif_bauen(6);
  const Vorlage v = vorlage(6, 8, 9, 7, nullptr);
  const std::vector<uint8_t> png = test::png_bauen(9, 7, v.pixel, art);
  for (std::size_t n = 0; n < png.size(); ++n) {
    std::vector<uint8_t> b(png.begin(), png.begin() + static_cast<long>(n));
    EXPECT_THROW(test::lesen(test::png_laden, "p.png", b), paginor::Fehler) << n;
  }
  EXPECT_NO_THROW(test::lesen(test::png_laden, "p.png", png));
}

// --- corpus ---------------------------------------------------------------------------------

// libspng's full-image decode to RGBA16, rounded to 8 bit: independent of the reader's
// row-by-row path and its pass-through.
test::Raster spng_referenz(const std::vector<uint8_t>& png) {
  spng_ctx* ctx = spng_ctx_new(0);
  spng_set_png_buffer(ctx, png.data(), png.size());
  spng_ihdr ihdr{};
  spng_get_ihdr(ctx, &ihdr);
  std::size_t n = 0;
  spng_decoded_image_size(ctx, SPNG_FMT_RGBA16, &n);
  std::vector<uint16_t> px(n / 2);
  const int rc = spng_decode_image(ctx, px.data(), n, SPNG_FMT_RGBA16, 0);
  spng_ctx_free(ctx);
  if (rc) throw std::runtime_error(spng_strerror(rc));
  test::Raster r;
  r.breite = static_cast<int>(ihdr.width);
  r.hoehe = static_cast<int>(ihdr.height);
  for (std::size_t i = 0; i < px.size(); i += 4)
    for (int c = 0; c < 3; ++c) r.rgb.push_back(runde16(px[i + c]));
  return r;
}

TEST(png_test, pngsuite_files_render_like_libspng_decodes_them_and_the_broken_ones_fail) {
  const fs::path k = test::korpus();
  if (k.empty()) GTEST_SKIP() << "no corpus";
  int gesehen = 0, index_gesehen = 0;
  for (const auto& eintrag : fs::directory_iterator(k / "pngsuite" / "png")) {
    const std::string datei = eintrag.path().string();
    const std::string name = eintrag.path().filename().string();
    if (eintrag.path().extension() != ".png") continue;
    ++gesehen;
    test::TempOrdner t;
    const std::string ziel = t / "s.pdf";
    if (name[0] == 'x') {
      try {
        paginor::to_pdf({datei}, ziel);
        ADD_FAILURE() << name << " converted";
      } catch (const paginor::Fehler& e) {
        const std::string m = e.what();
        EXPECT_TRUE(m.find("Signatur") != std::string::npos || m.find("CRC") != std::string::npos)
            << m;
      }
      EXPECT_FALSE(fs::exists(ziel));
      continue;
    }
    paginor::to_pdf({datei}, ziel);
    std::string bericht;
    EXPECT_TRUE(test::qpdf_ok(ziel, &bericht)) << name << bericht;
    const test::Raster soll = spng_referenz(test::lesen(eintrag.path()));
    EXPECT_EQ(test::max_abweichung(test::mupdf_rendern_auf(ziel, 1, soll.breite, soll.hoehe), soll),
              0)
        << name;
    // Grey and palette files without interlacing pass through as indices (n for not interlaced,
    // 0g or 3p for the colour type, then the depth); poppler must show the same RGB.
    const bool index = name.size() > 8 && name[3] == 'n' &&
                       (name.substr(4, 2) == "0g" || name.substr(4, 2) == "3p") &&
                       name.substr(6, 2) != "16";
    if (index) {
      ++index_gesehen;
      EXPECT_EQ(test::pdfimages(ziel)[0].farbe, name.substr(4, 2) == "0g" ? "gray" : "index")
          << name;
      EXPECT_EQ(
          test::max_abweichung(test::poppler_rendern_auf(ziel, 1, soll.breite, soll.hoehe), soll),
          0)
          << name;
    }
  }
  EXPECT_GE(index_gesehen, 8);
  EXPECT_GE(gesehen, 28);

  // Adam7 decodes to the same pixels as the file stored without interlacing.
  for (const char* paar : {"0g08", "2c08", "3p08", "6a16"}) {
    test::TempOrdner t;
    const std::string a = t / "a.pdf", b = t / "b.pdf";
    paginor::to_pdf({(k / "pngsuite/png" / (std::string("basi") + paar + ".png")).string()}, a);
    paginor::to_pdf({(k / "pngsuite/png" / (std::string("basn") + paar + ".png")).string()}, b);
    EXPECT_EQ(test::max_abweichung(test::mupdf_rendern_auf(a, 1, 32, 32),
                                   test::mupdf_rendern_auf(b, 1, 32, 32)),
              0)
        << paar;
  }
}

TEST(png_test, a_png_named_jpg_is_found_by_its_content) {
  const fs::path k = test::korpus();
  if (k.empty()) GTEST_SKIP() << "no corpus";
  const fs::path f = k / "jpeg-decoder/tests/reftest/images/mozilla/jpg-size-6x6.jpg";
  test::TempOrdner t;
  paginor::to_pdf({f.string()}, t / "j.pdf");
  EXPECT_TRUE(test::qpdf_ok(t / "j.pdf"));
  const test::Raster soll = spng_referenz(test::lesen(f));
  EXPECT_EQ(test::max_abweichung(test::mupdf_rendern_auf(t / "j.pdf", 1, 6, 6), soll), 0);
}

}  // namespace
