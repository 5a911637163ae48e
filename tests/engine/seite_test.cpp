// Every way a page's image is stored, through every real reader: poppler, mupdf, Ghostscript and
// pdf.js must show the loaded image's 8-bit RGB values.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <type_traits>
#include <variant>

#include "einzeln.h"
#include "bilder.h"
#include "formats/laden.h"
#include "leser.h"
#include "paginor_engine.h"
#include "werkzeug.h"

namespace {

// One sample file and what must come of it. Both tests below run over the same list: the first
// reads the expected pixels and the pdfimages fields, the second uses the name as a key into its
// table of storage kinds, so renaming a sample means changing that table too.
struct Art {
  std::string name;
  std::vector<uint8_t> datei;
  std::string endung;
  test::Raster erwartet;
  const char* farbe;  // pdfimages' colour space and encoding of the stored image
  const char* enc;
  int bpc;
  int toleranz = 0;  // lossy or colour-managed kinds: the readers' own arithmetic differs
};

// Builds the expected RGB raster from grey samples of the given bit depth, with weiss for
// min-is-white sources, where sample 0 is white. Each sample is scaled to 0..255 and written three
// times. Samples must not exceed the largest value of their depth.
test::Raster grau_raster(int w, int h, const std::vector<uint16_t>& g, int bits, bool weiss) {
  test::Raster r;
  r.breite = w;
  r.hoehe = h;
  const int max = (1 << bits) - 1;
  for (uint16_t v : g) {
    // Adding max / 2 rounds to nearest. With 2 bits max is 3, so sample 1 gives (255 + 1) / 3 =
    // 85, or 170 when inverted; with 8 bits each value maps to itself.
    const auto s = static_cast<uint8_t>((v * 255 + max / 2) / max);
    r.rgb.insert(r.rgb.end(), 3, weiss ? 255 - s : s);
  }
  return r;
}

// Makes the samples afresh on each call. Pixels come from the pattern, from index formulas or from
// generators with fixed seeds, and the expected raster is worked out beside each file rather than
// by loading it, except for JPEG.
std::vector<Art> arten() {
  const int w = 45, h = 29;  // odd: packed rows end mid-byte
  const test::Raster m = test::muster(w, h);
  std::vector<Art> a;
  std::vector<uint16_t> rgb, grau, zwei, bilevel, index8;
  for (int i = 0; i < w * h; ++i) {
    for (int c = 0; c < 3; ++c) rgb.push_back(m.rgb[i * 3 + c]);
    grau.push_back(m.rgb[i * 3]);
    // The top two bits of green, giving samples 0 to 3.
    zwei.push_back(static_cast<uint16_t>(m.rgb[i * 3 + 1] >> 6));
    // A checkerboard of cells 4 wide and 3 high, inverted wherever red is above 128, so that both
    // regular runs and irregular edges occur.
    bilevel.push_back(
        static_cast<uint16_t>(((i % w) / 4 + (i / w) / 3 + (m.rgb[i * 3] > 128)) % 2));
    // 7 and 256 share no factor, so any 256 successive pixels use each palette index once; the
    // 1305 pixels here cover the whole palette.
    index8.push_back(static_cast<uint16_t>((i * 7) % 256));
  }

  a.push_back({"rgb, Flate", test::tiff_bauen(w, h, rgb), ".tif", m, "rgb", "image", 8});
  // Without this profile on the system the sample is left out, and both tests simply run over a
  // shorter list.
  if (std::filesystem::exists("/usr/share/color/icc/ghostscript/srgb.icc")) {
    test::TiffArt icc;
    icc.icc = test::lesen("/usr/share/color/icc/ghostscript/srgb.icc");
    a.push_back({"rgb with an sRGB profile, ICCBased", test::tiff_bauen(w, h, rgb, icc), ".tif", m,
                 "icc", "image", 8, 2});
  }
  {
    // This one description is changed step by step, and each setting carries over to the samples
    // after it: min-is-white set for the 2-bit sample still holds for the bilevel ones. Moving a
    // sample means checking which fields it inherits.
    test::TiffArt g;
    g.photometric = PHOTOMETRIC_MINISBLACK;
    g.spp = 1;
    a.push_back({"grey 8, indices with row filters", test::tiff_bauen(w, h, grau, g), ".tif",
                 grau_raster(w, h, grau, 8, false), "gray", "image", 8});
    g.bps = 2;
    g.photometric = PHOTOMETRIC_MINISWHITE;
    a.push_back({"grey 2 min-is-white, 2-bit indices", test::tiff_bauen(w, h, zwei, g), ".tif",
                 grau_raster(w, h, zwei, 2, true), "gray", "image", 2});
    g.bps = 1;
    g.kompression = COMPRESSION_PACKBITS;
    a.push_back({"bilevel, 1-bit indices", test::tiff_bauen(w, h, bilevel, g), ".tif",
                 grau_raster(w, h, bilevel, 1, true), "gray", "image", 1});
    g.kompression = COMPRESSION_CCITTFAX4;
    a.push_back({"bilevel G4 min-is-white, CCITT", test::tiff_bauen(w, h, bilevel, g), ".tif",
                 grau_raster(w, h, bilevel, 1, true), "gray", "ccitt", 1});
    g.photometric = PHOTOMETRIC_MINISBLACK;
    a.push_back({"bilevel G4 min-is-black, CCITT /BlackIs1", test::tiff_bauen(w, h, bilevel, g),
                 ".tif", grau_raster(w, h, bilevel, 1, false), "gray", "ccitt", 1});
    // Unlike the two G4 samples before it, a G3 source is not expected to keep its encoding:
    // pdfimages must report a plain 1-bit image.
    g.kompression = COMPRESSION_CCITTFAX3;
    g.photometric = PHOTOMETRIC_MINISWHITE;
    g.t4_optionen = GROUP3OPT_2DENCODING;
    a.push_back({"bilevel G3 2D, 1-bit indices", test::tiff_bauen(w, h, bilevel, g), ".tif",
                 grau_raster(w, h, bilevel, 1, true), "gray", "image", 1});
    // Edges that move by a pixel from row to row, as on a scan: Flate finds no repeats, G4
    // codes each edge in a few bits. Every kind of bilevel source becomes G4 then.
    std::vector<uint16_t> kanten(w * h);
    uint32_t z = 7;
    // Seven edges for a width of 45, each holding its current shift from its nominal column; the
    // shifts persist from one row to the next.
    std::vector<int> rand(w / 6, 0);
    for (int y = 0; y < h; ++y) {
      for (int& r : rand) {
        z = z * 1103515245u + 12345u;
        // The top two bits of z give 0 to 3, and % 3 - 1 turns them into -1, 0, 1 or -1 again. The
        // clamp keeps shifts within 2 pixels, so edges nominally 6 apart stay at least 2 apart and
        // never cross or merge.
        r = std::clamp(r + static_cast<int>(z >> 30) % 3 - 1, -2, 2);
      }
      for (int x = 0; x < w; ++x) {
        // Counts the edges at or left of x; the parity is the sample. With all shifts 0, columns 0
        // to 2 are 0, 3 to 8 are 1, 9 to 14 are 0, and so on.
        int vor = 0;
        for (std::size_t k = 0; k < rand.size(); ++k)
          vor += x >= static_cast<int>(k) * 6 + 3 + rand[k];
        kanten[y * w + x] = static_cast<uint16_t>(vor % 2);
      }
    }
    g.kompression = COMPRESSION_PACKBITS;
    // The 2D option belongs to the G3 sample only and is cleared before the description is used
    // again.
    g.t4_optionen = 0;
    a.push_back({"bilevel edges PackBits min-is-white, as G4", test::tiff_bauen(w, h, kanten, g),
                 ".tif", grau_raster(w, h, kanten, 1, true), "gray", "ccitt", 1});
    g.photometric = PHOTOMETRIC_MINISBLACK;
    a.push_back({"bilevel edges PackBits min-is-black, as G4", test::tiff_bauen(w, h, kanten, g),
                 ".tif", grau_raster(w, h, kanten, 1, false), "gray", "ccitt", 1});
    test::TiffArt zwei_farben;
    zwei_farben.photometric = PHOTOMETRIC_PALETTE;
    zwei_farben.spp = 1;
    zwei_farben.bps = 1;
    // A TIFF colour map lists all reds, then all greens, then all blues: index 0 is (200, 30, 50)
    // and index 1 is (10, 40, 250). The factor 257 widens 8 bits to 16, and the shift by 8 below
    // gets the same 8-bit value back.
    zwei_farben.palette = {200 * 257, 10 * 257, 30 * 257, 40 * 257, 50 * 257, 250 * 257};
    // Supplies only the size and the buffer; the loop below overwrites every pixel with its
    // palette colour.
    test::Raster farbig = grau_raster(w, h, kanten, 1, false);
    for (int i = 0; i < w * h; ++i)
      for (int c = 0; c < 3; ++c)
        farbig.rgb[i * 3 + c] = static_cast<uint8_t>(zwei_farben.palette[c * 2 + kanten[i]] >> 8);
    a.push_back({"bilevel edges, two colours, as G4 indices",
                 test::tiff_bauen(w, h, kanten, zwei_farben), ".tif", farbig, "index", "ccitt", 1});
    // PNG rows are packed with the leftmost pixel in the highest bit and padded to whole bytes: 45
    // pixels take 6 bytes. Pixel 10 is bit 0x20 of byte 1 in its row.
    std::vector<uint8_t> gepackt((w + 7) / 8 * h, 0);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (kanten[y * w + x]) gepackt[y * ((w + 7) / 8) + x / 8] |= 0x80 >> (x % 8);
    test::PngArt p1;
    p1.farbtyp = 0;
    p1.bittiefe = 1;
    a.push_back({"PNG bilevel edges, as G4", test::png_bauen(w, h, gepackt, p1), ".png",
                 grau_raster(w, h, kanten, 1, false), "gray", "ccitt", 1});
  }
  {
    test::TiffArt p;
    p.photometric = PHOTOMETRIC_PALETTE;
    p.spp = 1;
    test::Raster e = m;
    // The three loops must run in the order red, green, blue. Index 10 becomes (10, 245, 114), the
    // same formulas the expected raster uses below.
    for (int i = 0; i < 256; ++i) p.palette.push_back(static_cast<uint16_t>(i * 257));
    for (int i = 0; i < 256; ++i) p.palette.push_back(static_cast<uint16_t>((255 - i) * 257));
    for (int i = 0; i < 256; ++i) p.palette.push_back(static_cast<uint16_t>((i * 37 % 256) * 257));
    for (int i = 0; i < w * h; ++i) {
      const int v = index8[i];
      e.rgb[i * 3] = static_cast<uint8_t>(v);
      e.rgb[i * 3 + 1] = static_cast<uint8_t>(255 - v);
      e.rgb[i * 3 + 2] = static_cast<uint8_t>(v * 37 % 256);
    }
    a.push_back({"palette 8, plain indices", test::tiff_bauen(w, h, index8, p), ".tif", e, "index",
                 "image", 8});
  }
  a.push_back({"PNG rgb, its own IDAT", test::png_bauen(m), ".png", m, "rgb", "image", 8});
  {
    // RGBA and grey+alpha: the PNG's own filtered rows with the alpha bytes taken out
    std::vector<uint8_t> rgba, ga;
    test::Raster grau_m = m;
    for (int i = 0; i < w * h; ++i) {
      rgba.insert(rgba.end(), &m.rgb[i * 3], &m.rgb[i * 3 + 3]);
      // Alpha changes from pixel to pixel, while the expected rasters hold the colours alone, so
      // blending or a leftover alpha byte would show up as a difference.
      rgba.push_back(static_cast<uint8_t>(i * 13));
      ga.push_back(m.rgb[i * 3]);
      ga.push_back(static_cast<uint8_t>(255 - i));
      std::memset(&grau_m.rgb[i * 3], m.rgb[i * 3], 3);
    }
    test::PngArt pa;
    pa.farbtyp = 6;
    a.push_back({"PNG rgba, its rows without alpha", test::png_bauen(w, h, rgba, pa), ".png", m,
                 "rgb", "image", 8});
    pa.farbtyp = 4;
    a.push_back({"PNG grey+alpha, its rows without alpha as indices", test::png_bauen(w, h, ga, pa),
                 ".png", grau_m, "gray", "image", 8});
  }
  {
    // Noise large enough for the encoder's sample: Deflate blocks of literals only
    const int nw = 300, nh = 300;
    test::Raster n;
    n.breite = nw;
    n.hoehe = nh;
    std::vector<uint16_t> proben;
    uint32_t z = 99;
    for (int i = 0; i < nw * nh * 3; ++i) {
      z = z * 1103515245u + 12345u;
      // Takes the top byte, because the low bits of such a generator repeat after short periods.
      n.rgb.push_back(static_cast<uint8_t>(z >> 24));
      proben.push_back(n.rgb.back());
    }
    a.push_back({"rgb noise, literal-only Flate", test::tiff_bauen(nw, nh, proben), ".tif", n,
                 "rgb", "image", 8});
  }
  {
    std::vector<uint8_t> g8(grau.begin(), grau.end());
    test::PngArt pa;
    pa.farbtyp = 0;
    a.push_back({"PNG grey, its own IDAT as indices", test::png_bauen(w, h, g8, pa), ".png",
                 grau_raster(w, h, grau, 8, false), "gray", "image", 8});
  }
  {
    test::JpegArt j;
    j.subsampling = false;
    const auto jpeg = test::jpeg_bauen(m, j);
    // JPEG is lossy, so the expected raster is decoded from the finished file instead of taken
    // from the pattern; the tolerance of 12 covers differences between decoders.
    a.push_back(
        {"JPEG, its own bytes", jpeg, ".jpg", test::jpeg_dekodieren(jpeg), "rgb", "jpeg", 8, 12});
  }
  return a;
}

TEST(seite_test,
     every_storage_kind_shows_the_loaded_pixels_in_poppler_mupdf_ghostscript_and_pdfjs) {
  for (const Art& art : arten()) {
    SCOPED_TRACE(art.name);
    test::TempOrdner t;
    const std::string ein = t / ("bild" + art.endung), pdf = t / "bild.pdf";
    test::schreiben(ein, art.datei);
    ASSERT_NO_THROW(paginor::to_pdf({ein}, pdf));
    std::string bericht;
    EXPECT_TRUE(test::qpdf_ok(pdf, &bericht)) << bericht;
    const auto bilder = test::pdfimages(pdf);
    // Must stop the test here, since the checks below index the first image.
    ASSERT_EQ(bilder.size(), 1u);
    EXPECT_EQ(bilder[0].farbe, art.farbe);
    EXPECT_EQ(bilder[0].enc, art.enc);
    EXPECT_EQ(bilder[0].bpc, art.bpc);
    const int w = art.erwartet.breite, h = art.erwartet.hoehe;
    for (const test::Ansicht& a : test::alle_leser(pdf, 1, w, h)) {
      // A reader that can't run is reported with its reason and passed over; it does not fail the
      // test.
      if (!a.fehlt.empty()) {
        std::cout << "[ SKIPPED  ] " << a.leser << ": " << a.fehlt << "\n";
        continue;
      }
      EXPECT_LE(test::max_abweichung(a.bild, art.erwartet), art.toleranz) << a.leser;
      // The maximum alone would accept an image that is off by a few levels everywhere, so kinds
      // with a tolerance must also keep their mean deviation below one level.
      if (art.toleranz > 0) {
        EXPECT_LT(test::mittlere_abweichung(a.bild, art.erwartet), 1.0) << a.leser;
      }
    }
  }
}

// The storage kind a loaded image holds, as its type's name.
std::string ablage_name(const paginor::Ablage& ablage) {
  // The last branch answers for whatever type is not listed, so a new alternative in the variant
  // needs a branch of its own.
  return std::visit(
      [](const auto& a) -> std::string {
        using A = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<A, paginor::Rgb>)
          return "Rgb";
        else if constexpr (std::is_same_v<A, paginor::JpegDaten>)
          return "JpegDaten";
        else if constexpr (std::is_same_v<A, paginor::PngIdat>)
          return "PngIdat";
        else if constexpr (std::is_same_v<A, paginor::PngIndex>)
          return "PngIndex";
        else if constexpr (std::is_same_v<A, paginor::PngZeilen>)
          return "PngZeilen";
        else if constexpr (std::is_same_v<A, paginor::Index>)
          return "Index";
        else
          return "Ccitt";
      },
      ablage);
}

TEST(seite_test, every_source_is_loaded_into_the_storage_kind_its_pixels_allow) {
  // Keyed by sample name. The bilevel edge samples are Index or PngIndex here although the test
  // above finds them as ccitt in the PDF: G4 is chosen after loading.
  const std::map<std::string, std::string> soll = {
      {"rgb, Flate", "Rgb"},
      {"rgb with an sRGB profile, ICCBased", "Rgb"},
      {"grey 8, indices with row filters", "Index"},
      {"grey 2 min-is-white, 2-bit indices", "Index"},
      {"bilevel, 1-bit indices", "Index"},
      {"bilevel G4 min-is-white, CCITT", "Ccitt"},
      {"bilevel G4 min-is-black, CCITT /BlackIs1", "Ccitt"},
      {"bilevel G3 2D, 1-bit indices", "Index"},
      {"bilevel edges PackBits min-is-white, as G4", "Index"},
      {"bilevel edges PackBits min-is-black, as G4", "Index"},
      {"bilevel edges, two colours, as G4 indices", "Index"},
      {"PNG bilevel edges, as G4", "PngIndex"},
      {"palette 8, plain indices", "Index"},
      {"PNG rgb, its own IDAT", "PngIdat"},
      {"PNG rgba, its rows without alpha", "PngZeilen"},
      {"PNG grey+alpha, its rows without alpha as indices", "PngZeilen"},
      {"rgb noise, literal-only Flate", "Rgb"},
      {"PNG grey, its own IDAT as indices", "PngIndex"},
      {"JPEG, its own bytes", "JpegDaten"},
  };
  for (const Art& art : arten()) {
    SCOPED_TRACE(art.name);
    test::TempOrdner t;
    const std::string ein = t / ("bild" + art.endung);
    test::schreiben(ein, art.datei);
    const paginor::Bild b = test::laden(ein);
    // at() throws for a sample without an entry, which fails the test; an entry without a sample
    // goes unnoticed.
    EXPECT_EQ(ablage_name(b.ablage), soll.at(art.name));
    EXPECT_EQ(b.kopf.breite, static_cast<uint32_t>(art.erwartet.breite));
    EXPECT_EQ(b.kopf.hoehe, static_cast<uint32_t>(art.erwartet.hoehe));
  }
}

}  // namespace
