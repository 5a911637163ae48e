// TIFF input: fixtures written with libtiff, converted with to_pdf, judged by qpdf, poppler and
// mupdf.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "bilder.h"
#include "farbabstand.h"
#include "paginor_engine.h"
#include "werkzeug.h"

namespace {

struct TiffArt {
  uint16_t photometric = PHOTOMETRIC_RGB;
  uint16_t bps = 8;
  uint16_t spp = 3;
  std::vector<uint16_t> extra;            // ExtraSamples
  uint16_t planar = PLANARCONFIG_CONTIG;
  uint16_t kompression = COMPRESSION_NONE;
  uint32_t kachel = 0;                    // tile edge, 0 = strips
  uint32_t streifen = 0;                  // rows per strip, 0 = one strip
  int orientierung = 0;                   // 0 = no tag
  float aufloesung = 0;                   // 0 = no tag
  uint16_t einheit = RESUNIT_INCH;
  std::vector<uint16_t> palette;          // all red, then green, then blue values
  std::vector<uint8_t> icc;
  uint16_t format = SAMPLEFORMAT_UINT;
  std::vector<uint16_t> zweite_seite;     // samples of a second page (same size), if not empty
};

// Packs one plane's rows: `samples` holds w*h*spp values in pixel order; plane `p` of `n` planes
// takes sample p (or all samples when n == 1).
std::vector<uint8_t> packen(int w, int h, const std::vector<uint16_t>& samples, const TiffArt& a,
                            int ebene, int ebenen, int y0, int zeilen, int x0, int spalten) {
  const int spp_ebene = ebenen == 1 ? a.spp : 1;
  const std::size_t zeile_bytes = (std::size_t(spalten) * spp_ebene * a.bps + 7) / 8;
  std::vector<uint8_t> out(zeile_bytes * zeilen, 0);
  if (a.bps > 16) return out;  // wide samples stay zero
  for (int y = 0; y < zeilen; ++y)
    for (int x = 0; x < spalten; ++x)
      for (int s = 0; s < spp_ebene; ++s) {
        const int sx = std::min(x0 + x, w - 1), sy = std::min(y0 + y, h - 1);
        const uint16_t v = samples[(std::size_t(sy) * w + sx) * a.spp + (ebenen == 1 ? s : ebene)];
        const std::size_t i = std::size_t(x) * spp_ebene + s;
        uint8_t* z = &out[y * zeile_bytes];
        if (a.bps == 16) std::memcpy(z + i * 2, &v, 2);
        else if (a.bps == 8) z[i] = static_cast<uint8_t>(v);
        else z[i * a.bps / 8] |= static_cast<uint8_t>(v << (8 - a.bps - (i * a.bps) % 8));
      }
  return out;
}

void seite_schreiben(TIFF* t, int w, int h, const std::vector<uint16_t>& samples, const TiffArt& a) {
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, a.bps);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, a.spp);
  TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, a.format);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, a.photometric);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, a.planar);
  TIFFSetField(t, TIFFTAG_COMPRESSION, a.kompression);
  if (!a.extra.empty()) TIFFSetField(t, TIFFTAG_EXTRASAMPLES, a.extra.size(), a.extra.data());
  if (a.orientierung) TIFFSetField(t, TIFFTAG_ORIENTATION, a.orientierung);
  if (a.aufloesung > 0) {
    TIFFSetField(t, TIFFTAG_XRESOLUTION, a.aufloesung);
    TIFFSetField(t, TIFFTAG_YRESOLUTION, a.aufloesung);
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, a.einheit);
  }
  if (!a.palette.empty()) {
    const std::size_t n = a.palette.size() / 3;
    TIFFSetField(t, TIFFTAG_COLORMAP, a.palette.data(), a.palette.data() + n, a.palette.data() + 2 * n);
  }
  if (!a.icc.empty()) TIFFSetField(t, TIFFTAG_ICCPROFILE, uint32_t(a.icc.size()), a.icc.data());
  if (a.kompression == COMPRESSION_JPEG) {
    TIFFSetField(t, TIFFTAG_JPEGQUALITY, 90);
    if (a.photometric == PHOTOMETRIC_YCBCR) TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
  }
  if (a.photometric == PHOTOMETRIC_YCBCR && a.kompression != COMPRESSION_JPEG)
    TIFFSetField(t, TIFFTAG_YCBCRSUBSAMPLING, 1, 1);
  const int ebenen = a.planar == PLANARCONFIG_SEPARATE ? a.spp : 1;
  if (a.kachel) {
    TIFFSetField(t, TIFFTAG_TILEWIDTH, a.kachel);
    TIFFSetField(t, TIFFTAG_TILELENGTH, a.kachel);
    const int k = static_cast<int>(a.kachel);
    for (int p = 0; p < ebenen; ++p)
      for (int y = 0; y < h; y += k)
        for (int x = 0; x < w; x += k) {
          auto d = packen(w, h, samples, a, p, ebenen, y, k, x, k);
          ASSERT_GE(TIFFWriteEncodedTile(t, TIFFComputeTile(t, x, y, 0, p), d.data(), d.size()), 0);
        }
  } else {
    const int rps = a.streifen ? static_cast<int>(a.streifen) : h;
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rps);
    for (int p = 0; p < ebenen; ++p)
      for (int y = 0; y < h; y += rps) {
        const int n = std::min(rps, h - y);
        auto d = packen(w, h, samples, a, p, ebenen, y, n, 0, w);
        ASSERT_GE(TIFFWriteEncodedStrip(t, TIFFComputeStrip(t, y, p), d.data(), d.size()), 0);
      }
  }
  ASSERT_TRUE(TIFFWriteDirectory(t));
}

std::vector<uint8_t> tiff_bauen(int w, int h, const std::vector<uint16_t>& samples, const TiffArt& a = {}) {
  test::TempOrdner t;
  const std::string p = t / "x.tif";
  TIFF* tif = TIFFOpen(p.c_str(), "w");
  EXPECT_NE(tif, nullptr);
  seite_schreiben(tif, w, h, samples, a);
  if (!a.zweite_seite.empty()) seite_schreiben(tif, w, h, a.zweite_seite, a);
  TIFFClose(tif);
  return test::lesen(p);
}

// Samples from a raster: RGB, or one channel for grey.
std::vector<uint16_t> aus_raster(const test::Raster& r, int kanaele) {
  std::vector<uint16_t> s;
  for (std::size_t i = 0; i < r.rgb.size(); i += 3)
    for (int c = 0; c < kanaele; ++c) s.push_back(r.rgb[i + c]);
  return s;
}

// Deterministic noise with every bit in play: catches a clipped low byte or a lost rounding.
uint16_t rauschen(uint32_t i) { return static_cast<uint16_t>((i * 2654435761u) >> 13); }

test::Raster leer(int w, int h) {
  test::Raster r;
  r.breite = w;
  r.hoehe = h;
  r.rgb.resize(std::size_t(w) * h * 3);
  return r;
}

uint8_t acht(uint16_t v) { return static_cast<uint8_t>(std::lround(v / 257.0)); }

// The file as libtiff's own RGBA reader decodes it (orientation 1 files only).
test::Raster tiff_dekodieren(const std::vector<uint8_t>& bytes) {
  test::TempOrdner t;
  test::schreiben(t / "d.tif", bytes);
  TIFF* tif = TIFFOpen((t / "d.tif").c_str(), "r");
  uint32_t w = 0, h = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
  std::vector<uint32_t> px(std::size_t(w) * h);
  EXPECT_TRUE(TIFFReadRGBAImageOriented(tif, w, h, px.data(), ORIENTATION_TOPLEFT, 0));
  TIFFClose(tif);
  test::Raster r = leer(int(w), int(h));
  for (std::size_t i = 0; i < px.size(); ++i) {
    r.rgb[i * 3] = TIFFGetR(px[i]);
    r.rgb[i * 3 + 1] = TIFFGetG(px[i]);
    r.rgb[i * 3 + 2] = TIFFGetB(px[i]);
  }
  return r;
}

// The message converting `datei` alone gives ("" when it converts); a failure leaves no PDF.
std::string meldung_von(const std::string& datei) {
  test::TempOrdner t;
  return test::umwandeln(t, datei, test::darf_scheitern).fehler;
}

struct Fall {
  const char* name;
  int w, h;
  TiffArt art;
  std::vector<uint16_t> samples;
  test::Raster erwartet;
};

std::vector<Fall> verlustfreie_faelle() {
  const int w = 37, h = 23;  // odd sizes: rows of sub-byte samples end mid-byte, tiles overhang
  const test::Raster m = test::muster(w, h);
  std::vector<Fall> f;
  auto fall = [&](const char* name, TiffArt a, std::vector<uint16_t> s, test::Raster e) {
    f.push_back({name, w, h, std::move(a), std::move(s), std::move(e)});
  };
  auto grau = [&](auto wert) {  // expected grey raster from a per-pixel function
    test::Raster e = leer(w, h);
    for (int i = 0; i < w * h; ++i) std::memset(&e.rgb[i * 3], wert(i), 3);
    return e;
  };

  fall("rgb 8", {}, aus_raster(m, 3), m);
  {
    TiffArt a;
    a.kompression = COMPRESSION_LZW;
    a.planar = PLANARCONFIG_SEPARATE;
    a.streifen = 5;
    fall("rgb 8 separate planes, LZW, strips", a, aus_raster(m, 3), m);
  }
  {
    std::vector<uint16_t> s(w * h * 3);
    test::Raster e = leer(w, h);
    for (std::size_t i = 0; i < s.size(); ++i) e.rgb[i] = acht(s[i] = rauschen(i));
    TiffArt a;
    a.bps = 16;
    fall("rgb 16", a, s, e);
    a.planar = PLANARCONFIG_SEPARATE;
    a.kompression = COMPRESSION_ADOBE_DEFLATE;
    fall("rgb 16 separate planes, Deflate", a, s, e);
  }
  {
    std::vector<uint16_t> s;
    for (int i = 0; i < w * h; ++i) {
      for (int c = 0; c < 3; ++c) s.push_back(m.rgb[i * 3 + c]);
      s.push_back(i % w < w / 2 ? 0 : 100);  // half transparent, half at 100/255
    }
    TiffArt a;
    a.spp = 4;
    a.extra = {EXTRASAMPLE_ASSOCALPHA};
    fall("rgba 8 associated alpha: colours as stored", a, s, m);
    a.extra = {EXTRASAMPLE_UNASSALPHA};
    a.kachel = 16;
    a.kompression = COMPRESSION_LZW;
    fall("rgba 8 unassociated alpha, tiles", a, s, m);
  }
  {
    TiffArt a;
    a.photometric = PHOTOMETRIC_MINISBLACK;
    a.spp = 1;
    a.kompression = COMPRESSION_ADOBE_DEFLATE;
    const auto s = aus_raster(m, 1);
    fall("grey 8", a, s, grau([&](int i) { return s[i]; }));
    a.kachel = 16;
    fall("grey 8 tiles", a, s, grau([&](int i) { return s[i]; }));
    a.kachel = 0;
    a.photometric = PHOTOMETRIC_MINISWHITE;
    fall("grey 8 min-is-white", a, s, grau([&](int i) { return 255 - s[i]; }));

    std::vector<uint16_t> s16(w * h);
    for (int i = 0; i < w * h; ++i) s16[i] = rauschen(i);
    a.photometric = PHOTOMETRIC_MINISBLACK;
    a.bps = 16;
    fall("grey 16", a, s16, grau([&](int i) { return acht(s16[i]); }));
    a.photometric = PHOTOMETRIC_MINISWHITE;
    fall("grey 16 min-is-white", a, s16, grau([&](int i) { return 255 - acht(s16[i]); }));

    for (uint16_t bps : {uint16_t(1), uint16_t(2), uint16_t(4)}) {
      std::vector<uint16_t> sb(w * h);
      for (int i = 0; i < w * h; ++i) sb[i] = (i * 7 + i / w) % (1 << bps);
      a.photometric = PHOTOMETRIC_MINISBLACK;
      a.bps = bps;
      a.kompression = COMPRESSION_NONE;
      static const char* namen[] = {"", "grey 1", "grey 2", "", "grey 4"};
      fall(namen[bps], a, sb, grau([&, bps](int i) { return sb[i] * 255 / ((1 << bps) - 1); }));
    }
  }
  for (uint16_t bps : {uint16_t(4), uint16_t(8)}) {
    const int n = 1 << bps;
    TiffArt a;
    a.photometric = PHOTOMETRIC_PALETTE;
    a.spp = 1;
    a.bps = bps;
    a.kompression = COMPRESSION_PACKBITS;
    for (int c = 0; c < 3; ++c)
      for (int i = 0; i < n; ++i) a.palette.push_back(rauschen(i * 3 + c + 11));
    std::vector<uint16_t> s(w * h);
    test::Raster e = leer(w, h);
    for (int i = 0; i < w * h; ++i) {
      s[i] = (i * 5 + i / w * 3) % n;
      for (int c = 0; c < 3; ++c) e.rgb[i * 3 + c] = acht(a.palette[c * n + s[i]]);
    }
    fall(bps == 4 ? "palette 4" : "palette 8", a, s, e);
    if (bps == 8) {
      // Old writers put 8-bit values into the 16-bit ColorMap; taken as they are.
      for (auto& v : a.palette) v >>= 8;
      for (int i = 0; i < w * h; ++i)
        for (int c = 0; c < 3; ++c) e.rgb[i * 3 + c] = static_cast<uint8_t>(a.palette[c * n + s[i]]);
      fall("palette 8 with an 8-bit ColorMap", a, s, e);
    }
  }
  {
    TiffArt a;
    a.photometric = PHOTOMETRIC_MINISWHITE;
    a.spp = 1;
    a.bps = 1;
    a.kompression = COMPRESSION_CCITTFAX4;
    std::vector<uint16_t> s(w * h);
    for (int i = 0; i < w * h; ++i) s[i] = ((i % w) / 3 + (i / w) / 2) % 2;
    fall("bilevel G4", a, s, grau([&](int i) { return s[i] ? 0 : 255; }));
  }
  {
    std::vector<uint16_t> s(w * h * 5);
    test::Raster e = leer(w, h);
    for (int i = 0; i < w * h; ++i) {
      uint16_t* p = &s[i * 5];
      for (int c = 0; c < 5; ++c) p[c] = rauschen(i * 5 + c) >> 8;
      for (int c = 0; c < 3; ++c)
        e.rgb[i * 3 + c] = static_cast<uint8_t>(std::lround((255 - p[c]) * (255 - p[3]) / 255.0));
    }
    TiffArt a;
    a.photometric = PHOTOMETRIC_SEPARATED;
    a.spp = 5;
    a.extra = {EXTRASAMPLE_UNASSALPHA};
    a.kompression = COMPRESSION_LZW;
    fall("cmyk 8 with alpha", a, s, e);
    a.planar = PLANARCONFIG_SEPARATE;
    fall("cmyk 8 separate planes", a, s, e);
  }
  return f;
}

TEST(tiff_test, lossless_kinds_become_flate_rgb_pages_equal_to_their_pixels_in_poppler_and_mupdf) {
  for (const Fall& f : verlustfreie_faelle()) {
    SCOPED_TRACE(f.name);
    test::TempOrdner t;
    const std::string ein = t / "bild.tif", pdf = t / "bild.pdf";
    test::schreiben(ein, tiff_bauen(f.w, f.h, f.samples, f.art));
    ASSERT_NO_THROW(paginor::to_pdf({ein}, pdf));
    std::string bericht;
    EXPECT_TRUE(test::qpdf_ok(pdf, &bericht)) << bericht;
    const auto info = test::pdfinfo(pdf);
    ASSERT_EQ(info.seiten, 1);
    EXPECT_NEAR(info.groessen[0].first, f.w, 0.01);
    EXPECT_NEAR(info.groessen[0].second, f.h, 0.01);
    const auto bilder = test::pdfimages(pdf);
    ASSERT_EQ(bilder.size(), 1u);
    EXPECT_EQ(bilder[0].farbe, "rgb");
    EXPECT_EQ(bilder[0].bpc, 8);
    EXPECT_EQ(bilder[0].enc, "image");
    EXPECT_EQ(test::max_abweichung(test::mupdf_rendern_auf(pdf, 1, f.w, f.h), f.erwartet), 0);
    EXPECT_EQ(test::max_abweichung(test::poppler_rendern_auf(pdf, 1, f.w, f.h), f.erwartet), 0);
  }
}

// A CMYK profile every machine with the test packages has (Ghostscript's SWOP-like default).
constexpr const char* cmyk_profil = "/usr/share/color/icc/ghostscript/default_cmyk.icc";
constexpr const char* srgb_profil = "/usr/share/color/icc/sRGB.icc";

TEST(tiff_test, cmyk_goes_through_its_embedded_profile_and_without_one_through_the_plain_formula) {
  if (!std::filesystem::exists(cmyk_profil) || !std::filesystem::exists(srgb_profil))
    GTEST_SKIP() << "no CMYK or sRGB profile installed";
  const int w = 40, h = 30;
  std::vector<uint16_t> s(w * h * 4);
  for (int i = 0; i < w * h; ++i) {
    const int x = i % w, y = i / w;
    s[i * 4] = static_cast<uint16_t>(x * 255 / (w - 1));
    s[i * 4 + 1] = static_cast<uint16_t>(y * 255 / (h - 1));
    s[i * 4 + 2] = static_cast<uint16_t>((x + y) * 4 % 256);
    s[i * 4 + 3] = static_cast<uint16_t>(x < w / 2 ? 0 : y * 3);
  }
  for (bool mit_profil : {true, false})
    for (uint16_t planar : {uint16_t(PLANARCONFIG_CONTIG), uint16_t(PLANARCONFIG_SEPARATE)}) {
      SCOPED_TRACE(std::string(mit_profil ? "profile" : "no profile") + " planar " +
                   std::to_string(planar));
      TiffArt a;
      a.photometric = PHOTOMETRIC_SEPARATED;
      a.spp = 4;
      a.planar = planar;
      a.kompression = COMPRESSION_LZW;
      if (mit_profil) a.icc = test::lesen(cmyk_profil);
      test::TempOrdner t;
      const std::string ein = t / "cmyk.tif", pdf = t / "cmyk.pdf";
      test::schreiben(ein, tiff_bauen(w, h, s, a));
      ASSERT_NO_THROW(paginor::to_pdf({ein}, pdf));
      const auto bilder = test::pdfimages(pdf);
      ASSERT_EQ(bilder.size(), 1u);
      EXPECT_EQ(bilder[0].farbe, "rgb");  // the CMYK profile does not travel
      const test::Raster im = test::imagemagick_srgb(ein, srgb_profil);
      if (im.rgb.empty()) GTEST_SKIP() << "ImageMagick can't convert";
      const test::DeltaE d = test::delta_e(test::mupdf_rendern_auf(pdf, 1, w, h), im);
      EXPECT_LT(d.mittel, 1.0);
      EXPECT_LT(d.max, 2.0);
    }
}

TEST(tiff_test, orientation_tag_turns_the_page_not_the_pixels_for_plain_and_libtiff_rgba_paths) {
  const int w = 40, h = 24;
  const test::Raster m = test::muster(w, h);
  // YCbCr without JPEG goes through libtiff's RGBA reader, which must not flip the raster
  // itself for orientations 2, 3, 4 and 6 (the page matrix does it).
  std::vector<uint16_t> ycc;
  for (std::size_t i = 0; i < m.rgb.size(); i += 3) {
    const double r = m.rgb[i], g = m.rgb[i + 1], b = m.rgb[i + 2];
    const double y = 0.299 * r + 0.587 * g + 0.114 * b;
    ycc.push_back(static_cast<uint16_t>(std::lround(y)));
    ycc.push_back(static_cast<uint16_t>(std::clamp(std::lround((b - y) / 1.772 + 128), 0L, 255L)));
    ycc.push_back(static_cast<uint16_t>(std::clamp(std::lround((r - y) / 1.402 + 128), 0L, 255L)));
  }
  for (int o : {2, 3, 4, 6, 8}) {
    for (bool rgba_weg : {false, true}) {
      SCOPED_TRACE("orientation " + std::to_string(o) + (rgba_weg ? " YCbCr" : " RGB"));
      TiffArt a;
      a.orientierung = o;
      if (rgba_weg) a.photometric = PHOTOMETRIC_YCBCR;
      test::TempOrdner t;
      const std::string ein = t / "o.tif", pdf = t / "o.pdf";
      test::schreiben(ein, tiff_bauen(w, h, rgba_weg ? ycc : aus_raster(m, 3), a));
      ASSERT_NO_THROW(paginor::to_pdf({ein}, pdf));
      EXPECT_TRUE(test::qpdf_ok(pdf));
      const bool quer = o >= 5;
      const int uw = quer ? h : w, uh = quer ? w : h;
      const auto info = test::pdfinfo(pdf);
      ASSERT_EQ(info.seiten, 1);
      EXPECT_NEAR(info.groessen[0].first, uw, 0.01);
      EXPECT_NEAR(info.groessen[0].second, uh, 0.01);
      const test::Raster soll = test::aufrichten(m, o);
      EXPECT_LE(test::max_abweichung(test::mupdf_rendern_auf(pdf, 1, uw, uh), soll), rgba_weg ? 3 : 0);
      EXPECT_LE(test::max_abweichung(test::poppler_rendern_auf(pdf, 1, uw, uh), soll), rgba_weg ? 3 : 0);
    }
  }
}

TEST(tiff_test, resolution_tag_sets_the_page_size) {
  const struct { float wert; uint16_t einheit; double breite_pt, hoehe_pt; } faelle[] = {
      {300, RESUNIT_INCH, 150 * 72 / 300.0, 60 * 72 / 300.0},
      {100, RESUNIT_CENTIMETER, 150 * 72 / 254.0, 60 * 72 / 254.0},
      {300, RESUNIT_NONE, 150, 60},   // no unit: an aspect ratio only, 72 dpi
  };
  const test::Raster m = test::muster(150, 60);
  for (const auto& f : faelle) {
    SCOPED_TRACE(std::to_string(f.wert) + " unit " + std::to_string(f.einheit));
    TiffArt a;
    a.aufloesung = f.wert;
    a.einheit = f.einheit;
    test::TempOrdner t;
    const std::string ein = t / "r.tif", pdf = t / "r.pdf";
    test::schreiben(ein, tiff_bauen(150, 60, aus_raster(m, 3), a));
    paginor::to_pdf({ein}, pdf);
    const auto info = test::pdfinfo(pdf);
    ASSERT_EQ(info.seiten, 1);
    EXPECT_NEAR(info.groessen[0].first, f.breite_pt, 0.05);
    EXPECT_NEAR(info.groessen[0].second, f.hoehe_pt, 0.05);
    EXPECT_EQ(test::max_abweichung(test::mupdf_rendern_auf(pdf, 1, 150, 60), m), 0);
  }
}

TEST(tiff_test, jpeg_compressed_tiff_is_stored_as_jpeg_and_looks_like_the_source) {
  const int w = 64, h = 48;
  const test::Raster m = test::muster(w, h);
  for (uint32_t kachel : {0u, 16u}) {
    SCOPED_TRACE(kachel ? "tiles" : "strips");
    TiffArt a;
    a.photometric = PHOTOMETRIC_YCBCR;
    a.kompression = COMPRESSION_JPEG;
    a.kachel = kachel;
    a.streifen = 16;
    test::TempOrdner t;
    const std::string ein = t / "j.tif", pdf = t / "j.pdf";
    const auto bytes = tiff_bauen(w, h, aus_raster(m, 3), a);
    test::schreiben(ein, bytes);
    ASSERT_NO_THROW(paginor::to_pdf({ein}, pdf));
    EXPECT_TRUE(test::qpdf_ok(pdf));
    const auto bilder = test::pdfimages(pdf);
    ASSERT_EQ(bilder.size(), 1u);
    EXPECT_EQ(bilder[0].enc, "jpeg");
    EXPECT_EQ(bilder[0].farbe, "rgb");
    EXPECT_EQ(bilder[0].bpc, 8);
    // Against the source as libtiff decodes it, the one JPEG generation we add is small.
    const test::Raster quelle = tiff_dekodieren(bytes);
    const test::Raster r = test::mupdf_rendern_auf(pdf, 1, w, h);
    EXPECT_LT(test::mittlere_abweichung(r, quelle), 1.5);
    EXPECT_LT(test::max_abweichung(r, quelle), 24);
    EXPECT_LT(test::mittlere_abweichung(test::poppler_rendern_auf(pdf, 1, w, h), quelle), 1.5);
    EXPECT_LT(test::mittlere_abweichung(r, m), 4.0);
  }
}

TEST(tiff_test, icc_profile_travels_with_rgb_data_only_and_multipage_files_give_the_first_page) {
  const int w = 20, h = 10;
  const test::Raster m = test::muster(w, h);
  test::TempOrdner t;
  TiffArt rgb;
  rgb.icc = test::icc_rgb();
  rgb.zweite_seite = std::vector<uint16_t>(w * h * 3, 7);
  TiffArt grau;
  grau.photometric = PHOTOMETRIC_MINISBLACK;
  grau.spp = 1;
  grau.icc = test::icc_rgb();
  test::schreiben(t / "rgb.tif", tiff_bauen(w, h, aus_raster(m, 3), rgb));
  test::schreiben(t / "grau.tif", tiff_bauen(w, h, aus_raster(m, 1), grau));
  ASSERT_NO_THROW(paginor::to_pdf({t / "rgb.tif", t / "grau.tif"}, t / "x.pdf"));
  EXPECT_TRUE(test::qpdf_ok(t / "x.pdf"));
  EXPECT_EQ(test::pdfinfo(t / "x.pdf").seiten, 2);
  const auto bilder = test::pdfimages(t / "x.pdf");
  ASSERT_EQ(bilder.size(), 2u);
  EXPECT_EQ(bilder[0].farbe, "icc");
  EXPECT_EQ(bilder[0].komponenten, 3);
  EXPECT_EQ(bilder[1].farbe, "rgb");
  EXPECT_EQ(test::max_abweichung(test::mupdf_rendern_auf(t / "x.pdf", 1, w, h), m), 0);
}

// A little-endian TIFF header and one IFD of SHORT/LONG entries, written by hand.
std::vector<uint8_t> tiff_von_hand(const std::vector<std::pair<uint16_t, uint32_t>>& eintraege,
                                   std::size_t daten = 64) {
  std::vector<uint8_t> d = {'I', 'I', 42, 0, 8, 0, 0, 0};
  auto u16 = [&](uint16_t v) { d.push_back(v & 0xFF); d.push_back(v >> 8); };
  auto u32 = [&](uint32_t v) { u16(v & 0xFFFF); u16(v >> 16); };
  u16(static_cast<uint16_t>(eintraege.size()));
  for (const auto& [tag, wert] : eintraege) {
    u16(tag);
    u16(4);  // LONG
    u32(1);
    u32(wert);
  }
  u32(0);
  d.resize(d.size() + daten, 0x55);
  return d;
}

TEST(tiff_test, broken_and_hostile_files_fail_with_a_message_naming_the_file) {
  const test::Raster m = test::muster(64, 64);
  test::TempOrdner t;
  const auto ganz = tiff_bauen(64, 64, aus_raster(m, 3));
  TiffArt lzw;
  lzw.kompression = COMPRESSION_LZW;
  lzw.streifen = 8;
  const auto ganz_lzw = tiff_bauen(64, 64, aus_raster(m, 3), lzw);
  TiffArt fliess;
  fliess.format = SAMPLEFORMAT_IEEEFP;
  fliess.bps = 32;
  fliess.spp = 1;
  fliess.photometric = PHOTOMETRIC_MINISBLACK;

  const struct { const char* name; std::vector<uint8_t> bytes; const char* ursache; } faelle[] = {
      {"abgeschnitten.tif", {ganz.begin(), ganz.begin() + ganz.size() / 2}, "TIFF"},
      {"abgeschnitten_lzw.tif", {ganz_lzw.begin(), ganz_lzw.begin() + ganz_lzw.size() / 2}, "TIFF"},
      {"kopf.tif", {'I', 'I', 42, 0, 0xF0, 0xFF, 0xFF, 0x7F, 1, 2, 3, 4}, "keine lesbare TIFF-Datei ("},
      {"nur_kopf.tif", {'M', 'M', 0, 42}, "keine lesbare TIFF-Datei"},
      {"riesig.tif",
       tiff_von_hand({{256, 100000}, {257, 100000}, {258, 8}, {259, 1}, {262, 1}, {273, 200},
                      {277, 1}, {278, 100000}, {279, 64}}),
       "Bild zu gross (100000 x 100000 Pixel"},
      // Directory intact, strip data cut short: found while loading, not when writing.
      {"daten_fehlen.tif",
       tiff_von_hand({{256, 64}, {257, 64}, {258, 8}, {259, 1}, {262, 1}, {273, 122},
                      {277, 1}, {278, 64}, {279, 64 * 64}}),
       "TIFF-Bilddaten beschaedigt oder unvollstaendig ("},
      {"gleitkomma.tif", tiff_bauen(8, 8, std::vector<uint16_t>(64 * 2, 0), fliess), "nicht unterstuetzt"},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    const std::string p = t / f.name;
    test::schreiben(p, f.bytes);
    const std::string text = meldung_von(p);
    EXPECT_NE(text.find(p + ": "), std::string::npos) << text;
    EXPECT_NE(text.find(f.ursache), std::string::npos) << text;
  }
}

TEST(tiff_test, every_corpus_tiff_converts_or_fails_with_a_message) {
  const auto k = test::korpus();
  if (k.empty()) GTEST_SKIP() << "no corpus";
  // Every TIFF in the corpus is a valid file.
  EXPECT_GE(test::korpus_umwandeln({".tif", ".tiff"}), 6);
}

TEST(tiff_test, corpus_g4_multipage_scan_gives_one_a4_page_of_its_first_page) {
  const auto k = test::korpus();
  if (k.empty()) GTEST_SKIP() << "no corpus";
  test::TempOrdner t;
  const std::string pdf = t / "g4.pdf";
  paginor::to_pdf({(k / "pillow" / "g4-multi.tiff").string()}, pdf);
  const auto info = test::pdfinfo(pdf);
  ASSERT_EQ(info.seiten, 1);
  const auto bilder = test::pdfimages(pdf);
  ASSERT_EQ(bilder.size(), 1u);
  EXPECT_EQ(bilder[0].breite, 3307);
  EXPECT_EQ(bilder[0].hoehe, 4677);
  EXPECT_EQ(bilder[0].enc, "image");
}

}  // namespace
