// --max-dpi: pictures finer than the bound at their size on the page are resampled by area
// average and stored within 38 dB PSNR of the resampled picture; the rest keep
// their bytes. Checked with what pdfimages lists and what poppler and mupdf draw.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "bilder.h"
#include "codec/abtasten.h"
#include "paginor_engine.h"
#include "werkzeug.h"

namespace {

// A photo-like picture with fine detail: one-pixel black and white stripes in its top left
// quarter, which only a filter that averages areas turns into an even grey.
test::Raster fein(int breite, int hoehe) {
  test::Raster r = test::muster(breite, hoehe);
  for (int y = 0; y < hoehe / 2; ++y)
    for (int x = 0; x < breite / 2; ++x)
      for (int c = 0; c < 3; ++c) r.rgb[(std::size_t(y) * breite + x) * 3 + c] = x % 2 ? 255 : 0;
  return r;
}

test::Raster gemittelt(const test::Raster& r, int breite, int hoehe) {
  test::Raster n;
  n.breite = breite;
  n.hoehe = hoehe;
  n.rgb.resize(std::size_t(breite) * hoehe * 3);
  paginor::flaeche_mitteln(r.rgb.data(), r.breite, r.hoehe, n.rgb.data(), breite, hoehe);
  return n;
}

double psnr(const test::Raster& a, const test::Raster& b) {
  if (a.breite != b.breite || a.hoehe != b.hoehe) return 0;
  double summe = 0;
  for (std::size_t i = 0; i < a.rgb.size(); ++i) summe += std::pow(a.rgb[i] - b.rgb[i], 2.0);
  if (summe == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 * a.rgb.size() / summe);
}

std::string umwandeln(const test::TempOrdner& t, const std::string& bild, const std::string& pdf,
                      const paginor::Optionen& o) {
  paginor::to_pdf({t / bild}, t / pdf, true, o);
  return t / pdf;
}

TEST(verkleinern_test, area_average_keeps_flat_colour_and_averages_the_coded_values) {
  test::Raster flach;
  flach.breite = 7;
  flach.hoehe = 5;
  for (int i = 0; i < 35; ++i) flach.rgb.insert(flach.rgb.end(), {10, 200, 30});
  const test::Raster klein = gemittelt(flach, 3, 2);
  for (std::size_t i = 0; i < klein.rgb.size(); i += 3)
    EXPECT_EQ(std::vector<int>(klein.rgb.begin() + i, klein.rgb.begin() + i + 3),
              (std::vector<int>{10, 200, 30}));
  // Black and white stripes become the middle grey; a third of a pixel's share counts a third.
  const test::Raster streifen = gemittelt(fein(8, 8), 2, 2);
  EXPECT_EQ(int(streifen.px(0, 0)[0]), 128);
  test::Raster drei;
  drei.breite = 3;
  drei.hoehe = 1;
  drei.rgb = {0, 0, 0, 255, 255, 255, 90, 90, 90};
  const test::Raster zwei = gemittelt(drei, 2, 1);
  EXPECT_EQ(int(zwei.px(0, 0)[0]), 85);   // (0 + 255 / 2) / 1.5
  EXPECT_EQ(int(zwei.px(1, 0)[0]), 145);  // (255 / 2 + 90) / 1.5
}

TEST(verkleinern_test, pictures_above_the_bound_shrink_to_it_and_stay_within_38_db) {
  const test::Raster foto = fein(600, 400);
  const std::vector<uint8_t> jpeg300 = test::jpeg_bauen(foto, {.jfif_dpi = 300});
  test::JpegArt gedreht{.jfif_dpi = 300};
  gedreht.app1 = test::exif_app1(test::exif_bauen(6));
  const std::vector<uint8_t> jpeg_gedreht = test::jpeg_bauen(foto, gedreht);
  const test::Raster png_bild = fein(400, 300);
  // Four colours: indices of 2 bits.
  const std::vector<uint8_t> palette = {0, 0, 0, 255, 255, 255, 200, 30, 30, 30, 30, 200};
  std::vector<uint8_t> indizes;
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 240; x += 4) {
      uint8_t b = 0;
      for (int i = 0; i < 4; ++i) b |= ((y < 120 ? (x + i) % 2 : (x + i) / 60) & 3) << (6 - 2 * i);
      indizes.push_back(b);
    }
  test::Raster palette_bild;
  palette_bild.breite = palette_bild.hoehe = 240;
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 240; ++x) {
      const int i = (y < 120 ? x % 2 : x / 60) & 3;
      palette_bild.rgb.insert(palette_bild.rgb.end(), palette.begin() + 3 * i,
                              palette.begin() + 3 * i + 3);
    }
  std::vector<uint8_t> grau;
  for (int y = 0; y < 300; ++y)
    for (int x = 0; x < 300; ++x) grau.push_back(y < 150 ? (x % 2) * 255 : x * 255 / 299);
  test::Raster grau_bild;
  grau_bild.breite = grau_bild.hoehe = 300;
  for (uint8_t g : grau) grau_bild.rgb.insert(grau_bild.rgb.end(), {g, g, g});

  test::PngArt palette_art, grau_art;
  palette_art.farbtyp = 3;
  palette_art.bittiefe = 2;
  palette_art.palette = palette;
  grau_art.farbtyp = 0;

  const struct Fall {
    const char* name;
    std::vector<uint8_t> datei;
    test::Raster quelle;  // its pixels, as stored
    double max_dpi;
    double seite_w, seite_h;  // --pagesize in points, 0: none
    int orientierung;
    int breite, hoehe;  // the stored raster afterwards
    double seite_pt_w, seite_pt_h;
  } faelle[] = {
      {"jpeg300.jpg", jpeg300, test::jpeg_dekodieren(jpeg300), 150, 0, 0, 1, 300, 200, 144, 96},
      {"jpeg300.jpg", jpeg300, test::jpeg_dekodieren(jpeg300), 100, 0, 0, 1, 200, 133, 144, 96},
      {"gedreht.jpg", jpeg_gedreht, test::jpeg_dekodieren(jpeg_gedreht), 150, 0, 0, 6, 300, 200, 96,
       144},
      // 72 dpi on its own page, 288 dpi on a page of a quarter of its size.
      {"rgb.png", test::png_bauen(png_bild), png_bild, 150, 100, 75, 1, 208, 156, 100, 75},
      {"palette.png", test::png_bauen(240, 240, indizes, palette_art), palette_bild, 150, 60, 60, 1,
       125, 125, 60, 60},
      {"grau.png", test::png_bauen(300, 300, grau, grau_art), grau_bild, 100, 72, 72, 1, 100, 100,
       72, 72},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(std::string(f.name) + " at " + std::to_string(f.max_dpi));
    test::TempOrdner t;
    test::schreiben(t.pfad() / f.name, f.datei);
    paginor::Optionen o;
    o.max_dpi = f.max_dpi;
    o.seite.breite_pt = f.seite_w;
    o.seite.hoehe_pt = f.seite_h;
    const std::string pdf = umwandeln(t, f.name, "k.pdf", o);
    ASSERT_TRUE(test::qpdf_ok(pdf));
    const std::vector<test::PdfBild> bilder = test::pdfimages(pdf);
    ASSERT_EQ(bilder.size(), 1u);
    EXPECT_EQ(bilder[0].breite, f.breite);
    EXPECT_EQ(bilder[0].hoehe, f.hoehe);
    const test::PdfInfo info = test::pdfinfo(pdf);
    ASSERT_EQ(info.groessen.size(), 1u);
    EXPECT_NEAR(info.groessen[0].first, f.seite_pt_w, 0.01);
    EXPECT_NEAR(info.groessen[0].second, f.seite_pt_h, 0.01);
    // The page drawn at the new raster's size against the source resampled the same way.
    const test::Raster soll =
        test::aufrichten(gemittelt(f.quelle, f.breite, f.hoehe), f.orientierung);
    const bool quer = f.orientierung >= 5;
    const int w = quer ? f.hoehe : f.breite, h = quer ? f.breite : f.hoehe;
    if (f.seite_w == 0) {  // the page is the picture: drawn whole, pixel on pixel
      EXPECT_GE(psnr(test::poppler_rendern_auf(pdf, 1, w, h), soll), 38);
      EXPECT_GE(psnr(test::mupdf_rendern_auf(pdf, 1, w, h), soll), 38);
    } else {  // the picture fills the page's width: drawn at its pixels' size
      const double dpi = 72.0 * w / f.seite_w;
      const test::Raster p = test::poppler_rendern(pdf, 1, dpi),
                         m = test::mupdf_rendern(pdf, 1, dpi);
      EXPECT_GE(psnr(p, soll), 38) << p.breite << "x" << p.hoehe;
      EXPECT_GE(psnr(m, soll), 38) << m.breite << "x" << m.hoehe;
    }
  }
}

TEST(verkleinern_test, pictures_at_or_below_the_bound_keep_their_bytes) {
  const std::vector<uint8_t> jpeg72 = test::jpeg_bauen(test::muster(200, 100));
  const std::vector<uint8_t> jpeg150 = test::jpeg_bauen(test::muster(300, 200), {.jfif_dpi = 150});
  const struct Fall {
    const char* name;
    std::vector<uint8_t> datei;
    double max_dpi;
    double seite_w, seite_h;
  } faelle[] = {
      {"klein.jpg", jpeg72, 150, 0, 0},
      {"genau.jpg", jpeg150, 150, 0, 0},
      // 300 pixels on 2 inches: 150 dpi on this page, though the file states 72.
      {"platziert.png", test::png_bauen(test::muster(300, 150)), 150, 144, 144},
      {"gross_seite.jpg", jpeg150, 100, 600, 400},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.name);
    test::TempOrdner t;
    test::schreiben(t.pfad() / f.name, f.datei);
    paginor::Optionen o;
    o.seite.breite_pt = f.seite_w;
    o.seite.hoehe_pt = f.seite_h;
    const std::string ohne = umwandeln(t, f.name, "ohne.pdf", o);
    o.max_dpi = f.max_dpi;
    const std::string mit = umwandeln(t, f.name, "mit.pdf", o);
    EXPECT_EQ(test::lesen(mit), test::lesen(ohne));
    if (f.datei[0] == 0xFF) {
      EXPECT_EQ(test::bildstrom(mit), f.datei);
    }
  }
}

TEST(verkleinern_test, a_job_mixes_both_and_a_bad_bound_is_refused_before_anything_is_read) {
  test::TempOrdner t;
  const std::vector<uint8_t> klein = test::jpeg_bauen(test::muster(100, 80));
  test::schreiben(t.pfad() / "klein.jpg", klein);
  test::schreiben(t.pfad() / "gross.jpg", test::jpeg_bauen(fein(600, 400), {.jfif_dpi = 600}));
  paginor::Optionen o;
  o.max_dpi = 200;
  paginor::to_pdf({t / "gross.jpg", t / "klein.jpg"}, t / "k.pdf", true, o);
  const std::vector<test::PdfBild> bilder = test::pdfimages(t / "k.pdf");
  ASSERT_EQ(bilder.size(), 2u);
  EXPECT_EQ(bilder[0].breite, 200);  // 1 inch at 200 dpi
  EXPECT_EQ(bilder[1].breite, 100);
  EXPECT_EQ(test::bildstrom(t / "k.pdf", 1), klein);
  for (double falsch : {-1.0, std::nan(""), HUGE_VAL}) {
    o.max_dpi = falsch;
    try {
      paginor::to_pdf({t / "gross.jpg"}, t / "f.pdf", true, o);
      ADD_FAILURE() << falsch;
    } catch (const paginor::Fehler& e) {
      EXPECT_NE(std::string(e.what()).find("hoechste Aufloesung"), std::string::npos);
    }
    EXPECT_FALSE(std::filesystem::exists(t.pfad() / "f.pdf"));
  }
}

}  // namespace
