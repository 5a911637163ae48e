// Multi-page TIFFs: every directory that is a page becomes a page, in file order; previews,
// thumbnails and masks do not; the count of pages is bounded.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <string>
#include <vector>

#include "bilder.h"
#include "paginor_engine.h"
#include "werkzeug.h"

namespace {

namespace fs = std::filesystem;

// One directory of a file libtiff writes: an RGB or grey picture, marked with NewSubfileType
// `art` (0: none, else FILETYPE_PAGE, FILETYPE_REDUCEDIMAGE, FILETYPE_MASK).
struct Verzeichnis {
  // Supplies both the pixels and the directory's width and height; the grey and G4 forms read only
  // its red channel.
  test::Raster bild;
  // At 0 the tag is left out of the directory altogether, which is not the same as writing a 0.
  uint32_t art = 0;
  bool grau = false;
  bool g4 = false;  // bilevel CCITT G4 (the grey channel's threshold)
};

// Writes each entry as one directory of a single strip, in the order given, then hands back the
// file's bytes. libtiff opens by path here, so the file lives in a temporary folder. Gives an
// empty vector, with a failed expectation, if the file can't be opened.
std::vector<uint8_t> mehrseitig(const std::vector<Verzeichnis>& vz) {
  test::TempOrdner t;
  const std::string p = t / "m.tif";
  TIFF* tif = TIFFOpen(p.c_str(), "w");
  EXPECT_NE(tif, nullptr);
  if (tif == nullptr) return {};
  for (const Verzeichnis& v : vz) {
    const int w = v.bild.breite, h = v.bild.hoehe;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
    if (v.art) TIFFSetField(tif, TIFFTAG_SUBFILETYPE, v.art);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // All rows in one strip, so the single write of strip 0 below holds the whole picture.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, h);
    std::vector<uint8_t> d;
    if (v.g4) {
      TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
      TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
      TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
      TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
      // Rows are padded to whole bytes: 12 pixels take (12 + 7) / 8 = 2 bytes.
      const int zeile = (w + 7) / 8;
      d.assign(std::size_t(zeile) * h, 0);
      // Min-is-white, so the zeroed buffer is a white page and a set bit is black. The leftmost
      // pixel is the high bit: x = 9 sets 0x40 in the row's second byte.
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          if (v.bild.px(x, y)[0] < 128) d[std::size_t(y) * zeile + x / 8] |= 0x80 >> (x % 8);
    } else {
      TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
      TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, v.grau ? 1 : 3);
      TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, v.grau ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
      TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
      // A step of 3 takes the red byte of each pixel for grey; a step of 1 copies all three
      // channels.
      for (std::size_t i = 0; i < v.bild.rgb.size(); i += v.grau ? 3 : 1)
        d.push_back(v.bild.rgb[i]);
    }
    EXPECT_GE(TIFFWriteEncodedStrip(tif, 0, d.data(), tmsize_t(d.size())), 0);
    // Ends this directory and starts an empty one, which is why every tag is set again on each
    // pass.
    EXPECT_TRUE(TIFFWriteDirectory(tif));
  }
  // Must come before the file is read back, since closing flushes what libtiff still holds.
  TIFFClose(tif);
  return test::lesen(p);
}

// A flat picture of one colour.
test::Raster flach(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
  test::Raster x;
  x.breite = w;
  x.hoehe = h;
  for (int i = 0; i < w * h; ++i) x.rgb.insert(x.rgb.end(), {r, g, b});
  return x;
}

// The grey picture libtiff stores from the raster's red channel, as RGB.
test::Raster grau(const test::Raster& r) {
  // The renderers' output is compared as RGB, so a grey page needs three equal channels, taken
  // from red just as mehrseitig takes them.
  test::Raster g = r;
  for (std::size_t i = 0; i < g.rgb.size(); i += 3) g.rgb[i + 1] = g.rgb[i + 2] = g.rgb[i];
  return g;
}

TEST(tiff_seiten_test, every_page_directory_becomes_a_page_in_file_order_and_previews_do_not) {
  // The sizes differ, so a page out of order shows in its measurements; the all-black picture has
  // no grey for the G4 threshold to change.
  const test::Raster a = test::muster(24, 16), b = test::muster(10, 30), c = flach(12, 12, 0, 0, 0);
  // The mask is as large as the first page, so it could not be told from that page by size, only
  // by its colour and the page count.
  const test::Raster klein = flach(6, 4, 255, 0, 255), maske = flach(24, 16, 255, 255, 255);
  const struct Case {
    const char* name;
    std::vector<Verzeichnis> verzeichnisse;
    std::vector<test::Raster> seiten;  // what each page shows, in order
  } cases[] = {
      {"one page", {{a}}, {a}},
      {"three pages without NewSubfileType", {{a}, {b}, {grau(a), 0, true}}, {a, b, grau(a)}},
      {"pages marked as pages, of mixed kinds",
       {{a, FILETYPE_PAGE}, {b, FILETYPE_PAGE, true}, {c, FILETYPE_PAGE, false, true}},
       {a, grau(b), c}},
      {"a thumbnail after each page and a mask",
       {{a, FILETYPE_PAGE},
        {klein, FILETYPE_REDUCEDIMAGE},
        {maske, FILETYPE_MASK},
        {b, FILETYPE_PAGE},
        {klein, FILETYPE_REDUCEDIMAGE}},
       {a, b}},
      {"a preview first", {{klein, FILETYPE_REDUCEDIMAGE}, {a}, {b}}, {a, b}},
      {"nothing but a preview: that one", {{klein, FILETYPE_REDUCEDIMAGE}}, {klein}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempOrdner t;
    test::schreiben(t.pfad() / "m.tif", mehrseitig(c.verzeichnisse));
    test::schreiben(t.pfad() / "eins.png", test::png_bauen(flach(5, 5, 9, 9, 9)));
    // The three-argument to_pdf is the window's call: without any option.
    ASSERT_NO_THROW(paginor::to_pdf({t / "m.tif", t / "eins.png"}, t / "s.pdf", true));
    std::string report;
    EXPECT_TRUE(test::qpdf_ok(t / "s.pdf", &report)) << report;
    const test::PdfInfo info = test::pdfinfo(t / "s.pdf");
    // One more than the TIFF's pages, for the PNG that follows it.
    ASSERT_EQ(info.seiten, int(c.seiten.size()) + 1);
    for (std::size_t i = 0; i < c.seiten.size(); ++i) {
      SCOPED_TRACE("page " + std::to_string(i + 1));
      const test::Raster& soll = c.seiten[i];
      // No directory sets a resolution, and the page is then expected to measure one unit per
      // pixel: 24 x 16 pixels give 24 by 16.
      EXPECT_NEAR(info.groessen[i].first, soll.breite, 0.01);
      EXPECT_NEAR(info.groessen[i].second, soll.hoehe, 0.01);
      const int n = int(i) + 1;
      // Rendered at the picture's own pixel size, so no scaling blurs the result and a deviation
      // of exactly 0 can be asked for.
      EXPECT_EQ(test::max_abweichung(
                    test::mupdf_rendern_auf(t / "s.pdf", n, soll.breite, soll.hoehe), soll),
                0);
      EXPECT_EQ(test::max_abweichung(
                    test::poppler_rendern_auf(t / "s.pdf", n, soll.breite, soll.hoehe), soll),
                0);
    }
    // The page after the TIFF's is the next file's.
    EXPECT_NEAR(info.groessen.back().first, 5, 0.01);

    // One PDF per file, with all of its pages.
    fs::create_directory(t.pfad() / "je");
    // With false as the last argument the target is a folder, which has to exist here, and the
    // returned paths follow the order of the input files.
    const std::vector<std::string> pdfs =
        paginor::to_pdf({t / "m.tif", t / "eins.png"}, t / "je", false);
    ASSERT_EQ(pdfs.size(), 2u);
    EXPECT_EQ(test::pdfinfo(pdfs[0]).seiten, int(c.seiten.size()));
    EXPECT_EQ(test::pdfinfo(pdfs[1]).seiten, 1);
    // The whole listing is compared, so a leftover or an additional file per page would fail as
    // well.
    EXPECT_EQ(test::inhalt(t.pfad() / "je"), (std::vector<std::string>{"eins.pdf", "m.pdf"}));
  }
}

// A hand-made chain of `n` directories of one 1 x 1 grey pixel each, all sharing one strip.
std::vector<uint8_t> kette(uint32_t n) {
  // Little-endian header: the mark, 42, and the offset of the first directory, 8, directly after
  // these eight bytes.
  std::vector<uint8_t> d = {'I', 'I', 42, 0, 8, 0, 0, 0};
  auto u16 = [&](uint32_t v) {
    d.push_back(uint8_t(v));
    d.push_back(uint8_t(v >> 8));
  };
  auto u32 = [&](uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  };
  // An entry count of 2 bytes, 12 bytes for each entry and the 4-byte offset of the next
  // directory: 2 + 96 + 4 = 102.
  const uint32_t eintraege = 8, groesse = 2 + 12 * eintraege + 4;
  // For n = 2 this is 8 + 2 * 102 = 212, the length of the data once both directories are written.
  const uint32_t streifen = 8 + n * groesse;  // the one pixel, after every directory
  for (uint32_t i = 0; i < n; ++i) {
    u16(eintraege);
    // Tag, type (3 is SHORT, 4 is LONG) and value, in ascending tag order as TIFF requires. A
    // changed number of rows needs eintraege changed too, or every offset is off.
    const uint32_t e[][3] = {{256, 3, 1}, {257, 3, 1},        {258, 3, 8}, {259, 3, 1},
                             {262, 3, 1}, {273, 4, streifen}, {278, 3, 1}, {279, 4, 1}};
    for (const auto& x : e) {
      u16(x[0]);
      u16(x[1]);
      u32(1);
      // Fits both types: in little-endian order a SHORT's value comes first in the four-byte field
      // and the rest is zero.
      u32(x[2]);
    }
    // Directories lie back to back, so with n = 2 the first points to 8 + 102 = 110; the last
    // holds 0, which ends the chain.
    u32(i + 1 < n ? 8 + (i + 1) * groesse : 0);
  }
  d.push_back(0x80);
  return d;
}

// Tests both sides of the limit: 10,000 pages convert in full, one more is refused.
TEST(tiff_seiten_test, the_number_of_pages_is_bounded_and_a_file_claiming_more_fails_at_load) {
  test::TempOrdner t;
  test::schreiben(t.pfad() / "viele.tif", kette(10'000));
  ASSERT_NO_THROW(paginor::to_pdf({t / "viele.tif"}, t / "viele.pdf"));
  EXPECT_EQ(test::pdfinfo(t / "viele.pdf").seiten, 10'000);

  // The acceptable file goes first, so the message must name the second one, and no PDF may be
  // left behind from the pages before it.
  test::schreiben(t.pfad() / "zuviele.tif", kette(10'001));
  const std::string f = test::fehlermeldung({t / "viele.tif", t / "zuviele.tif"}, t / "z.pdf");
  EXPECT_EQ(f, t / "zuviele.tif" + ": TIFF mit mehr als 10000 Seiten wird nicht unterstuetzt");
  EXPECT_FALSE(fs::exists(t.pfad() / "z.pdf"));
}

}  // namespace
