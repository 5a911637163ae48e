// Small grey and bilevel pictures in few bytes: a grey page costs no more fixed bytes than an RGB
// page, bilevel rows of every compression are no larger than their CCITT G4 data, and none is
// more than 1.05 times img2pdf's PDF of the same file (where img2pdf is installed). Every page
// still shows exactly its source's pixels in poppler and mupdf.
#include <gtest/gtest.h>
#include <tiffio.h>
#include <webp/encode.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "bilder.h"
#include "werkzeug.h"

namespace {

// What a PDF spends besides its picture's stream: objects, dictionaries, table, cross-references.
std::size_t fixe_bytes(const std::string& pdf) {
  return static_cast<std::size_t>(std::filesystem::file_size(pdf)) - test::bildstrom(pdf).size();
}

// The PDF img2pdf makes of `bild`, as bytes; 0 when img2pdf is not installed or fails.
std::size_t img2pdf_bytes(const test::TempOrdner& t, const std::string& bild) {
  const std::string ziel = t / "img2pdf.pdf";
  const test::Lauf l = test::ausfuehren("img2pdf " + test::q(bild) + " -o " + test::q(ziel));
  if (l.status != 0 || !std::filesystem::exists(ziel)) return 0;
  return static_cast<std::size_t>(std::filesystem::file_size(ziel));
}

bool img2pdf_da() { return test::ausfuehren("img2pdf --version").status == 0; }

void pixel_genau(const test::Umwandlung& u, const test::Raster& soll, const std::string& fall) {
  EXPECT_EQ(
      test::max_abweichung(test::poppler_rendern_auf(u.pdf, 1, soll.breite, soll.hoehe), soll), 0)
      << fall << " (poppler)";
  EXPECT_EQ(test::max_abweichung(test::mupdf_rendern_auf(u.pdf, 1, soll.breite, soll.hoehe), soll),
            0)
      << fall << " (mupdf)";
}

void wie_img2pdf(const test::TempOrdner& t, const test::Umwandlung& u, const std::string& bild,
                 const std::string& fall) {
  const std::size_t peer = img2pdf_bytes(t, bild);
  if (peer == 0) return;
  EXPECT_LE(std::filesystem::file_size(u.pdf) * 100, peer * 105) << fall << ": img2pdf " << peer;
}

// A raster of values 0..1 whose edges move by a pixel from row to row, as on a scanned page:
// Flate finds no repeats in them, G4 codes each edge in a few bits.
std::vector<uint16_t> scan_kanten(int w, int h) {
  std::vector<uint16_t> v(static_cast<std::size_t>(w) * h);
  std::vector<int> versatz(w / 7, 0);
  uint32_t z = 11;
  for (int y = 0; y < h; ++y) {
    for (int& r : versatz) {
      z = z * 1103515245u + 12345u;
      r = std::clamp(r + static_cast<int>(z >> 30) % 3 - 1, -3, 3);
    }
    for (int x = 0; x < w; ++x) {
      int links = 0;
      for (std::size_t k = 0; k < versatz.size(); ++k)
        links += x >= static_cast<int>(k) * 7 + 3 + versatz[k];
      v[static_cast<std::size_t>(y) * w + x] = static_cast<uint16_t>(links % 2);
    }
  }
  return v;
}

test::Raster grau_raster(int w, int h, const std::vector<uint16_t>& werte, int bits, bool weiss) {
  test::Raster r;
  r.breite = w;
  r.hoehe = h;
  const int max = (1 << bits) - 1;
  for (uint16_t v : werte) {
    const auto g = static_cast<uint8_t>(v * 255 / max);
    r.rgb.insert(r.rgb.end(), 3, weiss ? 255 - g : g);
  }
  return r;
}

// Rows of `bits`-bit samples packed as PNG and PDF hold them, first pixel in the high bits.
std::vector<uint8_t> packen(int w, int h, const std::vector<uint16_t>& werte, int bits) {
  const std::size_t zeile = (static_cast<std::size_t>(w) * bits + 7) / 8;
  std::vector<uint8_t> p(zeile * h, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const std::size_t bit = static_cast<std::size_t>(x) * bits;
      p[y * zeile + bit / 8] |=
          static_cast<uint8_t>(werte[static_cast<std::size_t>(y) * w + x] << (8 - bits - bit % 8));
    }
  return p;
}

// A 1-bit BMP (BITMAPINFOHEADER, bottom row first) whose index 0 is black and 1 white.
std::vector<uint8_t> bmp_1bit(int w, int h, const std::vector<uint16_t>& werte) {
  const std::size_t zeile = (static_cast<std::size_t>(w) + 31) / 32 * 4;
  std::vector<uint8_t> b;
  const auto le = [&b](uint32_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  const uint32_t daten_ab = 14 + 40 + 8;
  b.push_back('B');
  b.push_back('M');
  le(static_cast<uint32_t>(daten_ab + zeile * h), 4);
  le(0, 4);
  le(daten_ab, 4);
  for (const uint32_t v : {40u, static_cast<uint32_t>(w), static_cast<uint32_t>(h)}) le(v, 4);
  le(1, 2);
  le(1, 2);
  for (const uint32_t v : {0u, static_cast<uint32_t>(zeile * h), 0u, 0u, 2u, 0u}) le(v, 4);
  le(0, 4);           // black
  le(0x00FFFFFF, 4);  // white
  for (int y = h - 1; y >= 0; --y) {
    std::vector<uint8_t> z(zeile, 0);
    for (int x = 0; x < w; ++x)
      if (werte[static_cast<std::size_t>(y) * w + x])
        z[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    b.insert(b.end(), z.begin(), z.end());
  }
  return b;
}

// The size of the G4 data libtiff writes for these pixels (one strip).
std::size_t g4_bytes(const test::TempOrdner& t, int w, int h, const std::vector<uint16_t>& werte) {
  test::TiffArt a;
  a.photometric = PHOTOMETRIC_MINISWHITE;
  a.spp = 1;
  a.bps = 1;
  a.kompression = COMPRESSION_CCITTFAX4;
  const std::string datei = t / "g4.tif";
  test::schreiben(datei, test::tiff_bauen(w, h, werte, a));
  TIFF* tif = TIFFOpen(datei.c_str(), "r");
  if (tif == nullptr) return 0;
  uint64_t* laengen = nullptr;
  const std::size_t n =
      TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &laengen) ? std::size_t(laengen[0]) : 0;
  TIFFClose(tif);
  return n;
}

TEST(groesse_test, grey_pages_cost_no_more_fixed_bytes_than_rgb_pages_and_show_their_levels) {
  if (!img2pdf_da()) std::cout << "[ SKIPPED  ] img2pdf not installed: no comparison with it\n";
  constexpr int w = 120, h = 90;
  test::TempOrdner t;
  const test::Raster m = test::muster(w, h);
  const auto rgb = test::umwandeln(t, test::png_bauen(m), "rgb.png");
  const std::size_t rgb_fix = fixe_bytes(rgb.pdf);

  struct Fall {
    std::string name;
    int bits;
    bool png;
    uint16_t photometric;  // a PNG's grey is min-is-black
  };
  const Fall faelle[] = {
      {"PNG grey 1", 1, true, PHOTOMETRIC_MINISBLACK},
      {"PNG grey 2", 2, true, PHOTOMETRIC_MINISBLACK},
      {"PNG grey 4", 4, true, PHOTOMETRIC_MINISBLACK},
      {"PNG grey 8", 8, true, PHOTOMETRIC_MINISBLACK},
      {"TIFF grey 8", 8, false, PHOTOMETRIC_MINISBLACK},
      {"TIFF grey 4 min-is-white", 4, false, PHOTOMETRIC_MINISWHITE},
      {"TIFF bilevel min-is-white", 1, false, PHOTOMETRIC_MINISWHITE},
  };
  for (const Fall& f : faelle) {
    std::vector<uint16_t> werte(static_cast<std::size_t>(w) * h);
    for (std::size_t i = 0; i < werte.size(); ++i)
      werte[i] = static_cast<uint16_t>((m.rgb[i * 3] >> (8 - f.bits)) & ((1 << f.bits) - 1));
    test::TempOrdner o;
    std::vector<uint8_t> datei;
    if (f.png) {
      test::PngArt art;
      art.farbtyp = 0;
      art.bittiefe = f.bits;
      datei = test::png_bauen(w, h, packen(w, h, werte, f.bits), art);
    } else {
      test::TiffArt art;
      art.photometric = f.photometric;
      art.spp = 1;
      art.bps = static_cast<uint16_t>(f.bits);
      datei = test::tiff_bauen(w, h, werte, art);
    }
    const std::string name = f.png ? "bild.png" : "bild.tif";
    const auto u = test::umwandeln(o, datei, name);
    ASSERT_EQ(u.bilder.size(), 1u) << f.name;
    EXPECT_EQ(u.bilder[0].farbe, "gray") << f.name;
    // "/DeviceGray" is a letter longer than "/DeviceRGB"; a lookup table would cost an object.
    EXPECT_LE(fixe_bytes(u.pdf), rgb_fix + 1) << f.name;
    pixel_genau(u, grau_raster(w, h, werte, f.bits, f.photometric == PHOTOMETRIC_MINISWHITE),
                f.name);
    wie_img2pdf(o, u, o / name, f.name);
  }
}

TEST(groesse_test, bilevel_scans_of_every_compression_are_stored_in_no_more_than_their_g4_bytes) {
  if (!img2pdf_da()) std::cout << "[ SKIPPED  ] img2pdf not installed: no comparison with it\n";
  constexpr int w = 500, h = 240;
  const std::vector<uint16_t> werte = scan_kanten(w, h);
  test::TempOrdner t;
  const std::size_t g4 = g4_bytes(t, w, h, werte);
  ASSERT_GT(g4, 0u);

  struct Fall {
    std::string name;
    uint16_t kompression;  // 0: a 1-bit PNG, 1 (none): with PHOTOMETRIC_MINISBLACK a BMP
    uint32_t t4_optionen;
    uint16_t photometric;
    uint32_t streifen;
  };
  const Fall faelle[] = {
      {"uncompressed", COMPRESSION_NONE, 0, PHOTOMETRIC_MINISWHITE, 0},
      {"PackBits", COMPRESSION_PACKBITS, 0, PHOTOMETRIC_MINISWHITE, 0},
      {"LZW min-is-black", COMPRESSION_LZW, 0, PHOTOMETRIC_MINISBLACK, 0},
      {"G3 1D", COMPRESSION_CCITTFAX3, 0, PHOTOMETRIC_MINISWHITE, 0},
      {"G3 2D", COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING, PHOTOMETRIC_MINISWHITE, 0},
      {"CCITT RLE", COMPRESSION_CCITTRLE, 0, PHOTOMETRIC_MINISWHITE, 0},
      {"G4 in strips", COMPRESSION_CCITTFAX4, 0, PHOTOMETRIC_MINISWHITE, 16},
      {"1-bit PNG", 0, 0, PHOTOMETRIC_MINISBLACK, 0},
      {"1-bit BMP", 1, 0, PHOTOMETRIC_MINISBLACK, 0},
  };
  for (const Fall& f : faelle) {
    test::TempOrdner o;
    std::vector<uint8_t> datei;
    const bool bmp = f.kompression == COMPRESSION_NONE && f.photometric == PHOTOMETRIC_MINISBLACK;
    if (f.kompression == 0) {
      test::PngArt art;
      art.farbtyp = 0;
      art.bittiefe = 1;
      datei = test::png_bauen(w, h, packen(w, h, werte, 1), art);
    } else if (bmp) {
      datei = bmp_1bit(w, h, werte);
    } else {
      test::TiffArt art;
      art.photometric = f.photometric;
      art.spp = 1;
      art.bps = 1;
      art.kompression = f.kompression;
      art.t4_optionen = f.t4_optionen;
      art.streifen = f.streifen;
      datei = test::tiff_bauen(w, h, werte, art);
    }
    const std::string name = f.kompression == 0 ? "bild.png" : bmp ? "bild.bmp" : "bild.tif";
    const auto u = test::umwandeln(o, datei, name);
    ASSERT_EQ(u.bilder.size(), 1u) << f.name;
    EXPECT_EQ(u.bilder[0].enc, "ccitt") << f.name;
    EXPECT_LE(test::bildstrom(u.pdf).size(), g4) << f.name;
    pixel_genau(u, grau_raster(w, h, werte, 1, f.photometric == PHOTOMETRIC_MINISWHITE), f.name);
    wie_img2pdf(o, u, o / name, f.name);
  }
}

// A small screenshot: lines of "text" in glyphs of a small alphabet on a light ground, with a
// coloured title bar. Its rows repeat glyph by glyph, far apart: what a deep match search finds.
test::Raster bildschirm(int w, int h) {
  test::Raster r;
  r.breite = w;
  r.hoehe = h;
  r.rgb.assign(static_cast<std::size_t>(w) * h * 3, 240);
  uint32_t z = 5;
  const auto zufall = [&z] {
    z = z * 1103515245u + 12345u;
    return z >> 16;
  };
  std::vector<uint64_t> glyphen(24);
  for (uint64_t& g : glyphen) g = (uint64_t{zufall()} << 32) | zufall() << 16 | zufall();
  for (int y = 0; y < 20 && y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &r.rgb[(static_cast<std::size_t>(y) * w + x) * 3];
      p[0] = 40, p[1] = 60, p[2] = 120;
    }
  for (int zeile = 28; zeile + 9 <= h; zeile += 14)
    for (int x0 = 6; x0 + 6 <= w - 6; x0 += 7) {
      if (zufall() % 7 == 0) continue;  // a space
      const uint64_t g = glyphen[zufall() % glyphen.size()];
      for (int gy = 0; gy < 9; ++gy)
        for (int gx = 0; gx < 6; ++gx)
          if ((g >> (gy * 6 + gx)) & 1)
            std::memset(&r.rgb[(static_cast<std::size_t>(zeile + gy) * w + x0 + gx) * 3], 20, 3);
    }
  return r;
}

// What a plain Flate writer makes of these pixels: every row with filter type None, zlib's
// strongest level.
std::size_t zlib_roh(const test::Raster& r) {
  std::vector<uint8_t> zeilen;
  const std::size_t n = static_cast<std::size_t>(r.breite) * 3;
  for (int y = 0; y < r.hoehe; ++y) {
    zeilen.push_back(0);
    zeilen.insert(zeilen.end(), r.rgb.begin() + y * n, r.rgb.begin() + (y + 1) * n);
  }
  uLongf m = compressBound(zeilen.size());
  std::vector<uint8_t> z(m);
  compress2(z.data(), &m, zeilen.data(), zeilen.size(), 9);
  return m;
}

TEST(groesse_test, small_decoded_rgb_pages_are_no_larger_than_plain_rows_at_zlib_s_best) {
  if (!img2pdf_da()) std::cout << "[ SKIPPED  ] img2pdf not installed: no comparison with it\n";
  // 300 x 200 is below the size whose trial the page gets; 400 x 300 gets one of single rows.
  for (const auto& [w, h] : {std::pair{300, 200}, std::pair{400, 300}}) {
    const test::Raster soll = bildschirm(w, h);
    const std::size_t roh = zlib_roh(soll);
    std::vector<uint16_t> samples(soll.rgb.begin(), soll.rgb.end());
    uint8_t* webp = nullptr;
    const std::size_t webp_n = WebPEncodeLosslessRGB(soll.rgb.data(), w, h, w * 3, &webp);
    const std::vector<uint8_t> webp_datei(webp, webp + webp_n);
    WebPFree(webp);
    const struct {
      std::string name;
      std::vector<uint8_t> datei;
    } faelle[] = {{"bild.tif", test::tiff_bauen(w, h, samples)}, {"bild.webp", webp_datei}};
    for (const auto& f : faelle) {
      const std::string fall = f.name + " " + std::to_string(w) + "x" + std::to_string(h);
      test::TempOrdner o;
      const auto u = test::umwandeln(o, f.datei, f.name);
      ASSERT_EQ(u.bilder.size(), 1u) << fall;
      EXPECT_LE(test::bildstrom(u.pdf).size() * 100, roh * 105) << fall << ": zlib " << roh;
      pixel_genau(u, soll, fall);
      wie_img2pdf(o, u, o / f.name, fall);
    }
  }
}

}  // namespace
