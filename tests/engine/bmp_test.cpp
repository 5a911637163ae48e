// BMP input through to_pdf: every header, depth and compression we read renders as the exact RGB
// it stores; damaged, truncated and hostile files fail with a message, never crash.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>

#include "bilder.h"
#include "formats/formats.h"
#include "lesen.h"
#include "paginor_engine.h"
#include "werkzeug.h"

namespace {

namespace fs = std::filesystem;

// Describes one BMP variant for bmp_bauen. The defaults give a plain 24-bit, bottom-up,
// uncompressed file with a 40-byte header. Nothing checks that the fields fit together, and the
// failure cases below rely on that to build files with 7 bits a pixel or a 20-byte header.
struct BmpArt {
  uint32_t kopf = 40;  // info header size: 12, 40, 52, 56, 64, 108, 124
  uint16_t bpp = 24;
  uint32_t kompression = 0;
  std::vector<uint32_t> masken;  // R, G, B[, A]: in the header from 52 bytes on, else after it
  std::vector<uint8_t> palette;  // RGB triples
  // May stay 0 with a short palette: the RLE8 case stores 16 entries that way, and then only the
  // pixel data offset shows where the palette ends.
  uint32_t farben = 0;           // biClrUsed
  bool von_oben = false;
  // Written for both axes; at 0 the page is expected to measure one point per pixel.
  int32_t ppm = 0;
};

// Appends the lowest `n` bytes of `x`, little-endian; `n` may be at most 4, as a shift by 32 is
// undefined. Negative arguments wrap to two's complement: -17 becomes EF FF FF FF.
void le(std::vector<uint8_t>& v, uint32_t x, int n) {
  for (int i = 0; i < n; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

// A BMP file around `daten` (the pixel rows as stored, or the RLE stream).
std::vector<uint8_t> bmp_bauen(int w, int h, const std::vector<uint8_t>& daten, const BmpArt& a) {
  std::vector<uint8_t> info;
  // The 12-byte header has 16-bit sizes and no room for compression, resolution, colour count or
  // row order, so those fields of `a` have no effect here.
  if (a.kopf == 12) {
    le(info, 12, 4);
    le(info, w, 2);
    le(info, h, 2);
    le(info, 1, 2);
    le(info, a.bpp, 2);
  } else {
    le(info, a.kopf, 4);
    le(info, w, 4);
    // A negative height marks rows stored from the top. It only changes the header: `daten` must
    // already be in that order, so callers hand the same flag to zeilen.
    le(info, a.von_oben ? -h : h, 4);
    le(info, 1, 2);
    le(info, a.bpp, 2);
    le(info, a.kompression, 4);
    le(info, static_cast<uint32_t>(daten.size()), 4);
    le(info, a.ppm, 4);
    le(info, a.ppm, 4);
    le(info, a.farben, 4);
    le(info, 0, 4);
    // Masks start at byte 40 of the header: 52 bytes hold three of them, 56 and more hold four,
    // and missing ones are written as 0. The 64-byte OS/2 header is left out because it has other
    // fields there.
    if (a.kopf >= 52 && a.kopf != 64)
      for (std::size_t i = 0; i < 4 && 40 + 4 * i < a.kopf; ++i)
        le(info, i < a.masken.size() ? a.masken[i] : 0, 4);
    // Fills the longer headers with zeros, for 124 bytes the last 68. It also shortens: the
    // 20-byte header of the failure test is the 40 bytes written above, cut in half.
    info.resize(a.kopf, 0);
  }
  // After a 40-byte header the masks are a separate block in front of the palette. Appending them
  // to `info` makes the data offset below count them.
  if (a.kopf == 40)
    for (uint32_t m : a.masken) le(info, m, 4);
  // Entries are stored blue first, with a fourth byte of 0 except after the 12-byte header. An
  // incomplete triple at the end is dropped.
  for (std::size_t i = 0; i + 2 < a.palette.size(); i += 3) {
    info.push_back(a.palette[i + 2]);
    info.push_back(a.palette[i + 1]);
    info.push_back(a.palette[i]);
    if (a.kopf != 12) info.push_back(0);
  }
  std::vector<uint8_t> b = {'B', 'M'};
  // The file header takes 14 bytes, so the pixels of a plain 40-byte-header file start at 54; 16
  // palette colours move them to 54 + 64 = 118.
  const uint32_t ab = 14 + static_cast<uint32_t>(info.size());
  le(b, ab + static_cast<uint32_t>(daten.size()), 4);
  le(b, 0, 4);
  le(b, ab, 4);
  b.insert(b.end(), info.begin(), info.end());
  b.insert(b.end(), daten.begin(), daten.end());
  return b;
}

// Rows as a BMP stores them: bottom-up unless `von_oben`, padded to 4 bytes. `wert(x, y)` gives
// the pixel's stored bits (y from the top); values wider than 8 bits are little-endian.
std::vector<uint8_t> zeilen(int w, int h, int bpp, bool von_oben,
                            const std::function<uint32_t(int, int)>& wert) {
  // Bits rounded up to whole 32-bit words, then turned into bytes. 29 pixels of 24 bits are 696
  // bits, so 22 words or 88 bytes, the last one padding; at 1 bit they take 4 bytes.
  const std::size_t zeile = (std::size_t(w) * bpp + 31) / 32 * 4;
  std::vector<uint8_t> d(zeile * h, 0);
  for (int s = 0; s < h; ++s) {
    const int y = von_oben ? s : h - 1 - s;
    uint8_t* z = &d[zeile * s];
    for (int x = 0; x < w; ++x) {
      const uint32_t v = wert(x, y);
      if (bpp < 8) {
        // The leftmost pixel sits in the highest bits: at 2 bits, x = 5 starts at bit 10, so byte
        // 1, shifted left by 4. The OR needs the zeroed buffer and a `wert` below 1 << bpp,
        // otherwise a pixel spills into its neighbours.
        z[x * bpp / 8] |= static_cast<uint8_t>(v << (8 - bpp - (x * bpp) % 8));
      } else {
        for (int i = 0; i < bpp / 8; ++i) z[x * bpp / 8 + i] = static_cast<uint8_t>(v >> (8 * i));
      }
    }
  }
  return d;
}

uint8_t skaliert(uint32_t v, uint32_t hoechst) {
  return static_cast<uint8_t>(std::lround(v * 255.0 / hoechst));
}

// Palette pictures are stored as their indices (Indexed over DeviceRGB), the others as RGB.
void wie_erwartet(const std::string& pdf, const test::Raster& soll, const std::string& fall,
                  const char* farbe = "rgb", int bpc = 8) {
  // pdfimages shows how the picture is stored, the renderers below show its colours; an index
  // picture wrongly expanded to RGB would pass the renderers alone. A failed ASSERT leaves only
  // this helper, before bilder[0] is read, and the caller goes on.
  const auto bilder = test::pdfimages(pdf);
  ASSERT_EQ(bilder.size(), 1u) << fall;
  EXPECT_EQ(bilder[0].farbe, farbe) << fall;
  EXPECT_EQ(bilder[0].bpc, bpc) << fall;
  // Rendered at the picture's own pixel size, so pixels can be compared one to one whatever page
  // size the resolution led to.
  EXPECT_EQ(test::max_abweichung(test::poppler_rendern_auf(pdf, 1, soll.breite, soll.hoehe), soll),
            0)
      << fall << " (poppler)";
  EXPECT_EQ(test::max_abweichung(test::mupdf_rendern_auf(pdf, 1, soll.breite, soll.hoehe), soll), 0)
      << fall << " (mupdf)";
}

// Each case pairs a header with the function that gives the stored bits and the picture expected
// from them. Where the format has fewer bits than the source, the expected picture is reduced in
// the same way, so the comparison can still demand equality.
TEST(bmp_test, every_header_depth_and_mask_layout_renders_as_the_stored_colours) {
  constexpr int w = 29, h = 17;  // odd: rows need padding, packed rows end mid-byte
  const test::Raster r = test::muster(w, h);
  // Widened to uint32_t so that the shifts by up to 24 below stay unsigned.
  auto rgb = [&](int x, int y, int c) { return uint32_t{r.px(x, y)[c]}; };

  // 8 bit from the red channel through a palette of 256 distinct colours.
  std::vector<uint8_t> pal256;
  // Red equals the index, which makes the colours distinct although the third channel wraps: entry
  // 100 is 100, 155, 188.
  for (int i = 0; i < 256; ++i) {
    pal256.push_back(static_cast<uint8_t>(i));
    pal256.push_back(static_cast<uint8_t>(255 - i));
    pal256.push_back(static_cast<uint8_t>(i * 7));
  }
  auto pal_erwartet = [&](const std::vector<uint8_t>& pal, int bpp) {
    test::Raster e = r;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // The same index that the palette cases store: the top `bpp` bits of red, so 200 at 2 bits
        // is 3. An index past the end of `pal` is expected as black; with 16 colours, 15 still has
        // its entry and 16 doesn't.
        const uint32_t i = rgb(x, y, 0) >> (8 - bpp);
        uint8_t* p = &e.rgb[(std::size_t(y) * w + x) * 3];
        if (i * 3 + 2 < pal.size())
          std::memcpy(p, &pal[i * 3], 3);
        else
          p[0] = p[1] = p[2] = 0;
      }
    return e;
  };
  // Blue in the lowest byte, because zeilen writes the low byte first and the file wants B, G, R.
  auto bgr = [&](int x, int y) { return rgb(x, y, 2) | rgb(x, y, 1) << 8 | rgb(x, y, 0) << 16; };

  struct Fall {
    std::string name;
    BmpArt art;
    std::function<uint32_t(int, int)> wert;
    test::Raster erwartet;
  };
  std::vector<Fall> faelle;
  for (uint32_t kopf : {12u, 40u, 52u, 56u, 64u, 108u, 124u}) {
    BmpArt a;
    a.kopf = kopf;
    faelle.push_back({"24 Bit, Kopf " + std::to_string(kopf), a, bgr, r});
  }
  {
    BmpArt a;
    a.von_oben = true;
    faelle.push_back({"24 Bit von oben", a, bgr, r});
  }
  {
    BmpArt a;
    a.bpp = 32;  // B, G, R and a fourth byte that isn't alpha
    // The fourth byte is neither 0 nor 255, so a reader that took it for alpha would change the
    // colours.
    faelle.push_back({"32 Bit BGRX", a, [&](int x, int y) { return bgr(x, y) | 0x37u << 24; }, r});
  }
  {
    BmpArt a;
    a.bpp = 32;
    a.kompression = 3;
    a.masken = {0x3FF00000, 0x000FFC00, 0x000003FF};  // 10-10-10
    test::Raster e = r;
    // Widens 8 bits to 10 by repeating the top two: 255 becomes 1023 and 200 becomes 803, which
    // scales back to 200.
    auto zehn = [&](int x, int y, int c) { return rgb(x, y, c) * 4 + (rgb(x, y, c) >> 6); };
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < 3; ++c)
          e.rgb[(std::size_t(y) * w + x) * 3 + c] = skaliert(zehn(x, y, c), 1023);
    // `zehn` is captured by value because its block has ended when the loop at the bottom calls
    // `wert`; what is captured by reference lives as long as the test.
    faelle.push_back({"32 Bit 10-10-10", a,
                      [&, zehn](int x, int y) {
                        return zehn(x, y, 0) << 20 | zehn(x, y, 1) << 10 | zehn(x, y, 2);
                      },
                      e});
  }
  for (uint32_t kopf : {40u, 124u}) {
    BmpArt a;
    a.bpp = 32;
    a.kompression = kopf == 40 ? 6 : 3;  // ALPHABITFIELDS after a 40-byte header, masks in V5
    a.kopf = kopf;
    a.masken = {0x0000FF00, 0x00FF0000, 0xFF000000, 0x000000FF};  // R G B A from the top byte down
    // `wert` leaves the alpha byte at 0 in all pixels, yet the expected picture is `r` itself: an
    // alpha that is 0 throughout must not hide or darken the picture.
    faelle.push_back(
        {"32 Bit mit Alpha 0, Kopf " + std::to_string(kopf), a,
         [&](int x, int y) { return rgb(x, y, 0) << 8 | rgb(x, y, 1) << 16 | rgb(x, y, 2) << 24; },
         r});
  }
  {
    BmpArt a;
    a.bpp = 16;  // 5-5-5 without masks
    test::Raster e = r;
    // Keeps the top five bits and stretches them again: 200 is stored as 25 and must come out as
    // 206.
    for (auto& c : e.rgb) c = skaliert(c >> 3, 31);
    faelle.push_back({"16 Bit 555", a,
                      [&](int x, int y) {
                        return (rgb(x, y, 0) >> 3) << 10 | (rgb(x, y, 1) >> 3) << 5 |
                               rgb(x, y, 2) >> 3;
                      },
                      e});
  }
  {
    BmpArt a;
    a.bpp = 16;
    a.kompression = 3;
    a.masken = {0xF800, 0x07E0, 0x001F};
    // Green, every second of three bytes, has six bits and its own scale: a 200 comes out as 202
    // in green but as 206 in red and blue.
    test::Raster e = r;
    for (std::size_t i = 0; i < e.rgb.size(); ++i)
      e.rgb[i] = i % 3 == 1 ? skaliert(e.rgb[i] >> 2, 63) : skaliert(e.rgb[i] >> 3, 31);
    faelle.push_back({"16 Bit 565", a,
                      [&](int x, int y) {
                        return (rgb(x, y, 0) >> 3) << 11 | (rgb(x, y, 1) >> 2) << 5 |
                               rgb(x, y, 2) >> 3;
                      },
                      e});
  }
  {
    BmpArt a;
    a.bpp = 8;
    a.palette = pal256;
    faelle.push_back(
        {"8 Bit Palette", a, [&](int x, int y) { return rgb(x, y, 0); }, pal_erwartet(pal256, 8)});
  }
  {
    BmpArt a;  // 16 colours for indices up to 255: the rest is black
    a.bpp = 8;
    a.palette.assign(pal256.begin(), pal256.begin() + 48);
    a.farben = 16;
    faelle.push_back({"8 Bit kurze Palette", a, [&](int x, int y) { return rgb(x, y, 0); },
                      pal_erwartet(a.palette, 8)});
  }
  for (uint16_t bpp : {1, 2, 4}) {
    BmpArt a;
    a.bpp = bpp;
    a.kopf = bpp == 4 ? 12 : 40;  // OS/2 core header with 3-byte palette entries
    // Starts at entry 10 of the big palette and takes exactly as many colours as the depth can
    // address, four at 2 bits, so no index is out of range here.
    a.palette.assign(pal256.begin() + 30, pal256.begin() + 30 + 3 * (1 << bpp));
    faelle.push_back({std::to_string(bpp) + " Bit Palette", a,
                      [&, bpp](int x, int y) { return rgb(x, y, 0) >> (8 - bpp); },
                      pal_erwartet(a.palette, bpp)});
  }

  for (const Fall& f : faelle) {
    test::TempOrdner t;
    // Depth and row order come from the same `art` as the header, which keeps the rows and their
    // description in step.
    const std::vector<uint8_t> d = zeilen(w, h, f.art.bpp, f.art.von_oben, f.wert);
    const auto u = test::umwandeln(t, bmp_bauen(w, h, d, f.art), "bild.bmp");
    ASSERT_EQ(u.info.seiten, 1) << f.name;
    EXPECT_NEAR(u.info.groessen[0].first, w, 0.01) << f.name;
    // Up to 8 bits the indices must keep their depth, so a 1-bit file gives a 1-bit image; 16, 24
    // and 32 bits all become RGB with 8 bits a channel.
    const bool index = f.art.bpp <= 8;
    wie_erwartet(u.pdf, f.erwartet, f.name, index ? "index" : "rgb", index ? f.art.bpp : 8);
  }
}

TEST(bmp_test, resolution_in_pixels_per_metre_sets_the_page_size) {
  const test::Raster r = test::muster(60, 30);
  BmpArt a;
  a.ppm = 11811;  // 300 dpi
  test::TempOrdner t;
  const auto u = test::umwandeln(t,
                                 bmp_bauen(60, 30,
                                           zeilen(60, 30, 24, false,
                                                  [&](int x, int y) {
                                                    return uint32_t{r.px(x, y)[2]} |
                                                           r.px(x, y)[1] << 8 | r.px(x, y)[0] << 16;
                                                  }),
                                           a),
                                 "bild.bmp");
  ASSERT_EQ(u.info.seiten, 1);
  // 11811 pixels per metre are 299.9994 dpi, so 60 pixels make 14.4 points and 30 make 7.2. If the
  // field were ignored, the page would be 60 points wide.
  EXPECT_NEAR(u.info.groessen[0].first, 60 * 72 / (11811 * 0.0254), 0.01);
  EXPECT_NEAR(u.info.groessen[0].second, 30 * 72 / (11811 * 0.0254), 0.01);
  wie_erwartet(u.pdf, r, "300 dpi");
}

// The pixels of a small palette picture, top row first, as palette indices (-1 = black).
test::Raster aus_indizes(int w, int h, const std::vector<int>& ind,
                         const std::vector<uint8_t>& pal) {
  test::Raster r;
  r.breite = w;
  r.hoehe = h;
  // `ind` must hold w * h entries, and `pal` a colour for each that isn't negative; neither is
  // checked.
  for (int i : ind)
    for (int c = 0; c < 3; ++c) r.rgb.push_back(i < 0 ? 0 : pal[i * 3 + c]);
  return r;
}

TEST(bmp_test, rle_runs_deltas_and_clipping_decode_and_unwritten_pixels_stay_black) {
  std::vector<uint8_t> pal;
  // None of the 16 colours is black, as red starts at 20, so a skipped pixel that wrongly kept
  // index 0 would show.
  for (int i = 0; i < 16; ++i) {
    pal.push_back(static_cast<uint8_t>(20 + i * 14));
    pal.push_back(static_cast<uint8_t>(200 - i * 9));
    pal.push_back(static_cast<uint8_t>(i * 16));
  }
  const struct {
    const char* name;
    uint16_t bpp;
    // Pairs of count and value; a count of 0 introduces a command: 0 ends the line, 1 the bitmap,
    // 2 moves, and 3 or more copies that many pixels. The positions in the notes count y from the
    // bottom, so (3, 1) is row 1 from the top of three and item 7 of `bild`.
    std::vector<uint8_t> strom;
    std::vector<int> bild;  // 4 x 3, top row first
  } faelle[] = {
      {"RLE8",
       8,
       {2, 5,              // bottom row: two of 5
        0, 2, 1, 1,        // delta: right 1, up 1 -> (3, 1)
        1, 7,              // one 7
        0, 0,              // end of line -> row 2
        0, 3, 1, 2, 3, 0,  // absolute 1 2 3, padded
        5, 4,              // five of 4, clipped after one at the right edge
        0, 1},             // end of bitmap
       {1, 2, 3, 4, -1, -1, -1, 7, 5, 5, -1, -1}},
      {"RLE4",
       4,
       {4, 0x12,                 // 1 2 1 2
        0, 0, 0, 3, 0x34, 0x50,  // absolute 3 4 5
        0, 2, 0, 1,              // delta: up 1 -> (3, 2)
        1, 0x90,                 // one 9
        0, 1},
       {-1, -1, -1, 9, 3, 4, 5, -1, 1, 2, 1, 2}},
      {"RLE8 past the top stops",
       8,
       {1, 6, 0, 2, 0, 9, 3, 8},  // one 6, then a delta far above the image: the rest is dropped
       {-1, -1, -1, -1, -1, -1, -1, -1, 6, -1, -1, -1}},
  };
  for (const auto& f : faelle) {
    BmpArt a;
    a.bpp = f.bpp;
    a.kompression = f.bpp == 8 ? 1 : 2;
    a.palette = pal;
    test::TempOrdner t;
    const auto u = test::umwandeln(t, bmp_bauen(4, 3, f.strom, a), "bild.bmp");
    // 8 bits are expected from RLE4 too: its 16 indices are all taken by the palette, and black
    // for the skipped pixels needs a seventeenth.
    wie_erwartet(u.pdf, aus_indizes(4, 3, f.bild, pal), f.name, "index", 8);
  }
  // A full palette without black leaves no index for the skipped pixels: RGB then.
  std::vector<uint8_t> voll;
  // Green runs through all values, so no two entries are alike and none could be given up for
  // black; blue at 200 keeps them all from being black.
  for (int i = 0; i < 256; ++i) voll.insert(voll.end(), {uint8_t(i | 1), uint8_t(i), uint8_t(200)});
  BmpArt a;
  a.bpp = 8;
  a.kompression = 1;
  a.palette = voll;
  test::TempOrdner t;
  const auto u = test::umwandeln(t, bmp_bauen(4, 3, faelle[0].strom, a), "bild.bmp");
  wie_erwartet(u.pdf, aus_indizes(4, 3, faelle[0].bild, voll), "RLE8, no black in the palette");
  // The same palette with every pixel written needs no black: indices again.
  const std::vector<uint8_t> dicht = {4, 9, 0, 0, 2, 1, 2, 3, 0, 0, 0, 4, 5, 6, 7, 8, 0, 1};
  // The stream writes four 9s at the bottom, then 1 1 3 3, then 5 6 7 8 copied at the top: all 12
  // pixels.
  const auto v = test::umwandeln(t, bmp_bauen(4, 3, dicht, a), "dicht.bmp");
  wie_erwartet(v.pdf, aus_indizes(4, 3, {5, 6, 7, 8, 1, 1, 3, 3, 9, 9, 9, 9}, voll),
               "RLE8, every pixel written", "index", 8);
}

TEST(bmp_test, damaged_truncated_and_unsupported_files_fail_with_a_message) {
  // A run, an end of line, then a count of 3 whose value byte is missing.
  const std::vector<uint8_t> rle_kurz = {2, 5, 0, 0, 3};
  BmpArt rle;
  rle.bpp = 8;
  rle.kompression = 1;
  rle.palette = {1, 2, 3};
  // 8 pixels of 3 bytes need no padding, so this is 54 + 192 bytes. The cuts below rely on it: 30
  // bytes less lacks more than a row, the first 30 end inside the info header, and the first 54
  // are the headers alone.
  const std::vector<uint8_t> gut = bmp_bauen(8, 8, std::vector<uint8_t>(8 * 24, 0x40), BmpArt{});
  // Changes a copy of the art and adds 256 bytes of pixels, enough for 8 x 8 at 32 bits, so that
  // these cases fail for what the header says and not for missing data.
  auto mit = [](BmpArt a, auto f) {
    f(a);
    return bmp_bauen(8, 8, std::vector<uint8_t>(256, 0), a);
  };
  const struct {
    const char* fall;
    std::vector<uint8_t> datei;
    const char* meldung;
  } faelle[] = {
      {"pixels cut off", std::vector<uint8_t>(gut.begin(), gut.end() - 30),
       "abgeschnitten (Bilddaten unvollstaendig)"},
      {"header cut off", std::vector<uint8_t>(gut.begin(), gut.begin() + 30),
       "abgeschnitten (Infokopf fehlt)"},
      {"no pixel data", std::vector<uint8_t>(gut.begin(), gut.begin() + 54),
       "abgeschnitten (Bilddaten fehlen)"},
      {"RLE stream cut off", bmp_bauen(4, 3, rle_kurz, rle), "abgeschnitten (RLE-Daten"},
      {"JPEG inside", mit(BmpArt{}, [](BmpArt& a) { a.kompression = 4; }),
       "eingebettetes JPEG wird nicht unterstuetzt"},
      {"PNG inside", mit(BmpArt{}, [](BmpArt& a) { a.kompression = 5; }),
       "eingebettetes PNG wird nicht unterstuetzt"},
      {"CMYK", mit(BmpArt{}, [](BmpArt& a) { a.kompression = 11; }),
       "CMYK wird nicht unterstuetzt"},
      {"OS/2 Huffman 1D",
       mit(BmpArt{},
           [](BmpArt& a) {
             a.kopf = 64;
             a.bpp = 1;
             // With the 64-byte OS/2 header, 3 means Huffman coding; after the 40-byte one the
             // same number announces masks.
             a.kompression = 3;
           }),
       "Huffman-1D wird nicht unterstuetzt"},
      {"unknown header", mit(BmpArt{}, [](BmpArt& a) { a.kopf = 20; }),
       "unbekanntem Infokopf (20 Bytes)"},
      {"7 bits a pixel", mit(BmpArt{}, [](BmpArt& a) { a.bpp = 7; }), "7 Bit je Pixel"},
      {"RLE8 at 24 bits", mit(BmpArt{}, [](BmpArt& a) { a.kompression = 1; }),
       "passt nicht zu 24 Bit"},
  };
  for (const auto& f : faelle) {
    test::TempOrdner t;
    const std::string quelle = t / "kaputt.bmp";
    const std::string ziel = t / "kaputt.pdf";
    test::schreiben(quelle, f.datei);
    const std::string m = test::fehlermeldung({quelle}, ziel);
    // rfind from position 0 matches only at the very start. It also catches a conversion that
    // succeeded, since an empty message has no such prefix.
    EXPECT_EQ(m.rfind(quelle + ": ", 0), 0u) << f.fall << ": " << (m.empty() ? "no failure" : m);
    EXPECT_NE(m.find(f.meldung), std::string::npos) << f.fall << ": " << m;
    EXPECT_FALSE(fs::exists(ziel)) << f.fall;
  }
}

TEST(bmp_test, a_header_claiming_a_huge_image_fails_at_once_without_allocating) {
  for (int32_t hoehe : {100000, -100000}) {
    std::vector<uint8_t> b = bmp_bauen(100000, 1, std::vector<uint8_t>(64, 0), BmpArt{});
    // The height stands at byte 22, 14 of the file header and 8 into the info header. Its sign
    // only gives the row order, so both values claim 100000 x 100000 pixels, 30 GB as RGB, and the
    // negative one must not slip past the limit.
    for (int i = 0; i < 4; ++i)
      b[22 + i] = static_cast<uint8_t>(static_cast<uint32_t>(hoehe) >> (8 * i));
    try {
      test::lesen(test::bmp_laden, "gross.bmp", b);
      ADD_FAILURE() << "no failure";
    } catch (const paginor::Fehler& e) {
      // Only 64 bytes of pixels follow, yet the size has to be the reported cause: the limit must
      // be checked before the data is found too short.
      EXPECT_NE(std::string(e.what()).find("zu gross"), std::string::npos) << e.what();
    }
  }
}

TEST(bmp_test, any_prefix_or_damaged_byte_of_a_bmp_loads_or_fails_cleanly) {
  std::vector<uint8_t> pal(16 * 3, 0x80);
  BmpArt rle;
  rle.bpp = 4;
  rle.kompression = 2;
  rle.palette = pal;
  BmpArt felder;
  felder.bpp = 16;
  felder.kompression = 3;
  felder.masken = {0xF800, 0x07E0, 0x001F};
  // The RLE sample moves to x = 5, just past the right edge, before it copies three pixels, so
  // clipping is exercised too. The other two have full rows: 12 bytes times 3 at 16 bits, 16 times
  // 3 at 24.
  const std::vector<std::vector<uint8_t>> vorlagen = {
      bmp_bauen(5, 3, {4, 0x12, 0, 2, 1, 1, 0, 3, 0x34, 0x50, 0, 0, 0, 1}, rle),
      bmp_bauen(5, 3, std::vector<uint8_t>(36, 0x5A), felder),
      bmp_bauen(5, 3, std::vector<uint8_t>(48, 0xA5), BmpArt{}),
  };
  // A fixed seed, so that a failing damage pattern comes back on the next run.
  std::mt19937 zufall(7);
  for (const auto& v : vorlagen) {
    // Undamaged, the samples must load; otherwise the loops below would pass by failing at the
    // first check each time.
    ASSERT_NO_THROW(test::lesen(test::bmp_laden, "v.bmp", v));
    for (std::size_t n = 0; n < v.size(); ++n) {
      std::vector<uint8_t> b(v.begin(), v.begin() + static_cast<long>(n));
      // Loading and failing are both fine here, but only a Fehler is caught: another exception
      // ends the test as a failure.
      try {
        test::lesen(test::bmp_laden, "v.bmp", b);
      } catch (const paginor::Fehler&) {
      }
    }
    for (int i = 0; i < 3000; ++i) {
      std::vector<uint8_t> b = v;
      // Positions may coincide and a byte may get its old value, so up to three bytes change.
      // Since C++17 the right side is evaluated first, which keeps the sequence of draws fixed.
      for (int k = 0; k < 3; ++k) b[zufall() % b.size()] = static_cast<uint8_t>(zufall());
      try {
        const paginor::Bild bild = test::lesen(test::bmp_laden, "v.bmp", b);
        const auto* rgb = std::get_if<paginor::Rgb>(&bild.ablage);
        const auto* ix = std::get_if<paginor::Index>(&bild.ablage);
        ASSERT_TRUE(rgb != nullptr || ix != nullptr);
        // The depth is inferred from the palette size, so this expects palettes filled up to the
        // full count of their depth: 48 bytes mean 4 bits, and a size not listed counts as 1 bit.
        const std::size_t bits = rgb != nullptr                  ? 24
                                 : ix->palette.size() == 256 * 3 ? 8
                                 : ix->palette.size() == 16 * 3  ? 4
                                 : ix->palette.size() == 4 * 3   ? 2
                                                                 : 1;
        const std::size_t groesse = rgb != nullptr ? rgb->daten.size() : ix->daten.size();
        // Loaded rows end on a whole byte, not on four as in the file: 5 pixels at 4 bits take 3
        // bytes, at RGB 15. The size_t comes first so that a large damaged width can't overflow 32
        // bits.
        EXPECT_EQ(groesse, (std::size_t{bild.kopf.breite} * bits + 7) / 8 * bild.kopf.hoehe);
      } catch (const paginor::Fehler&) {
      }
    }
  }
}

// --- corpus ---------------------------------------------------------------------------------

// bmpsuite's 24-bit picture, read here byte by byte: the reference for its other encodings.
test::Raster rgb24_lesen(const std::vector<uint8_t>& b) {
  // Reads without bounds checks and expects a bottom-up, uncompressed 24-bit file. It shares no
  // code with the loader, so an error there can't hide in the reference.
  auto u32 = [&](std::size_t p) {
    return uint32_t{b[p]} | b[p + 1] << 8 | b[p + 2] << 16 | uint32_t{b[p + 3]} << 24;
  };
  test::Raster r;
  r.breite = static_cast<int>(u32(18));
  r.hoehe = static_cast<int>(u32(22));
  // Rows are padded to four bytes: 127 pixels take 381 bytes and are stored in 384.
  const std::size_t ab = u32(10), zeile = (std::size_t(r.breite) * 3 + 3) / 4 * 4;
  r.rgb.resize(std::size_t(r.breite) * r.hoehe * 3);
  // Turns the rows over, as the file starts with the bottom one, and reads each pixel backwards,
  // since blue is stored first.
  for (int y = 0; y < r.hoehe; ++y)
    for (int x = 0; x < r.breite; ++x)
      for (int c = 0; c < 3; ++c)
        r.rgb[(std::size_t(y) * r.breite + x) * 3 + c] =
            b[ab + zeile * (r.hoehe - 1 - y) + x * 3 + 2 - c];
  return r;
}

TEST(bmp_test, bmpsuite_files_convert_or_fail_as_the_suite_says) {
  const fs::path k = test::korpus();
  if (k.empty()) GTEST_SKIP() << "no corpus";
  const fs::path s = k / "bmpsuite";
  const test::Raster ref = rgb24_lesen(test::lesen(s / "g/rgb24.bmp"));
  // Which file must equal which: the same picture stored differently. The rest are reduced to
  // fewer colours; to_pdf_korpus_test compares them with ImageMagick's decode.
  test::Raster pal8_seite;
  // The order matters: g/pal8.bmp must come before g/pal8topdown.bmp, because the loop keeps its
  // rendered page for that comparison. An entry that names neither reference is only checked for a
  // valid PDF.
  const struct {
    const char* datei;
    const char* gleich;
  } gute[] = {
      {"g/rgb24.bmp", "rgb24"},      {"g/rgb32bf.bmp", "rgb24"}, {"g/pal8.bmp", ""},
      {"g/pal8topdown.bmp", "pal8"}, {"g/pal1.bmp", ""},         {"g/pal4rle.bmp", ""},
      {"g/rgb16-565.bmp", ""},       {"q/rgba32-1.bmp", ""},     {"b/badrle.bmp", ""},
  };
  for (const auto& g : gute) {
    test::TempOrdner t;
    const std::string pdf = t / "s.pdf";
    paginor::to_pdf({(s / g.datei).string()}, pdf);
    EXPECT_TRUE(test::qpdf_ok(pdf)) << g.datei;
    // 127 x 64 is the size of the suite's pictures, so a page pixel is an image pixel and equal
    // pictures must match exactly.
    const test::Raster seite = test::mupdf_rendern_auf(pdf, 1, 127, 64);
    if (std::string(g.datei) == "g/pal8.bmp") pal8_seite = seite;
    if (std::string(g.gleich) == "rgb24") {
      EXPECT_EQ(test::max_abweichung(seite, ref), 0) << g.datei;
    }
    if (std::string(g.gleich) == "pal8") {
      EXPECT_EQ(test::max_abweichung(seite, pal8_seite), 0) << g.datei;
    }
  }
  const struct {
    const char* datei;
    const char* meldung;
  } schlechte[] = {
      {"b/shortfile.bmp", "abgeschnitten"},
      {"b/reallybig.bmp", "zu gross"},
  };
  for (const auto& f : schlechte) {
    const std::string datei = (s / f.datei).string();
    try {
      paginor::to_pdf({datei}, "nie.pdf");
      ADD_FAILURE() << f.datei << " converted";
    } catch (const paginor::Fehler& e) {
      // The message has to begin with the path as it was passed in, then name the cause.
      EXPECT_EQ(std::string(e.what()).rfind(datei + ": ", 0), 0u) << e.what();
      EXPECT_NE(std::string(e.what()).find(f.meldung), std::string::npos) << e.what();
    }
  }
}

}  // namespace
