// HEIC and AVIF input: fixtures encoded in code with libheif (x265, aom) or put together from
// HEVC tiles, converted with to_pdf, judged by qpdf, poppler and mupdf.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "bilder.h"
#include "farbabstand.h"
#include "heif_bauen.h"
#include "leser.h"
#include "paginor_engine.h"
#include "werkzeug.h"

namespace {

double psnr(const test::Raster& a, const test::Raster& b) {
  if (a.rgb.size() != b.rgb.size()) return 0;
  double summe = 0;
  for (std::size_t i = 0; i < a.rgb.size(); ++i) {
    const double d = double(a.rgb[i]) - b.rgb[i];
    summe += d * d;
  }
  return summe == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * a.rgb.size() / summe);
}

#define KODIERER_NOETIG(avif)                                                 \
  if (!test::heif_kodierer_da(avif))                                          \
  GTEST_SKIP() << "libheif has no " << ((avif) ? "AV1 (aom)" : "HEVC (x265)") \
               << " encoder here: the HEIF fixtures can't be made"

struct Fall {
  const char* name;
  test::HeifArt art;
  int upright;  // the EXIF orientation the page must show the raster in, 1 for as stored
  double breite_pt = 0, hoehe_pt = 0;  // 0: the upright pixel size
  const char* farbe = "rgb";
};

// Every page shows what libheif decodes (transforms applied) within one generation, and the
// stored raster turned as the file's transforms say, whatever its EXIF block claims.
TEST(heif_test, heic_and_avif_kinds_become_upright_rgb_pages_that_look_like_the_picture) {
  KODIERER_NOETIG(false);
  KODIERER_NOETIG(true);
  const int w = 96, h = 64;
  const test::Raster m = test::muster(w, h);
  std::vector<uint8_t> alpha(std::size_t(w) * h);
  for (std::size_t i = 0; i < alpha.size(); ++i) alpha[i] = (i % w) < std::size_t(w / 2) ? 0 : 90;

  std::vector<Fall> faelle;
  faelle.push_back({"heic", {}, 1});
  faelle.push_back({"avif", {.avif = true}, 1});
  faelle.push_back({"heic 10-bit", {.bits = 10}, 1});
  faelle.push_back({"avif 12-bit", {.avif = true, .bits = 12}, 1});
  faelle.push_back({"heic with alpha: colours as stored", {.alpha = alpha}, 1});
  faelle.push_back({"avif with alpha", {.avif = true, .alpha = alpha}, 1});
  for (int o = 2; o <= 8; ++o)
    faelle.push_back({"irot/imir of orientation", {.orientierung = o}, o});
  faelle.push_back({"avif irot/imir of orientation 5", {.avif = true, .orientierung = 5}, 5});
  // The EXIF orientation is not applied on top of the transforms, nor instead of them.
  faelle.push_back(
      {"irot 6 and exif 6: turned once", {.orientierung = 6, .exif = test::exif_bauen(6)}, 6});
  faelle.push_back({"exif 8 alone: as stored", {.exif = test::exif_bauen(8)}, 1});
  faelle.push_back({"exif 300 dpi",
                    {.exif = test::exif_bauen(1, false, 300)},
                    1,
                    w * 72 / 300.0,
                    h * 72 / 300.0});
  faelle.push_back({"icc profile", {.icc = test::icc_rgb()}, 1, 0, 0, "icc"});
  faelle.push_back({"nclx sRGB: no profile", {.primaer = 1, .kennlinie = 13}, 1});

  for (const Fall& f : faelle) {
    SCOPED_TRACE(std::string(f.name) + " " + std::to_string(f.art.orientierung));
    const std::vector<uint8_t> datei = test::heif_bauen(m, f.art);
    ASSERT_FALSE(datei.empty());
    const test::Raster dekodiert = test::heif_dekodieren(datei);
    const test::Raster soll = test::aufrichten(m, f.upright);
    ASSERT_EQ(dekodiert.breite, soll.breite);
    ASSERT_EQ(dekodiert.hoehe, soll.hoehe);
    // The encoders' loss: the decode is near the picture, turned as expected.
    EXPECT_LT(test::mittlere_abweichung(dekodiert, soll), 4.0);

    test::TempOrdner t;
    const auto e = test::umwandeln(t, datei, f.art.avif ? "bild.avif" : "bild.heic");
    ASSERT_EQ(e.fehler, "");
    ASSERT_EQ(e.info.seiten, 1);
    EXPECT_NEAR(e.info.groessen[0].first, f.breite_pt ? f.breite_pt : soll.breite, 0.05);
    EXPECT_NEAR(e.info.groessen[0].second, f.hoehe_pt ? f.hoehe_pt : soll.hoehe, 0.05);
    ASSERT_EQ(e.bilder.size(), 1u);
    EXPECT_EQ(e.bilder[0].farbe, f.farbe);
    EXPECT_EQ(e.bilder[0].bpc, 8);
    for (const test::Raster& r : {test::mupdf_rendern_auf(e.pdf, 1, soll.breite, soll.hoehe),
                                  test::poppler_rendern_auf(e.pdf, 1, soll.breite, soll.hoehe)}) {
      if (e.bilder[0].enc == "image")
        EXPECT_EQ(test::max_abweichung(r, dekodiert), 0);
      else
        EXPECT_GE(psnr(r, dekodiert), 38.0);
    }
  }
}

// HEVC codes 4:2:0 pictures in even sizes: libheif pads an odd one and crops it back with a
// clean aperture (clap), which the page follows.
TEST(heif_test, an_odd_sized_picture_is_cropped_to_its_size_by_its_clean_aperture) {
  KODIERER_NOETIG(false);
  const test::Raster m = test::muster(95, 63);
  const auto datei = test::heif_bauen(m, {.orientierung = 6});
  ASSERT_NE(std::search(datei.begin(), datei.end(), std::begin("clap"), std::end("clap") - 1),
            datei.end());
  const test::Raster soll = test::aufrichten(m, 6);
  test::TempOrdner t;
  const auto e = test::umwandeln(t, datei, "ungerade.heic");
  ASSERT_EQ(e.fehler, "");
  EXPECT_NEAR(e.info.groessen[0].first, 63, 0.05);
  EXPECT_NEAR(e.info.groessen[0].second, 95, 0.05);
  EXPECT_LT(test::mittlere_abweichung(test::mupdf_rendern_auf(e.pdf, 1, 63, 95), soll), 4.0);
}

// A phone-sized picture is a JPEG page (colour at half resolution, as HEVC held it), within the
// bound of the decoded picture.
TEST(heif_test, a_photo_becomes_a_jpeg_within_38_db_of_the_decoded_heic) {
  KODIERER_NOETIG(false);
  test::Raster foto = test::muster(640, 480);
  uint32_t z = 3;
  for (uint8_t& v : foto.rgb) {
    z = z * 1103515245u + 12345u;
    v = uint8_t(std::clamp(int(v) + int((z >> 16) % 7) - 3, 0, 255));
  }
  const auto datei = test::heif_bauen(foto, {.qualitaet = 80});
  test::TempOrdner t;
  const auto e = test::umwandeln(t, datei, "IMG_0001.HEIC");
  ASSERT_EQ(e.fehler, "");
  ASSERT_EQ(e.bilder.size(), 1u);
  EXPECT_EQ(e.bilder[0].enc, "jpeg");
  EXPECT_GE(psnr(test::mupdf_rendern_auf(e.pdf, 1, 640, 480), test::heif_dekodieren(datei)), 38.0);
}

// Grid images (the way iPhones store photos: 512 x 512 tiles, the last row and column cut)
// give one page of the grid's output size.
TEST(heif_test, a_grid_of_hevc_tiles_gives_one_page_of_the_whole_picture_the_same_every_time) {
  KODIERER_NOETIG(false);
  const test::Raster m = test::muster(1100, 700);
  const auto datei = test::heif_gitter(m, 512);
  ASSERT_FALSE(datei.empty());
  const test::Raster dekodiert = test::heif_dekodieren(datei);
  ASSERT_EQ(dekodiert.breite, 1100);
  EXPECT_LT(test::mittlere_abweichung(dekodiert, m), 4.0);
  test::TempOrdner t;
  const auto e = test::umwandeln(t, datei, "gitter.heic");
  ASSERT_EQ(e.fehler, "");
  EXPECT_NEAR(e.info.groessen[0].first, 1100, 0.05);
  EXPECT_NEAR(e.info.groessen[0].second, 700, 0.05);
  EXPECT_GE(psnr(test::mupdf_rendern_auf(e.pdf, 1, 1100, 700), dekodiert), 38.0);

  // Tiles smaller than a coding tree unit, which libheif's threads once decoded differently from
  // run to run: the same file gives the same bytes every time.
  const auto klein = test::heif_gitter(test::muster(40, 24), 16);
  const std::string p = t / "klein.heic";
  test::schreiben(p, klein);
  std::vector<uint8_t> erstes;
  for (int i = 0; i < 6; ++i) {
    const std::string pdf = t / ("klein" + std::to_string(i) + ".pdf");
    paginor::to_pdf({p}, pdf);
    if (i == 0) erstes = test::lesen(pdf);
    EXPECT_EQ(test::lesen(pdf), erstes) << i;
  }
}

// sRGB values of flat patches given in other primaries, by the standard matrices (linear light,
// D65 both): what a colour-managed reader must show of an nclx picture.
test::Raster nach_srgb(const test::Raster& r, const double m[3][3]) {
  auto lin = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
  auto enc = [](double v) {
    v = std::clamp(v, 0.0, 1.0);
    return v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
  };
  test::Raster s = r;
  for (std::size_t i = 0; i < r.rgb.size(); i += 3) {
    const double l[3] = {lin(r.rgb[i] / 255.0), lin(r.rgb[i + 1] / 255.0),
                         lin(r.rgb[i + 2] / 255.0)};
    for (int c = 0; c < 3; ++c)
      s.rgb[i + c] =
          uint8_t(std::lround(255 * enc(m[c][0] * l[0] + m[c][1] * l[1] + m[c][2] * l[2])));
  }
  return s;
}

// The centres of the 4 x 2 patches of 48 pixels, 16 x 16 pixels each, side by side.
test::Raster mitten(const test::Raster& r) {
  test::Raster m{8 * 16, 16, std::vector<uint8_t>(8 * 16 * 16 * 3)};
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 8 * 16; ++x) {
      const int patch = x / 16;
      const uint8_t* p = r.px((patch % 4) * 48 + 16 + x % 16, (patch / 4) * 48 + 16 + y);
      std::memcpy(&m.rgb[(std::size_t(y) * m.breite + x) * 3], p, 3);
    }
  return m;
}

TEST(heif_test,
     nclx_p3_and_bt2020_pictures_show_their_colours_in_colour_managed_readers_within_delta_e_2) {
  KODIERER_NOETIG(false);
  // Patches inside the sRGB gamut once converted.
  const uint8_t farben[8][3] = {{200, 120, 80},  {90, 160, 110}, {100, 110, 190}, {128, 128, 128},
                                {220, 200, 150}, {60, 90, 70},   {170, 80, 140},  {240, 240, 240}};
  test::Raster bild{4 * 48, 2 * 48, {}};
  for (int y = 0; y < bild.hoehe; ++y)
    for (int x = 0; x < bild.breite; ++x) {
      const uint8_t* f = farben[(y / 48) * 4 + x / 48];
      bild.rgb.insert(bild.rgb.end(), f, f + 3);
    }
  // Linear RGB to linear sRGB (both D65): Display P3 (SMPTE EG 432-1) and BT.2020.
  const double p3[3][3] = {
      {1.2249, -0.2247, 0.0}, {-0.0420, 1.0419, 0.0}, {-0.0197, -0.0786, 1.0979}};
  const double bt2020[3][3] = {
      {1.6605, -0.5876, -0.0728}, {-0.1246, 1.1329, -0.0083}, {-0.0182, -0.1006, 1.1187}};
  struct {
    const char* name;
    int primaer, kennlinie;
    const double (*m)[3];
  } const faelle[] = {
      {"Display P3, sRGB transfer", 12, 13, p3},
      {"BT.2020, sRGB transfer", 9, 13, bt2020},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    const auto datei =
        test::heif_bauen(bild, {.primaer = f.primaer, .kennlinie = f.kennlinie, .qualitaet = 95});
    test::TempOrdner t;
    const auto e = test::umwandeln(t, datei, "p3.heic");
    ASSERT_EQ(e.fehler, "");
    ASSERT_EQ(e.bilder.size(), 1u);
    EXPECT_EQ(e.bilder[0].farbe, "icc");
    // Debian's mupdf is built without colour management ("ICC support is not available") and
    // shows ICCBased images as their alternate, DeviceRGB; poppler and Ghostscript go through
    // the profile.
    for (const test::Raster& r :
         {test::poppler_rendern_auf(e.pdf, 1, bild.breite, bild.hoehe),
          test::ghostscript_rendern_auf(e.pdf, 1, bild.breite, bild.hoehe)}) {
      const test::DeltaE d = test::delta_e(mitten(r), mitten(nach_srgb(bild, f.m)));
      EXPECT_LT(d.mittel, 2.0);
      EXPECT_LT(d.max, 3.0);
    }
    // Without the profile the colours would be far off: the check can tell.
    EXPECT_GT(test::delta_e(mitten(bild), mitten(nach_srgb(bild, f.m))).mittel, 2.0);
  }
}

std::string meldung(const test::TempOrdner& t, const std::vector<uint8_t>& bytes,
                    const std::string& name) {
  const std::string p = t / name;
  test::schreiben(p, bytes);
  return test::fehlermeldung({p}, t / "out.pdf");
}

TEST(heif_test, hdr_transfer_is_refused_with_a_message_naming_the_file) {
  KODIERER_NOETIG(false);
  const test::Raster m = test::muster(64, 48);
  test::TempOrdner t;
  EXPECT_EQ(meldung(t, test::heif_bauen(m, {.primaer = 9, .kennlinie = 16, .bits = 10}), "pq.heic"),
            t / "pq.heic" + ": HDR-Bild (Uebertragung PQ) wird nicht unterstuetzt");
  EXPECT_EQ(
      meldung(t, test::heif_bauen(m, {.primaer = 9, .kennlinie = 18, .bits = 10}), "hlg.heic"),
      t / "hlg.heic" + ": HDR-Bild (Uebertragung HLG) wird nicht unterstuetzt");
  EXPECT_FALSE(std::filesystem::exists(t / "out.pdf"));
}

// The offset of the first box `typ` in the file (a plain search is enough for these fixtures).
std::size_t finden(const std::vector<uint8_t>& d, const char* typ) {
  for (std::size_t i = 4; i + 4 <= d.size(); ++i)
    if (std::memcmp(&d[i], typ, 4) == 0) return i - 4;
  return std::string::npos;
}

TEST(heif_test, cut_damaged_and_huge_files_fail_at_load_with_a_message_naming_the_cause) {
  KODIERER_NOETIG(false);
  const test::Raster m = test::muster(96, 64);
  const auto ganz = test::heif_bauen(m);
  const auto gitter = test::heif_gitter(test::muster(600, 300), 256);
  const std::size_t mdat = finden(ganz, "mdat");
  ASSERT_NE(mdat, std::string::npos);
  // ispe of 20000 x 15000 (300 megapixels) or 60000 x 60000: refused at the header.
  auto riesig = [&](uint32_t b, uint32_t h) {
    auto d = ganz;
    const std::size_t i = finden(d, "ispe") + 12;
    for (int k = 0; k < 4; ++k) {
      d[i + k] = uint8_t(b >> (24 - 8 * k));
      d[i + 4 + k] = uint8_t(h >> (24 - 8 * k));
    }
    return d;
  };
  // The first NAL unit's length (the 4 bytes before it) far beyond the data.
  auto verdorben = ganz;
  verdorben[mdat + 8] = 0x7F;
  struct {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* ursache;
  } const faelle[] = {
      {"halb.heic", {ganz.begin(), ganz.begin() + (mdat + ganz.size()) / 2}, "unvollstaendig"},
      {"ohne_daten.heic", {ganz.begin(), ganz.begin() + mdat + 8}, "unvollstaendig"},
      {"nur_ftyp.heic", {ganz.begin(), ganz.begin() + 40}, "HEIF-Datei nicht lesbar"},
      {"halbes_gitter.heic", {gitter.begin(), gitter.end() - 600}, "unvollstaendig"},
      {"verdorben.heic", verdorben, "HEIF-Bild nicht dekodierbar"},
      {"300_megapixel.heic", riesig(20000, 15000), "Bild zu gross"},
      {"3600_megapixel.heic", riesig(60000, 60000), "zu gross"},
  };
  test::TempOrdner t;
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    const std::string text = meldung(t, f.bytes, f.name);
    EXPECT_EQ(text.rfind(t / f.name + ": ", 0), 0u) << text;
    EXPECT_NE(text.find(f.ursache), std::string::npos) << text;
    EXPECT_FALSE(std::filesystem::exists(t / "out.pdf"));
  }
}

TEST(heif_test, heif_is_found_by_its_ftyp_brands_whatever_the_name_also_by_paginor_cli) {
  KODIERER_NOETIG(false);
  const test::Raster m = test::muster(64, 48);
  auto mif1 = test::heif_bauen(m);
  // Major brand mif1, the codec's brand only among the compatible ones.
  std::memcpy(&mif1[8], "mif1", 4);
  test::TempOrdner t;
  EXPECT_EQ(test::umwandeln(t, test::heif_bauen(m), "foto.jpg").fehler, "");
  EXPECT_EQ(test::umwandeln(t, mif1, "ohne_endung").fehler, "");
  // paginor-cli takes it as the window does.
  const std::string ein = t / "IMG_0002.HEIC";
  test::schreiben(ein, test::heif_bauen(m, {.avif = true}));
  const test::Lauf l =
      test::ausfuehren(test::q(PAGINOR_CLI) + " -o " + test::q(t / "cli.pdf") + " " + test::q(ein));
  EXPECT_EQ(l.status, 0) << l.ausgabe;
  EXPECT_EQ(test::pdfinfo(t / "cli.pdf").seiten, 1);
  // An MP4 video (ftyp isom) is no image.
  std::vector<uint8_t> mp4{0, 0, 0,   20,  'f', 't', 'y', 'p', 'i', 's', 'o', 'm', 0,   0,
                           2, 0, 'i', 's', 'o', 'm', 0,   0,   0,   8,   'm', 'd', 'a', 't'};
  EXPECT_NE(meldung(t, mp4, "film.heic").find("kein erkanntes Bildformat"), std::string::npos);
}

}  // namespace
