// WebP input: fixtures made with libwebp and libwebpmux, converted with to_pdf, judged by qpdf,
// poppler and mupdf.
#include <gtest/gtest.h>
#include <webp/decode.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "bilder.h"
#include "paginor_engine.h"
#include "werkzeug.h"

namespace {

std::vector<uint8_t> nehmen(uint8_t* p, std::size_t n) {
  std::vector<uint8_t> v(p, p + n);
  WebPFree(p);
  return v;
}

std::vector<uint8_t> webp_verlustfrei(const test::Raster& r) {
  uint8_t* out = nullptr;
  const std::size_t n = WebPEncodeLosslessRGB(r.rgb.data(), r.breite, r.hoehe, r.breite * 3, &out);
  return nehmen(out, n);
}

std::vector<uint8_t> webp_verlustbehaftet(const test::Raster& r, float q = 90) {
  uint8_t* out = nullptr;
  const std::size_t n = WebPEncodeRGB(r.rgb.data(), r.breite, r.hoehe, r.breite * 3, q, &out);
  return nehmen(out, n);
}

// RGBA, lossless, with `exact` so the colours under transparent pixels are kept as given.
std::vector<uint8_t> webp_rgba(const std::vector<uint8_t>& rgba, int w, int h, bool verlustfrei) {
  WebPConfig cfg;
  WebPConfigInit(&cfg);
  cfg.lossless = verlustfrei;
  cfg.exact = 1;
  WebPPicture pic;
  WebPPictureInit(&pic);
  pic.use_argb = 1;
  pic.width = w;
  pic.height = h;
  WebPPictureImportRGBA(&pic, rgba.data(), w * 4);
  WebPMemoryWriter mw;
  WebPMemoryWriterInit(&mw);
  pic.writer = WebPMemoryWrite;
  pic.custom_ptr = &mw;
  EXPECT_TRUE(WebPEncode(&cfg, &pic));
  WebPPictureFree(&pic);
  std::vector<uint8_t> v(mw.mem, mw.mem + mw.size);
  WebPMemoryWriterClear(&mw);
  return v;
}

// The image with EXIF and/or ICCP chunks added (VP8X container).
std::vector<uint8_t> mit_chunks(const std::vector<uint8_t>& bild, const std::vector<uint8_t>& exif,
                                const std::vector<uint8_t>& icc) {
  WebPMux* mux = WebPMuxNew();
  const WebPData b{bild.data(), bild.size()};
  EXPECT_EQ(WebPMuxSetImage(mux, &b, 1), WEBP_MUX_OK);
  if (!exif.empty()) {
    const WebPData e{exif.data(), exif.size()};
    EXPECT_EQ(WebPMuxSetChunk(mux, "EXIF", &e, 1), WEBP_MUX_OK);
  }
  if (!icc.empty()) {
    const WebPData i{icc.data(), icc.size()};
    EXPECT_EQ(WebPMuxSetChunk(mux, "ICCP", &i, 1), WEBP_MUX_OK);
  }
  WebPData out;
  WebPDataInit(&out);
  EXPECT_EQ(WebPMuxAssemble(mux, &out), WEBP_MUX_OK);
  WebPMuxDelete(mux);
  std::vector<uint8_t> v(out.bytes, out.bytes + out.size);
  WebPDataClear(&out);
  return v;
}

test::Raster dekodieren(const std::vector<uint8_t>& webp) {
  test::Raster r;
  uint8_t* p = WebPDecodeRGB(webp.data(), webp.size(), &r.breite, &r.hoehe);
  if (p != nullptr) r.rgb.assign(p, p + std::size_t(r.breite) * r.hoehe * 3);
  WebPFree(p);
  return r;
}

struct Fall {
  const char* name;
  std::vector<uint8_t> datei;
  test::Raster erwartet;  // upright
  bool verlustfrei;       // exact render, Flate; else close, JPEG
  const char* farbe = "rgb";
  double breite_pt = 0, hoehe_pt = 0;  // 0: the upright pixel size
};

TEST(webp_test, webp_kinds_become_rgb_pages_that_look_like_the_picture) {
  const int w = 48, h = 30;
  const test::Raster m = test::muster(w, h);
  std::vector<uint8_t> rgba;
  for (std::size_t i = 0; i < m.rgb.size(); i += 3) {
    rgba.insert(rgba.end(), m.rgb.begin() + i, m.rgb.begin() + i + 3);
    rgba.push_back((i / 3) % w < w / 2 ? 0 : 90);
  }
  test::Raster zweites = test::muster(w, h);
  for (auto& v : zweites.rgb) v = 255 - v;
  const auto verlustbehaftet = webp_verlustbehaftet(m);

  std::vector<Fall> faelle;
  faelle.push_back({"lossless", webp_verlustfrei(m), m, true});
  faelle.push_back({"lossy", verlustbehaftet, dekodieren(verlustbehaftet), false});
  faelle.push_back(
      {"lossless with alpha: colours as stored", webp_rgba(rgba, w, h, true), m, true});
  {
    const auto a = webp_rgba(rgba, w, h, false);
    faelle.push_back({"lossy with alpha", a, dekodieren(a), false});
  }
  faelle.push_back({"exif orientation 6", mit_chunks(webp_verlustfrei(m), test::exif_bauen(6), {}),
                    test::aufrichten(m, 6), true});
  faelle.push_back({"exif orientation 3 big-endian, bare of Exif header",
                    mit_chunks(webp_verlustfrei(m), test::exif_bauen(3, false), {}),
                    test::aufrichten(m, 3), true});
  {
    auto app1 = test::exif_app1(test::exif_bauen(8, true, 300));
    faelle.push_back({"exif with Exif header, orientation 8, 300 dpi",
                      mit_chunks(webp_verlustfrei(m), app1, {}), test::aufrichten(m, 8), true,
                      "rgb", h * 72 / 300.0, w * 72 / 300.0});
  }
  faelle.push_back(
      {"icc profile", mit_chunks(webp_verlustfrei(m), {}, test::icc_rgb()), m, true, "icc"});
  faelle.push_back(
      {"animation gives its first frame", test::webp_animation_bauen({m, zweites}), m, true});

  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.name);
    test::TempOrdner t;
    const std::string ein = t / "bild.webp", pdf = t / "bild.pdf";
    test::schreiben(ein, f.datei);
    ASSERT_NO_THROW(paginor::to_pdf({ein}, pdf));
    std::string bericht;
    EXPECT_TRUE(test::qpdf_ok(pdf, &bericht)) << bericht;
    const int uw = f.erwartet.breite, uh = f.erwartet.hoehe;
    const auto info = test::pdfinfo(pdf);
    ASSERT_EQ(info.seiten, 1);
    EXPECT_NEAR(info.groessen[0].first, f.breite_pt ? f.breite_pt : uw, 0.05);
    EXPECT_NEAR(info.groessen[0].second, f.hoehe_pt ? f.hoehe_pt : uh, 0.05);
    const auto bilder = test::pdfimages(pdf);
    ASSERT_EQ(bilder.size(), 1u);
    EXPECT_EQ(bilder[0].farbe, f.farbe);
    EXPECT_EQ(bilder[0].bpc, 8);
    // A lossy WebP's page is a JPEG, or its exact pixels where those take fewer bytes (small
    // pictures like these often do).
    const bool exakt = f.verlustfrei || bilder[0].enc == "image";
    if (!exakt) {
      EXPECT_EQ(bilder[0].enc, "jpeg");
    }
    const test::Raster mu = test::mupdf_rendern_auf(pdf, 1, uw, uh);
    const test::Raster po = test::poppler_rendern_auf(pdf, 1, uw, uh);
    if (exakt) {
      EXPECT_EQ(test::max_abweichung(mu, f.erwartet), 0);
      EXPECT_EQ(test::max_abweichung(po, f.erwartet), 0);
    } else {
      // One JPEG generation (4:2:0, like the WebP) on top of the WebP decode; the hard colour
      // edges between the quadrants are where halved colour differs most.
      EXPECT_LT(test::mittlere_abweichung(mu, f.erwartet), 3.0);
      EXPECT_LT(test::max_abweichung(mu, f.erwartet), 40);
      EXPECT_LT(test::mittlere_abweichung(po, f.erwartet), 3.0);
    }
  }
}

double psnr(const test::Raster& a, const test::Raster& b) {
  double summe = 0;
  for (std::size_t i = 0; i < a.rgb.size(); ++i) {
    const double d = double(a.rgb[i]) - b.rgb[i];
    summe += d * d;
  }
  return summe == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * a.rgb.size() / summe);
}

TEST(webp_test,
     lossy_webp_of_smooth_colour_becomes_a_4_2_0_jpeg_whose_quality_follows_the_webp_quantizer) {
  // VP8 holds colour at half resolution, so where that keeps the page within the bound the JPEG
  // does too; a coarser WebP allows a coarser JPEG (its first luma quantizer grows). (Sizes and
  // PSNR on real photos are measured in the benchmark, not here; detailed colour and noise,
  // which need more, in lossy_webp_pages_stay_within_38_db_of_the_decoded_webp.)
  // The test picture with light grain, so that neither codec gets it for free.
  test::Raster m = test::muster(320, 240);
  uint32_t zufall = 1;
  for (uint8_t& v : m.rgb) {
    zufall = zufall * 1103515245u + 12345u;
    v = uint8_t(std::clamp(int(v) + int((zufall >> 16) % 7) - 3, 0, 255));
  }
  int vorher = 0;
  for (const float q : {95.f, 75.f, 40.f}) {
    SCOPED_TRACE("WebP quality " + std::to_string(int(q)));
    const auto webp = webp_verlustbehaftet(m, q);
    test::TempOrdner t;
    const auto e = test::umwandeln(t, webp, "foto.webp");
    ASSERT_EQ(e.fehler, "");
    const std::vector<uint8_t> strom = test::bildstrom(e.pdf);
    // SOF0: the components' sampling factors, Y 2x2, Cb and Cr 1x1.
    std::size_t sof = 2;
    while (strom[sof + 1] != 0xC0) sof += 2 + ((std::size_t{strom[sof + 2]} << 8) | strom[sof + 3]);
    EXPECT_EQ(strom[sof + 11], 0x22);
    EXPECT_EQ(strom[sof + 14], 0x11);
    EXPECT_EQ(strom[sof + 17], 0x11);
    std::size_t dqt = 2;
    while (strom[dqt + 1] != 0xDB) dqt += 2 + ((std::size_t{strom[dqt + 2]} << 8) | strom[dqt + 3]);
    const int stufe = strom[dqt + 5];  // table 0 (luma), 8-bit, first entry (DC)
    EXPECT_GE(stufe, vorher);
    vorher = stufe;
    EXPECT_GE(psnr(test::jpeg_dekodieren(strom), dekodieren(webp)), 38.0);
  }
}

// Pictures whose decoded WebP a 4:2:0 JPEG at the WebP's own quality keeps far below the bound:
// colour detail at the finest scale VP8 holds (its decoder's upsampling puts detail between the
// samples that halving again takes out), noise, and a picture of a few hundred pixels. Every
// page, rendered by poppler and mupdf, stays within 38 dB of libwebp's decode; a smooth photo
// stays a JPEG (the bound costs it nothing), a page stored exactly under Flate shows the decode
// pixel for pixel.
TEST(webp_test, lossy_webp_pages_stay_within_38_db_of_the_decoded_webp) {
  auto farbig = [](int w, int h) {
    test::Raster r{w, h, {}};
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        r.rgb.insert(r.rgb.end(), {uint8_t(128 + 120 * std::sin(x * 0.9 + y * 0.2)),
                                   uint8_t(128 + 120 * std::sin(y * 0.8 - x * 0.3)),
                                   uint8_t(128 + 120 * std::sin((x + y) * 0.55))});
    return r;
  };
  auto rauschen = [](int w, int h) {
    test::Raster r{w, h, std::vector<uint8_t>(std::size_t(w) * h * 3)};
    uint32_t z = 7;
    for (uint8_t& v : r.rgb) {
      z = z * 1103515245u + 12345u;
      v = uint8_t(z >> 24);
    }
    return r;
  };
  test::Raster foto = test::muster(320, 240);
  uint32_t z = 3;
  for (uint8_t& v : foto.rgb) {
    z = z * 1103515245u + 12345u;
    v = uint8_t(std::clamp(int(v) + int((z >> 16) % 7) - 3, 0, 255));
  }
  struct Fall {
    const char* name;
    test::Raster bild;
    float q;
    const char* enc;  // expected stored kind, or nullptr for whichever is smaller
  };
  const Fall faelle[] = {
      {"detailed colour, q90", farbig(256, 192), 90, nullptr},
      {"detailed colour, q60", farbig(256, 192), 60, nullptr},
      {"noise, q80", rauschen(96, 96), 80, nullptr},
      {"small, 20x14, q90", test::muster(20, 14), 90, nullptr},
      {"smooth photo, q80", foto, 80, "jpeg"},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.name);
    const auto webp = webp_verlustbehaftet(f.bild, f.q);
    const test::Raster dekodiert = dekodieren(webp);
    test::TempOrdner t;
    const auto e = test::umwandeln(t, webp, "bild.webp");
    ASSERT_EQ(e.fehler, "");
    std::string bericht;
    EXPECT_TRUE(test::qpdf_ok(e.pdf, &bericht)) << bericht;
    const auto bilder = test::pdfimages(e.pdf);
    ASSERT_EQ(bilder.size(), 1u);
    if (f.enc != nullptr) {
      EXPECT_EQ(bilder[0].enc, f.enc);
    }
    const int w = f.bild.breite, h = f.bild.hoehe;
    for (const test::Raster& r :
         {test::mupdf_rendern_auf(e.pdf, 1, w, h), test::poppler_rendern_auf(e.pdf, 1, w, h)}) {
      if (bilder[0].enc == "image")
        EXPECT_EQ(test::max_abweichung(r, dekodiert), 0);
      else
        EXPECT_GE(psnr(r, dekodiert), 38.0);
    }
  }
}

TEST(webp_test, bytes_after_the_riff_payload_are_not_read_and_the_picture_converts) {
  const test::Raster m = test::muster(64, 64);
  const auto ganz = webp_verlustfrei(m);
  test::TempOrdner t;
  const auto soll = test::umwandeln(t, ganz, "sauber.webp");
  // Junk bytes, then a sparse hole of 3 GiB: neither belongs to the picture.
  std::vector<uint8_t> mit_muell = ganz;
  for (int i = 0; i < 1000; ++i) mit_muell.push_back(static_cast<uint8_t>(i * 7));
  const std::string p = t / "muell.webp";
  test::schreiben(p, mit_muell);
  std::filesystem::resize_file(p, uint64_t{3} << 30);
  const auto e = test::umwandeln(t, p);
  ASSERT_EQ(e.bilder.size(), 1u);
  EXPECT_EQ(test::bildstrom(e.pdf), test::bildstrom(soll.pdf));
}

TEST(webp_test, broken_webp_fails_with_a_message_naming_the_file) {
  const test::Raster m = test::muster(64, 64);
  const auto ganz = webp_verlustfrei(m);
  const auto lossy = webp_verlustbehaftet(m);
  const auto exif = mit_chunks(ganz, test::exif_bauen(6), {});
  std::vector<uint8_t> kaputt = lossy;
  for (std::size_t i = 40; i < kaputt.size(); ++i) kaputt[i] ^= 0x5A;
  // A RIFF size beyond the end of the file: refused before the rest is read.
  std::vector<uint8_t> zu_lang = ganz;
  zu_lang[7] = 0x7F;
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
  } faelle[] = {
      {"halb.webp", {ganz.begin(), ganz.begin() + ganz.size() / 2}},
      {"halb_lossy.webp", {lossy.begin(), lossy.begin() + lossy.size() / 2}},
      {"halb_vp8x.webp", {exif.begin(), exif.begin() + exif.size() - 20}},
      {"nur_kopf.webp", {ganz.begin(), ganz.begin() + 16}},
      {"verdorben.webp", kaputt},
      {"zu_lang.webp", zu_lang},
  };
  test::TempOrdner t;
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    const std::string p = t / f.name, pdf = t / "out.pdf";
    test::schreiben(p, f.bytes);
    std::string text;
    try {
      paginor::to_pdf({p}, pdf);
    } catch (const paginor::Fehler& e) {
      text = e.what();
    }
    EXPECT_EQ(text.rfind(p + ": WebP", 0), 0u) << text;
    if (f.bytes == zu_lang) {
      EXPECT_NE(text.find("unvollstaendig (es fehlen"), std::string::npos) << text;
    }
    EXPECT_FALSE(std::filesystem::exists(pdf));
  }
}

TEST(webp_test, corpus_webps_convert_phone_photo_stands_upright_animation_gives_one_page) {
  const auto k = test::korpus();
  if (k.empty()) GTEST_SKIP() << "no corpus";
  // Every WebP in the corpus is a valid file.
  EXPECT_GE(test::korpus_umwandeln({".webp"}), 5);

  test::TempOrdner t;
  const std::string foto = t / "foto.pdf", anim = t / "anim.pdf";
  paginor::to_pdf(
      {(k / "metadata-extractor-images" / "webp" / "Nikon Coolpix P7000.webp").string()}, foto);
  const auto info = test::pdfinfo(foto);
  ASSERT_EQ(info.seiten, 1);
  EXPECT_LT(info.groessen[0].first, info.groessen[0].second);  // 3648 x 2736 stored, portrait page
  const auto bilder = test::pdfimages(foto);
  ASSERT_EQ(bilder.size(), 1u);
  EXPECT_EQ(bilder[0].breite, 3648);
  EXPECT_EQ(bilder[0].enc, "jpeg");

  paginor::to_pdf({(k / "metadata-extractor-images" / "webp" / "Animation Lossy.webp").string()},
                  anim);
  EXPECT_EQ(test::pdfinfo(anim).seiten, 1);
  EXPECT_TRUE(test::qpdf_ok(anim));
}

}  // namespace
