// TIFF strips and tiles that our own LZW and Deflate decoders read: every layout must give the
// very samples libtiff's own decoders give for the same file, and damaged data must still fail
// with a message naming the file.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <libdeflate.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <random>

#include "einzeln.h"
#include "bilder.h"
#include "codec/farbe.h"
#include "formats/formats.h"
#include "codec/tiff_entpacken.h"
#include "paginor_engine.h"
#include "system/quelle.h"
#include "werkzeug.h"

namespace {

using test::TiffArt;

// The samples as libtiff decodes them, rows of 8-bit samples (or packed indices below 8 bits),
// separate planes interleaved into pixels: what the engine keeps for grey, palettes and 8-bit
// RGB.
std::vector<uint8_t> von_libtiff(const std::string& datei) {
  TIFF* t = TIFFOpen(datei.c_str(), "r");
  if (t == nullptr) return {};
  uint32_t w = 0, h = 0;
  uint16_t spp = 1, planar = PLANARCONFIG_CONTIG;
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
  std::vector<uint8_t> out;
  if (!TIFFIsTiled(t)) {
    // Every strip whole, plane after plane: LZW strips can't be read row by row across planes.
    std::vector<uint8_t> z(static_cast<std::size_t>(TIFFStripSize64(t)));
    for (uint32_t i = 0; i < TIFFNumberOfStrips(t); ++i) {
      const tmsize_t n = TIFFReadEncodedStrip(t, i, z.data(), -1);
      if (n < 0) return {};
      out.insert(out.end(), z.begin(), z.begin() + n);
    }
    if (planar != PLANARCONFIG_CONTIG && spp > 1) {
      const std::size_t flaeche = std::size_t{w} * h;
      std::vector<uint8_t> px(flaeche * spp);
      for (std::size_t i = 0; i < flaeche; ++i)
        for (uint16_t s = 0; s < spp; ++s) px[i * spp + s] = out[s * flaeche + i];
      out = std::move(px);
    }
  } else {
    // libtiff's whole-image reader for tiles would give RGBA; assemble 8-bit samples instead.
    uint32_t tw = 0, th = 0;
    TIFFGetField(t, TIFFTAG_TILEWIDTH, &tw);
    TIFFGetField(t, TIFFTAG_TILELENGTH, &th);
    const uint16_t ebenen = planar == PLANARCONFIG_CONTIG ? 1 : spp;
    const unsigned je_ebene = ebenen == 1 ? spp : 1;
    std::vector<uint8_t> k(static_cast<std::size_t>(TIFFTileSize64(t)));
    out.assign(std::size_t{w} * h * spp, 0);
    for (uint32_t ty = 0; ty < h; ty += th)
      for (uint32_t tx = 0; tx < w; tx += tw)
        for (uint16_t s = 0; s < ebenen; ++s) {
          if (TIFFReadTile(t, k.data(), tx, ty, 0, s) < 0) return {};
          for (uint32_t y = ty; y < std::min(h, ty + th); ++y)
            for (uint32_t x = tx; x < std::min(w, tx + tw); ++x)
              for (unsigned c = 0; c < je_ebene; ++c)
                out[(std::size_t{y} * w + x) * spp + s + c] =
                    k[((y - ty) * std::size_t{tw} + (x - tx)) * je_ebene + c];
        }
  }
  TIFFClose(t);
  return out;
}

// Flat runs (long LZW strings, repeats), a ramp and noise that fills the LZW table more than
// once, so that every code width and the Clear codes between table fills are decoded.
std::vector<uint16_t> muster(int w, int h, int spp, int bits) {
  std::vector<uint16_t> s;
  const uint32_t max = (1u << bits) - 1;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < spp; ++c) {
        uint32_t v;
        if (y % 9 < 3)
          v = max;
        else if (y % 9 < 5)
          v = static_cast<uint32_t>(x * 3 + c * 40 + y);
        else
          v = (static_cast<uint32_t>((y * w + x) * spp + c) * 2654435761u) >> 17;
        s.push_back(static_cast<uint16_t>(v & max));
      }
  return s;
}

int bloecke_vergleichen(const std::string& datei);

struct Fall {
  const char* name;
  int w, h;
  TiffArt art;
};

TiffArt art(uint16_t photometric, uint16_t bps, uint16_t spp, uint16_t kompression,
            uint16_t praediktor, uint32_t streifen, uint32_t kachel = 0, uint16_t planar = 1) {
  TiffArt a;
  a.photometric = photometric;
  a.bps = bps;
  a.spp = spp;
  a.kompression = kompression;
  a.praediktor = praediktor;
  a.streifen = streifen;
  a.kachel = kachel;
  a.planar = planar;
  if (photometric == PHOTOMETRIC_PALETTE)
    for (int i = 0; i < 3 * (1 << bps); ++i)
      a.palette.push_back(static_cast<uint16_t>((i * 40503u) & 0xFFFF));
  return a;
}

constexpr uint16_t grau = PHOTOMETRIC_MINISBLACK, weiss = PHOTOMETRIC_MINISWHITE,
                   rgb = PHOTOMETRIC_RGB, palette = PHOTOMETRIC_PALETTE;
constexpr uint16_t lzw = COMPRESSION_LZW, deflate = COMPRESSION_DEFLATE,
                   adobe = COMPRESSION_ADOBE_DEFLATE;

TEST(tiff_entpacken_test, every_layout_gives_the_samples_libtiff_decodes) {
  const Fall faelle[] = {
      {"grau_lzw_streifen_praediktor", 301, 97, art(grau, 8, 1, lzw, 2, 7)},
      {"grau_lzw_ein_streifen", 640, 480, art(grau, 8, 1, lzw, 1, 0)},
      {"grau_lzw_ohne_praediktor_tag", 123, 45, art(grau, 8, 1, lzw, 0, 10)},
      {"grau_deflate_streifen_praediktor", 301, 97, art(grau, 8, 1, deflate, 2, 9)},
      {"grau_adobe_kacheln_praediktor", 100, 70, art(grau, 8, 1, adobe, 2, 0, 32)},
      {"grau_lzw_kacheln", 100, 70, art(grau, 8, 1, lzw, 1, 0, 16)},
      {"rgb_lzw_streifen_praediktor", 211, 83, art(rgb, 8, 3, lzw, 2, 16)},
      {"rgb_adobe_streifen", 211, 83, art(rgb, 8, 3, adobe, 1, 9)},
      {"rgb_adobe_kacheln_praediktor", 90, 50, art(rgb, 8, 3, adobe, 2, 0, 32)},
      {"rgb_lzw_ebenen_praediktor", 150, 60, art(rgb, 8, 3, lzw, 2, 8, 0, 2)},
      {"rgb_deflate_ebenen_kacheln", 70, 40, art(rgb, 8, 3, deflate, 2, 0, 16, 2)},
      {"palette_lzw_streifen", 257, 66, art(palette, 8, 1, lzw, 1, 11)},
      {"palette_deflate_kacheln", 80, 80, art(palette, 8, 1, deflate, 1, 0, 48)},
      {"grau_4bit_lzw", 333, 50, art(grau, 4, 1, lzw, 1, 13)},
      {"bilevel_lzw_weiss", 517, 40, art(weiss, 1, 1, lzw, 1, 6)},
      {"bilevel_adobe", 64, 64, art(grau, 1, 1, adobe, 1, 0)},
      // Not ours (2-bit with a predictor): libtiff's path, the same.
      {"grau_2bit_adobe", 101, 20, art(palette, 2, 1, adobe, 1, 4)},
  };
  test::TempOrdner t;
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.name);
    const std::string datei = t / (std::string(f.name) + ".tif");
    const auto bytes = test::tiff_bauen(f.w, f.h, muster(f.w, f.h, f.art.spp, f.art.bps), f.art);
    ASSERT_FALSE(bytes.empty());
    test::schreiben(datei, bytes);
    const auto erwartet = von_libtiff(datei);
    ASSERT_FALSE(erwartet.empty());
    paginor::Quelle q(datei);
    const paginor::Bild b = test::tiff_laden(q);
    // Grey and palettes come as indices, the rest as RGB.
    const auto* ix = std::get_if<paginor::Index>(&b.ablage);
    const auto* rgb = std::get_if<paginor::Rgb>(&b.ablage);
    ASSERT_TRUE(ix != nullptr || rgb != nullptr);
    const std::vector<uint8_t>& daten = ix != nullptr ? ix->daten : rgb->daten;
    ASSERT_EQ(daten.size(), erwartet.size());
    // Min-is-white bilevel keeps its bits; the table shows them the right way round.
    EXPECT_TRUE(daten == erwartet);
    // Every block of ours is compared as it is decoded, before any layout code touches it.
    const bool unsere = f.art.bps <= 8 && (f.art.praediktor != 2 || f.art.bps == 8);
    EXPECT_EQ(bloecke_vergleichen(datei) > 0, unsere);
  }
}

// 16-bit samples: strips of one plane are ours in either byte order, with or without the
// predictor, compressed or not; tiles and separate planes stay with libtiff. Every way gives each
// sample rounded to 8 bits, and our blocks the very samples libtiff's decoders give.
TEST(tiff_entpacken_test, sixteen_bit_samples_give_libtiff_s_samples_rounded_in_either_byte_order) {
  const struct {
    const char* name;
    int w, h;
    TiffArt art;
    bool unsere;
  } faelle[] = {
      {"rgb_lzw_praediktor", 211, 83, art(rgb, 16, 3, lzw, 2, 16), true},
      {"rgb_lzw", 211, 83, art(rgb, 16, 3, lzw, 1, 7), true},
      {"rgb_deflate_praediktor", 150, 60, art(rgb, 16, 3, deflate, 2, 9), true},
      {"rgb_adobe_ein_streifen", 150, 60, art(rgb, 16, 3, adobe, 1, 0), true},
      {"grau_lzw_praediktor", 301, 97, art(grau, 16, 1, lzw, 2, 10), true},
      {"grau_adobe_praediktor", 301, 97, art(grau, 16, 1, adobe, 2, 0), true},
      {"grau_deflate", 123, 45, art(grau, 16, 1, deflate, 1, 5), true},
      {"grau_weiss_lzw_praediktor", 123, 45, art(weiss, 16, 1, lzw, 2, 5), true},
      // Uncompressed strips are ours too, but have no decoder to compare.
      {"rgb_unkomprimiert", 77, 31, art(rgb, 16, 3, COMPRESSION_NONE, 0, 8), false},
      {"grau_unkomprimiert_ein_streifen", 77, 31, art(grau, 16, 1, COMPRESSION_NONE, 0, 0), false},
      {"rgb_lzw_kacheln_praediktor", 70, 40, art(rgb, 16, 3, lzw, 2, 0, 16), false},
      {"rgb_deflate_ebenen_praediktor", 70, 40, art(rgb, 16, 3, deflate, 2, 8, 0, 2), false},
  };
  test::TempOrdner t;
  for (const auto& f : faelle) {
    for (const bool gross : {false, true}) {
      SCOPED_TRACE(std::string(f.name) + (gross ? " MM" : " II"));
      TiffArt a = f.art;
      a.gross_endian = gross;
      const std::string datei = t / (std::string(f.name) + (gross ? "_mm.tif" : "_ii.tif"));
      const auto s = muster(f.w, f.h, a.spp, 16);
      test::schreiben(datei, test::tiff_bauen(f.w, f.h, s, a));
      paginor::Quelle q(datei);
      const paginor::Bild b = test::tiff_laden(q);
      std::vector<uint8_t> erwartet;
      if (a.spp == 3) {
        for (uint16_t v : s) erwartet.push_back(paginor::auf_8bit(v));
        const auto* rgb_daten = std::get_if<paginor::Rgb>(&b.ablage);
        ASSERT_NE(rgb_daten, nullptr);
        EXPECT_TRUE(rgb_daten->daten == erwartet);
      } else {
        // Grey becomes 8-bit levels; min-is-white turned round, the table the plain ramp.
        for (uint16_t v : s)
          erwartet.push_back(a.photometric == weiss ? 255 - paginor::auf_8bit(v)
                                                    : paginor::auf_8bit(v));
        const auto* ix = std::get_if<paginor::Index>(&b.ablage);
        ASSERT_NE(ix, nullptr);
        EXPECT_TRUE(ix->daten == erwartet);
      }
      EXPECT_EQ(bloecke_vergleichen(datei) > 0, f.unsere);
    }
  }
}

// The offset and length of the first strip, from the file's own tags.
std::pair<uint64_t, uint64_t> erster_streifen(const std::string& datei) {
  TIFF* t = TIFFOpen(datei.c_str(), "r");
  std::pair<uint64_t, uint64_t> r{TIFFGetStrileOffset(t, 0), TIFFGetStrileByteCount(t, 0)};
  TIFFClose(t);
  return r;
}

TEST(tiff_entpacken_test, a_damaged_lzw_or_deflate_strip_fails_naming_the_file) {
  test::TempOrdner t;
  const struct {
    const char* name;
    uint16_t kompression;
    uint16_t praediktor;
  } faelle[] = {{"lzw.tif", lzw, 2}, {"deflate.tif", deflate, 1}, {"adobe.tif", adobe, 2}};
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    const std::string datei = t / f.name;
    test::schreiben(datei, test::tiff_bauen(200, 60, muster(200, 60, 1, 8),
                                            art(grau, 8, 1, f.kompression, f.praediktor, 20)));
    const auto [ab, laenge] = erster_streifen(datei);
    auto bytes = test::lesen(datei);
    ASSERT_GT(laenge, 16u);
    for (uint64_t i = ab + laenge / 3; i < ab + laenge / 3 + 8; ++i) bytes[i] = 0xFF;
    test::schreiben(datei, bytes);
    std::string text;
    try {
      paginor::to_pdf({datei}, t / "aus.pdf");
    } catch (const std::exception& e) {
      text = e.what();
    }
    EXPECT_NE(text.find(datei + ": TIFF-Bilddaten beschaedigt"), std::string::npos) << text;
    EXPECT_FALSE(std::filesystem::exists(t / "aus.pdf"));
  }
}

// `daten` as TIFF LZW of literal codes only, one a byte after a Clear code, the code width
// growing one code early: past 3839 bytes the table is full and no Clear code follows.
std::vector<uint8_t> nur_literale(const std::vector<uint8_t>& daten) {
  std::vector<uint8_t> aus;
  uint64_t bits = 0;
  int n = 0;
  auto code = [&](uint32_t c, int breite) {
    bits = (bits << breite) | c;
    for (n += breite; n >= 8; n -= 8) aus.push_back(static_cast<uint8_t>(bits >> (n - 8)));
  };
  code(256, 9);
  int breite = 9;
  uint32_t frei = 258;
  for (std::size_t i = 0; i < daten.size(); ++i) {
    code(daten[i], breite);
    if (i > 0 && ++frei >= (1u << breite) - 1 && breite < 12) ++breite;
  }
  code(257, breite);
  if (n > 0) aus.push_back(static_cast<uint8_t>(bits << (8 - n)));
  return aus;
}

TEST(tiff_entpacken_test, lzw_streams_that_are_not_plain_tiff_lzw_are_left_to_libtiff) {
  // Every code width, and entries past a full table that no code can name: read. More than
  // libtiff counts (it gives up 1024 entries past the full table): left to it.
  std::mt19937 zufall(3);
  for (const std::size_t n : {300, 600, 4500, 5200}) {
    std::vector<uint8_t> d(n), zurueck(n);
    for (auto& b : d) b = static_cast<uint8_t>(zufall());
    const auto lzw_daten = nur_literale(d);
    EXPECT_EQ(paginor::lzw_entpacken(lzw_daten.data(), lzw_daten.size(), zurueck.data(), n),
              n < 5000)
        << n;
    if (n < 5000) {
      EXPECT_TRUE(zurueck == d) << n;
    }
  }
  uint8_t aus[16];
  // Old-style LZW (libtiff before 4.0 wrote codes low bit first): no Clear code first.
  const uint8_t alt[] = {0x00, 0x01, 0x20, 0x40, 0x80};
  EXPECT_FALSE(paginor::lzw_entpacken(alt, sizeof alt, aus, sizeof aus));
  // Clear, 'A', then the end of the data: too few bytes for the picture.
  const uint8_t kurz[] = {0x80, 0x10, 0x40};
  EXPECT_FALSE(paginor::lzw_entpacken(kurz, sizeof kurz, aus, sizeof aus));
  // Clear, 'A', code 300 (no such entry yet).
  const uint8_t falsch[] = {0x80, 0x10, 0x65, 0x80};
  EXPECT_FALSE(paginor::lzw_entpacken(falsch, sizeof falsch, aus, 2));
  // Clear, 'A', 258 (KwKwK: "AA"), EOI: three bytes.
  const uint8_t kwk[] = {0x80, 0x10, 0x60, 0x50, 0x10};
  EXPECT_TRUE(paginor::lzw_entpacken(kwk, sizeof kwk, aus, 3));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(aus), 3), "AAA");
}

// Every strip or tile of `datei` through our decoders, compared with libtiff's decode of it;
// how many were compared (0 where the file is no kind of ours).
int bloecke_vergleichen(const std::string& datei) {
  TIFF* t = TIFFOpen(datei.c_str(), "r");
  if (t == nullptr) return 0;
  uint16_t kompr = 1, bps = 1, spp = 1, planar = 1, fuellung = 1, praediktor = 1;
  TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &kompr);
  TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bps);
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(t, TIFFTAG_FILLORDER, &fuellung);
  const bool streifen_16 =
      bps == 16 && (planar == PLANARCONFIG_CONTIG || spp == 1) && !TIFFIsTiled(t);
  const bool unsere = (kompr == lzw || kompr == deflate || kompr == adobe) &&
                      (bps <= 8 || streifen_16) && fuellung == FILLORDER_MSB2LSB;
  if (unsere) TIFFGetFieldDefaulted(t, TIFFTAG_PREDICTOR, &praediktor);
  int n = 0;
  if (unsere && (praediktor == 1 || (praediktor == 2 && (bps == 8 || bps == 16)))) {
    const bool kachel = TIFFIsTiled(t);
    const unsigned spp_block = planar == PLANARCONFIG_CONTIG ? spp : 1;
    uint64_t zeile = TIFFScanlineSize64(t);
    if (kachel) {
      uint32_t tw = 0;
      TIFFGetField(t, TIFFTAG_TILEWIDTH, &tw);
      zeile = uint64_t{tw} * spp_block * bps / 8;
    }
    const uint32_t bloecke = kachel ? TIFFNumberOfTiles(t) : TIFFNumberOfStrips(t);
    std::vector<uint8_t> bei_libtiff(kachel ? TIFFTileSize64(t) : TIFFStripSize64(t));
    std::vector<uint8_t> bei_uns(bei_libtiff.size());
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    for (uint32_t i = 0; i < bloecke; ++i) {
      const tmsize_t soll = kachel ? TIFFReadEncodedTile(t, i, bei_libtiff.data(), -1)
                                   : TIFFReadEncodedStrip(t, i, bei_libtiff.data(), -1);
      if (soll <= 0) continue;
      std::vector<uint8_t> roh(TIFFGetStrileByteCount(t, i));
      const tmsize_t roh_n = kachel ? TIFFReadRawTile(t, i, roh.data(), roh.size())
                                    : TIFFReadRawStrip(t, i, roh.data(), roh.size());
      if (roh_n != static_cast<tmsize_t>(roh.size())) continue;
      const auto m = static_cast<std::size_t>(soll);
      const bool ok = kompr == lzw
                          ? paginor::lzw_entpacken(roh.data(), roh.size(), bei_uns.data(), m)
                          : libdeflate_zlib_decompress(d, roh.data(), roh.size(), bei_uns.data(), m,
                                                       nullptr) == LIBDEFLATE_SUCCESS;
      if (!ok) continue;  // left to libtiff in the engine
      const bool gross = TIFFIsBigEndian(t) != 0;
      if (bps == 16 && praediktor == 2)
        paginor::praediktor_16bit_aufheben(bei_uns.data(), zeile, m / zeile, spp_block, gross);
      else if (bps == 16)
        paginor::proben_16bit_ordnen(bei_uns.data(), m, gross);
      else if (praediktor == 2)
        paginor::praediktor_8bit_aufheben(bei_uns.data(), zeile, m / zeile, spp_block);
      EXPECT_TRUE(std::equal(bei_uns.begin(), bei_uns.begin() + soll, bei_libtiff.begin()))
          << datei << ", block " << i;
      ++n;
    }
    libdeflate_free_decompressor(d);
  }
  TIFFClose(t);
  return n;
}

// A little-endian TIFF of 8-bit samples (grey or RGB), one strip of rows per entry of `streifen`,
// each stored as given (already compressed), Deflate with Predictor `praediktor`.
std::vector<uint8_t> deflate_tiff(uint32_t w, uint32_t h, uint16_t spp, uint32_t rps,
                                  uint16_t praediktor,
                                  const std::vector<std::vector<uint8_t>>& streifen) {
  std::vector<uint8_t> b = {'I', 'I', 42, 0, 0, 0, 0, 0};
  auto u16 = [&](uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
  };
  auto u32 = [&](uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  };
  auto setze32 = [&](std::size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
  };
  std::vector<uint32_t> ab, laenge;
  for (const auto& s : streifen) {
    ab.push_back(static_cast<uint32_t>(b.size()));
    laenge.push_back(static_cast<uint32_t>(s.size()));
    b.insert(b.end(), s.begin(), s.end());
  }
  auto feld = [&](const std::vector<uint32_t>& v) {  // out-of-line LONG array
    const auto at = static_cast<uint32_t>(b.size());
    for (uint32_t x : v) u32(x);
    return at;
  };
  const uint32_t ab_at = feld(ab), laenge_at = feld(laenge);
  const auto n = static_cast<uint32_t>(streifen.size());
  if (b.size() % 2) b.push_back(0);
  setze32(4, static_cast<uint32_t>(b.size()));
  const struct {
    uint16_t tag, typ;
    uint32_t anzahl, wert;
  } e[] = {
      {256, 4, 1, w},
      {257, 4, 1, h},
      {258, 3, 1, 8},
      {259, 3, 1, COMPRESSION_ADOBE_DEFLATE},
      {262, 3, 1, spp == 3 ? 2u : 1u},
      {273, 4, n, n == 1 ? ab[0] : ab_at},
      {277, 3, 1, spp},
      {278, 4, 1, rps},
      {279, 4, n, n == 1 ? laenge[0] : laenge_at},
      {317, 3, 1, praediktor},
  };
  u16(sizeof e / sizeof e[0]);
  for (const auto& x : e) {
    u16(x.tag);
    u16(x.typ);
    u32(x.anzahl);
    if (x.typ == 3 && x.anzahl == 1) {
      u16(x.wert);
      u16(0);
    } else {
      u32(x.wert);
    }
  }
  u32(0);
  return b;
}

std::vector<uint8_t> zlib(const uint8_t* d, std::size_t n) {
  libdeflate_compressor* c = libdeflate_alloc_compressor(6);
  std::vector<uint8_t> z(libdeflate_zlib_compress_bound(c, n));
  z.resize(libdeflate_zlib_compress(c, d, n, z.data(), z.size()));
  libdeflate_free_compressor(c);
  return z;
}

// The strip's samples as libtiff's zlib codec gives them (it inflates only as far as the rows
// it is asked for; its libdeflate codec stops short of a match that runs past them).
std::vector<uint8_t> libtiff_zlib(const std::string& datei) {
  TIFF* t = TIFFOpen(datei.c_str(), "r");
  if (t == nullptr) return {};
  TIFFSetField(t, TIFFTAG_DEFLATE_SUBCODEC, DEFLATE_SUBCODEC_ZLIB);
  std::vector<uint8_t> out;
  std::vector<uint8_t> z(static_cast<std::size_t>(TIFFStripSize64(t)));
  for (uint32_t i = 0; i < TIFFNumberOfStrips(t); ++i) {
    const tmsize_t n = TIFFReadEncodedStrip(t, i, z.data(), -1);
    if (n < 0) {
      out.clear();
      break;
    }
    out.insert(out.end(), z.begin(), z.begin() + n);
  }
  TIFFClose(t);
  return out;
}

// Some writers store a full RowsPerStrip of rows in a last strip that needs fewer. The rows the
// image has must be exact, in every reader; the rows past it never reach the page. The last
// image row ends inside a long match, which an inflate given only the rows it needs can't finish.
// A strip damaged or cut off only past the needed rows is read as libtiff reads it: every TIFF
// reader shows the same whole picture then. One damaged within them fails.
TEST(tiff_entpacken_test, a_last_strip_holding_a_full_rows_per_strip_gives_exactly_its_rows) {
  const struct {
    const char* fall;
    uint16_t spp, praediktor;
    std::function<void(std::vector<uint8_t>&)> schaden;  // on the last strip's stream
    bool ganz;  // the page shows every row (as libtiff reads the strip)
  } faelle[] = {
      {"grau", 1, 1, {}, true},
      {"RGB mit Praediktor", 3, 2, {}, true},
      {"RGB, Rest beschaedigt", 3, 1,
       [](auto& z) {
         for (std::size_t i = z.size() - 12; i < z.size() - 4; ++i) z[i] ^= 0x5A;
       },
       true},
      {"grau, Adler-32 fehlt", 1, 1, [](auto& z) { z.resize(z.size() - 4); }, true},
      {"grau, Adler-32 falsch", 1, 1, [](auto& z) { z.back() ^= 1; }, true},
      {"grau, mitten abgeschnitten", 1, 1, [](auto& z) { z.resize(z.size() / 4); }, false},
      {"RGB, mitten beschaedigt", 3, 1,
       [](auto& z) {
         for (std::size_t i = z.size() / 8; i < z.size() / 8 + 64; ++i) z[i] ^= 0x5A;
       },
       false},
  };
  constexpr uint32_t w = 301, h = 50, rps = 20;
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.fall);
    const std::size_t zeile = std::size_t{w} * f.spp;
    // Noise rows, each repeated once below itself: the image's last row (49) repeats row 48 and
    // is repeated by the rows past the image, a long match across the image's end.
    std::vector<uint8_t> px(zeile * 60);
    std::mt19937 zufall(11);
    for (std::size_t y = 0; y < 60; ++y)
      for (std::size_t i = 0; i < zeile; ++i)
        px[y * zeile + i] = y % 2 || y >= 48 ? px[(y - 1) * zeile + i] : uint8_t(zufall());
    std::vector<uint8_t> gespeichert = px;  // the predictor's differences
    if (f.praediktor == 2)
      for (std::size_t y = 0; y < 60; ++y)
        for (std::size_t i = zeile; i-- > f.spp;)
          gespeichert[y * zeile + i] =
              uint8_t(gespeichert[y * zeile + i] - gespeichert[y * zeile + i - f.spp]);
    std::vector<std::vector<uint8_t>> streifen;
    for (uint32_t y0 = 0; y0 < h; y0 += rps)  // every strip rps rows, the last one too
      streifen.push_back(zlib(&gespeichert[y0 * zeile], rps * zeile));
    if (f.schaden) f.schaden(streifen.back());

    test::TempOrdner t;
    const std::string datei = t / "streifen.tif";
    test::schreiben(datei, deflate_tiff(w, h, f.spp, rps, f.praediktor, streifen));
    const std::vector<uint8_t> soll(px.begin(), px.begin() + zeile * h);
    if (f.ganz) {
      ASSERT_EQ(libtiff_zlib(datei), soll) << "libtiff";
      const auto e = test::umwandeln(t, datei);
      ASSERT_TRUE(test::qpdf_ok(e.pdf));
      test::Raster r{int(w), int(h), {}};
      for (std::size_t i = 0; i < soll.size(); ++i)
        for (int c = 0; c < (f.spp == 1 ? 3 : 1); ++c) r.rgb.push_back(soll[i]);
      EXPECT_EQ(test::max_abweichung(test::mupdf_rendern_auf(e.pdf, 1, w, h), r), 0) << "mupdf";
      EXPECT_EQ(test::max_abweichung(test::poppler_rendern_auf(e.pdf, 1, w, h), r), 0) << "poppler";
    } else {
      ASSERT_NE(libtiff_zlib(datei), soll) << "libtiff";
      const std::string ziel = t / "streifen.pdf";
      const std::string m = test::fehlermeldung({datei}, ziel);
      EXPECT_EQ(m.rfind(datei + ": TIFF-Bilddaten beschaedigt", 0), 0u)
          << (m.empty() ? "no failure" : m);
      EXPECT_FALSE(std::filesystem::exists(ziel));
    }
  }
}

// The predictor undone a whole vector at a time must sum each row as byte by byte does, at every
// width around the vector's 16 bytes, with the sum wrapping, flat stretches (differences of 0)
// keeping the sum before them, and rows not running into each other.
TEST(tiff_entpacken_test, the_predictor_sums_each_row_as_byte_by_byte_does) {
  const struct {
    std::size_t breite;
    unsigned spp;
  } faelle[] = {{1, 1},  {2, 1},  {15, 1}, {16, 1}, {17, 1},   {31, 1}, {32, 1},
                {33, 1}, {47, 1}, {48, 1}, {49, 1}, {2481, 1}, {17, 3}, {33, 4}};
  std::mt19937 zufall(7);
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.breite);
    const std::size_t zeilenbytes = f.breite * f.spp, zeilen = 3;
    std::vector<uint8_t> daten(zeilenbytes * zeilen);
    for (std::size_t i = 0; i < daten.size(); ++i)
      daten[i] = i % 80 < 40 || i % 5 == 0 ? 0 : static_cast<uint8_t>(zufall());
    std::vector<uint8_t> erwartet = daten;
    for (std::size_t y = 0; y < zeilen; ++y)
      for (std::size_t i = f.spp; i < zeilenbytes; ++i)
        erwartet[y * zeilenbytes + i] = static_cast<uint8_t>(erwartet[y * zeilenbytes + i] +
                                                             erwartet[y * zeilenbytes + i - f.spp]);
    paginor::praediktor_8bit_aufheben(daten.data(), zeilenbytes, zeilen, f.spp);
    EXPECT_TRUE(daten == erwartet);
  }
}

TEST(tiff_entpacken_test, corpus_lzw_and_deflate_tiffs_decode_as_libtiff_decodes_them) {
  const auto k = test::korpus();
  if (k.empty()) GTEST_SKIP() << "no corpus";
  int bloecke = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(k)) {
    const auto endung = e.path().extension().string();
    if (e.is_regular_file() && (endung == ".tif" || endung == ".tiff"))
      bloecke += bloecke_vergleichen(e.path().string());
  }
  // The corpus holds LZW files (Photoshop's CMYK, libtiff's strike.tif).
  EXPECT_GT(bloecke, 0);
}

}  // namespace
