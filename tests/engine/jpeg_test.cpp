// The JPEG reader, judged through to_pdf by real PDF readers: pass-through bytes, the grey and
// arithmetic transcodes, CMYK, resolution, ICC, truncated and unsupported files, the corpus.
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdio>
#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <span>

#include "bilder.h"
#include "libjpeg_roh.h"
#include "farbabstand.h"
#include "formats/formats.h"
#include "paginor_engine.h"
#include "paginor_dateien.h"
#include "werkzeug.h"

namespace {

using test::Raster;

// Decodes a JPEG to its own components (grey stays one sample, CMYK four), no conversion.
std::vector<uint8_t> jpeg_roh_dekodieren(const std::vector<uint8_t>& jpeg, int* komponenten) {
  test::JpegPixel p = test::jpeg_dekodieren(jpeg, [](auto& d) {
    d.out_color_space = d.jpeg_color_space == JCS_YCCK ? JCS_CMYK : d.jpeg_color_space;
  });
  *komponenten = p.komponenten;
  return std::move(p.daten);
}

// Where the SOF marker's segment starts (at the FF), for patching header fields.
std::size_t sof_stelle(const std::vector<uint8_t>& j) {
  std::size_t i = 2;
  while (i + 4 < j.size()) {
    const uint8_t m = j[i + 1];
    if (m == 0xC0 || m == 0xC1 || m == 0xC2 || m == 0xC9 || m == 0xCA) return i;
    i += 2 + ((std::size_t{j[i + 2]} << 8) | j[i + 3]);
  }
  throw std::runtime_error("kein SOF");
}

void erwarte_rgb_jpeg(const std::string& pdf) {
  const auto bilder = test::pdfimages(pdf);
  ASSERT_EQ(bilder.size(), 1u);
  EXPECT_EQ(bilder[0].enc, "jpeg");
  EXPECT_EQ(bilder[0].komponenten, 3);
  EXPECT_EQ(bilder[0].bpc, 8);
}

// Both readers must show `erwartet`. mupdf decodes with the same libjpeg, so it must be within
// `mupdf_max` of every sample. poppler blends neighbouring pixels of DCT images at sharp edges
// (even at 1:1), so it is judged by the mean: a wrong colour transform or turn costs tens.
void erwarte_bild(const Raster& erwartet, const std::string& pdf, int mupdf_max) {
  EXPECT_LE(test::max_abweichung(erwartet,
                                 test::mupdf_rendern_auf(pdf, 1, erwartet.breite, erwartet.hoehe)),
            mupdf_max)
      << "mupdf";
  EXPECT_LE(test::mittlere_abweichung(
                erwartet, test::poppler_rendern_auf(pdf, 1, erwartet.breite, erwartet.hoehe)),
            5.0)
      << "poppler";
}

// --- pass-through ---

TEST(jpeg_test, colour_jpegs_pass_through_byte_for_byte_and_render_as_decoded) {
  const Raster m = test::muster(96, 64);
  struct Fall {
    const char* name;
    std::vector<uint8_t> jpeg;
  };
  const Fall faelle[] = {
      {"baseline 4:2:0", test::jpeg_bauen(m)},
      {"baseline 4:4:4 without JFIF", test::jpeg_bauen(m, {.subsampling = false, .jfif = false})},
      {"progressive", test::jpeg_bauen(m, {.progressiv = true})},
      {"restart markers every MCU", test::jpeg_roh(m.breite, m.hoehe, 3, JCS_RGB, m.rgb,
                                                   [](auto& c) { c.restart_interval = 1; })},
      // Adobe APP14 with transform 0: the components are R, G, B, no YCbCr transform.
      {"RGB components", test::jpeg_roh(m.breite, m.hoehe, 3, JCS_RGB, m.rgb,
                                        [](auto& c) { jpeg_set_colorspace(&c, JCS_RGB); })},
      // No Adobe marker, no JFIF: only the component ids 'R', 'G', 'B' say so.
      {"RGB components known by their ids", test::jpeg_roh(m.breite, m.hoehe, 3, JCS_RGB, m.rgb,
                                                           [](auto& c) {
                                                             jpeg_set_colorspace(&c, JCS_RGB);
                                                             c.write_Adobe_marker = FALSE;
                                                           })},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.name);
    test::TempOrdner t;
    const auto e = test::umwandeln(t, f.jpeg, "bild.jpg");
    ASSERT_EQ(e.fehler, "");
    erwarte_rgb_jpeg(e.pdf);
    EXPECT_EQ(test::pdfimages(e.pdf)[0].farbe, "rgb");
    EXPECT_TRUE(test::bildstrom(e.pdf) == f.jpeg) << "stream differs from the file";
    const Raster quelle = test::jpeg_dekodieren(f.jpeg);
    erwarte_bild(quelle, e.pdf, 4);
  }
}

TEST(jpeg_test, bytes_after_eoi_are_allowed_and_stray_bytes_between_segments_stay_quiet) {
  const Raster m = test::muster(48, 32);
  std::vector<uint8_t> anhang = test::jpeg_bauen(m);
  const std::string rest = "trailing data, e.g. a second picture";
  anhang.insert(anhang.end(), rest.begin(), rest.end());

  // Five zero bytes after the JFIF segment: libjpeg warns ("extraneous bytes"), we say nothing.
  std::vector<uint8_t> streu = test::jpeg_bauen(m);
  const std::size_t nach_app0 = 4 + ((std::size_t{streu[4]} << 8) | streu[5]);
  streu.insert(streu.begin() + nach_app0, 5, 0x00);

  for (const auto& jpeg : {anhang, streu}) {
    test::TempOrdner t;
    const std::string bild = t / "b.jpg";
    test::schreiben(bild, jpeg);
    const test::Lauf l = test::ausfuehren(test::q(PAGINOR_CLI) + " -o " + test::q(t / "b.pdf") +
                                          " " + test::q(bild));
    EXPECT_EQ(l.status, 0);
    EXPECT_EQ(l.ausgabe, t / "b.pdf" + "\n") << "nothing but the written path may be printed";
    EXPECT_TRUE(test::bildstrom(t / "b.pdf") == jpeg);
  }
}

// --- grey, arithmetic, CMYK ---

TEST(jpeg_test, grey_jpeg_becomes_three_components_with_r_g_b_equal_to_the_grey_decode) {
  const Raster m = test::muster(75, 51);  // not a multiple of 8: partial blocks at the edges
  struct Fall {
    const char* name;
    std::vector<uint8_t> jpeg;
  };
  std::vector<uint8_t> rot(std::size_t(m.breite) * m.hoehe);
  for (std::size_t i = 0; i < rot.size(); ++i) rot[i] = m.rgb[i * 3];
  const Fall faelle[] = {
      {"baseline", test::jpeg_bauen(m, {.grau = true})},
      {"progressive", test::jpeg_bauen(m, {.grau = true, .progressiv = true})},
      {"arithmetic", test::jpeg_roh(m.breite, m.hoehe, 1, JCS_GRAYSCALE, rot,
                                    [](auto& c) { c.arith_code = TRUE; })},
      {"2x2 sampling declared, restarts", test::jpeg_roh(m.breite, m.hoehe, 1, JCS_GRAYSCALE, rot,
                                                         [](auto& c) {
                                                           c.comp_info[0].h_samp_factor =
                                                               c.comp_info[0].v_samp_factor = 2;
                                                           c.restart_interval = 3;
                                                         })},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.name);
    int n = 0;
    const std::vector<uint8_t> grau = jpeg_roh_dekodieren(f.jpeg, &n);
    ASSERT_EQ(n, 1);

    test::TempOrdner t;
    const auto e = test::umwandeln(t, f.jpeg, "bild.jpg");
    ASSERT_EQ(e.fehler, "");
    erwarte_rgb_jpeg(e.pdf);

    // The stream itself, decoded by libjpeg to RGB: R = G = B = Y, exactly.
    const Raster r = test::jpeg_dekodieren(test::bildstrom(e.pdf));
    ASSERT_EQ(r.breite, m.breite);
    ASSERT_EQ(r.hoehe, m.hoehe);
    std::size_t falsch = 0;
    for (std::size_t i = 0; i < grau.size(); ++i)
      falsch +=
          r.rgb[i * 3] != grau[i] || r.rgb[i * 3 + 1] != grau[i] || r.rgb[i * 3 + 2] != grau[i];
    EXPECT_EQ(falsch, 0u);

    // And the readers show the same.
    Raster erwartet{m.breite, m.hoehe, {}};
    for (uint8_t g : grau) erwartet.rgb.insert(erwartet.rgb.end(), {g, g, g});
    erwarte_bild(erwartet, e.pdf, 1);
  }
}

TEST(jpeg_test, arithmetic_colour_jpeg_is_recoded_to_huffman_without_changing_a_pixel) {
  const Raster m = test::muster(80, 48);
  for (const bool rgb : {false, true}) {
    SCOPED_TRACE(rgb ? "RGB components" : "YCbCr");
    const std::vector<uint8_t> ari =
        test::jpeg_roh(m.breite, m.hoehe, 3, JCS_RGB, m.rgb, [&](auto& c) {
          if (rgb) jpeg_set_colorspace(&c, JCS_RGB);
          c.arith_code = TRUE;
        });
    test::TempOrdner t;
    const auto e = test::umwandeln(t, ari, "bild.jpg");
    ASSERT_EQ(e.fehler, "");
    erwarte_rgb_jpeg(e.pdf);
    const std::vector<uint8_t> strom = test::bildstrom(e.pdf);
    // Huffman now: no SOF9 (0xFFC9) in the stream, and the same pixels as the original.
    int n = 0;
    EXPECT_EQ(jpeg_roh_dekodieren(strom, &n), jpeg_roh_dekodieren(ari, &n));
    const std::size_t sof = sof_stelle(strom);
    EXPECT_TRUE(strom[sof + 1] == 0xC0 || strom[sof + 1] == 0xC1) << int(strom[sof + 1]);
    const Raster quelle = test::jpeg_dekodieren(ari);
    erwarte_bild(quelle, e.pdf, 4);
  }
}

// The same bytes with the SOF's size replaced (the scan data stays as it was).
std::vector<uint8_t> mit_groesse(std::vector<uint8_t> j, uint16_t breite, uint16_t hoehe) {
  const std::size_t sof = sof_stelle(j);
  j[sof + 5] = hoehe >> 8, j[sof + 6] = hoehe & 0xFF;
  j[sof + 7] = breite >> 8, j[sof + 8] = breite & 0xFF;
  return j;
}

// The first `anteil` of the scan data, then EOI: a file cut short and closed again.
std::vector<uint8_t> gekuerzt_mit_ende(const std::vector<uint8_t>& j, double anteil) {
  std::size_t sos = 2;
  while (!(j[sos] == 0xFF && j[sos + 1] == 0xDA))
    sos += 2 + ((std::size_t{j[sos + 2]} << 8) | j[sos + 3]);
  const std::size_t ab = sos + 2 + ((std::size_t{j[sos + 2]} << 8) | j[sos + 3]);
  std::vector<uint8_t> k(j.begin(),
                         j.begin() + static_cast<std::ptrdiff_t>(ab + (j.size() - ab) * anteil));
  if (k.back() == 0xFF) k.pop_back();
  k.insert(k.end(), {0xFF, 0xD9});
  return k;
}

long spitze_kb() { return test::spitzenspeicher_kb(); }

TEST(jpeg_test, scan_data_that_runs_out_early_fails_fast_in_every_decoded_coding) {
  // Arithmetic coding lets libjpeg go on with zeros where a scan's data ends, so a few bytes
  // claiming 15800 x 15800 (or a real small picture with its size raised) would become a huge
  // page made up from nothing; Huffman scans get zeros too, with a mere warning. The data
  // must reach the last quarter of each scan's rows.
  const Raster m = test::muster(64, 64);
  std::vector<uint8_t> rot(64 * 64), cmyk;
  for (std::size_t i = 0; i < rot.size(); ++i) rot[i] = m.rgb[i * 3];
  for (std::size_t i = 0; i < rot.size(); ++i)
    cmyk.insert(cmyk.end(), {m.rgb[i * 3], m.rgb[i * 3 + 1], m.rgb[i * 3 + 2], 40});
  auto ari = [](bool progressiv) {
    return [progressiv](jpeg_compress_struct& c) {
      c.arith_code = TRUE;
      if (progressiv) jpeg_simple_progression(&c);
    };
  };
  const auto nichts = [](jpeg_compress_struct&) {};
  const std::vector<uint8_t> ari_farbe = test::jpeg_roh(64, 64, 3, JCS_RGB, m.rgb, ari(false));
  const std::vector<uint8_t> ari_prog = test::jpeg_roh(64, 64, 3, JCS_RGB, m.rgb, ari(true));
  const std::vector<uint8_t> ari_grau = test::jpeg_roh(64, 64, 1, JCS_GRAYSCALE, rot, ari(false));
  const std::vector<uint8_t> huff_grau = test::jpeg_roh(64, 64, 1, JCS_GRAYSCALE, rot, nichts);
  const std::vector<uint8_t> huff_cmyk = test::jpeg_roh(64, 64, 4, JCS_CMYK, cmyk, nichts);
  const std::vector<uint8_t> prog_cmyk =
      test::jpeg_roh(64, 64, 4, JCS_CMYK, cmyk, [](auto& c) { jpeg_simple_progression(&c); });
  struct Fall {
    const char* name;
    std::vector<uint8_t> daten;
  };
  const Fall faelle[] = {
      {"arithmetic colour claiming 15800 x 15800", mit_groesse(ari_farbe, 15800, 15800)},
      {"arithmetic progressive claiming 15800 x 15800", mit_groesse(ari_prog, 15800, 15800)},
      {"arithmetic grey claiming 15800 x 15800", mit_groesse(ari_grau, 15800, 15800)},
      {"arithmetic colour cut at a third", gekuerzt_mit_ende(ari_farbe, 0.33)},
      {"arithmetic progressive, first scan cut", gekuerzt_mit_ende(ari_prog, 0.02)},
      {"Huffman grey cut at a third", gekuerzt_mit_ende(huff_grau, 0.33)},
      {"Huffman CMYK cut at a third", gekuerzt_mit_ende(huff_cmyk, 0.33)},
      {"progressive CMYK cut at a third", gekuerzt_mit_ende(prog_cmyk, 0.33)},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.name);
    test::TempOrdner t;
    const long vorher = spitze_kb();
    const auto e = test::umwandeln(t, f.daten, "x.jpg", test::darf_scheitern);
    EXPECT_EQ(e.fehler.rfind(t / "x.jpg" + ": die JPEG-Datei ist abgeschnitten (", 0), 0u)
        << e.fehler;
    if (!test::unter_asan) {
      EXPECT_LT(spitze_kb() - vorher, 32 * 1024);
    }
    EXPECT_FALSE(std::filesystem::exists(t / "x.pdf"));
  }
  // The whole files load.
  for (const auto* j : {&ari_farbe, &ari_prog, &ari_grau, &huff_grau, &huff_cmyk, &prog_cmyk}) {
    test::TempOrdner t;
    EXPECT_EQ(test::umwandeln(t, *j, "bild.jpg", test::darf_scheitern).fehler, "");
  }
}

TEST(jpeg_test, a_progression_of_more_scans_than_coefficients_is_refused_at_the_header) {
  // 127 scans for one component, a valid progression (every AC coefficient alone, in two bits
  // each), but finer than any encoder goes: decoding costs a pass over the blocks per scan.
  const Raster m = test::muster(16, 16);
  std::vector<uint8_t> rot(16 * 16);
  for (std::size_t i = 0; i < rot.size(); ++i) rot[i] = m.rgb[i * 3];
  std::vector<jpeg_scan_info> skript;
  skript.push_back({1, {0}, 0, 0, 0, 0});
  for (int k = 1; k < 64; ++k) skript.push_back({1, {0}, k, k, 0, 1});
  for (int k = 1; k < 64; ++k) skript.push_back({1, {0}, k, k, 1, 0});
  const std::vector<uint8_t> j = test::jpeg_roh(16, 16, 1, JCS_GRAYSCALE, rot, [&](auto& c) {
    c.scan_info = skript.data();
    c.num_scans = static_cast<int>(skript.size());
  });
  test::TempOrdner t;
  const auto e = test::umwandeln(t, j, "x.jpg", test::darf_scheitern);
  EXPECT_EQ(e.fehler,
            t / "x.jpg" + ": beschaedigte JPEG-Datei (127 Scans, mehr als 64 je Farbkomponente)");
  // 64 scans (one per coefficient) are fine.
  skript.resize(64);
  const std::vector<uint8_t> fein = test::jpeg_roh(16, 16, 1, JCS_GRAYSCALE, rot, [&](auto& c) {
    for (auto& s : skript) s.Al = 0;
    c.scan_info = skript.data();
    c.num_scans = 64;
  });
  EXPECT_EQ(test::umwandeln(t, fein, "y.jpg", test::darf_scheitern).fehler, "");
}

TEST(jpeg_test, cmyk_and_ycck_jpegs_render_as_their_plain_rgb_conversion) {
  // Four flat colour bands: plain CMYK (0 = no ink) and the RGB they stand for.
  const int w = 64, h = 32;
  const uint8_t farben[4][4] = {{0, 0, 0, 0}, {255, 0, 0, 0}, {0, 128, 255, 0}, {30, 60, 90, 100}};
  std::vector<uint8_t> klar, invers;
  Raster erwartet{w, h, {}};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t* f = farben[x / 16];
      for (int k = 0; k < 4; ++k) {
        klar.push_back(f[k]);
        invers.push_back(static_cast<uint8_t>(255 - f[k]));
      }
      const unsigned weiss = 255u - f[3];
      for (int k = 0; k < 3; ++k)
        erwartet.rgb.push_back(static_cast<uint8_t>(((255u - f[k]) * weiss + 127u) / 255u));
    }
  struct Fall {
    const char* name;
    std::vector<uint8_t> jpeg;
  };
  auto bauen = [&](const std::vector<uint8_t>& px, J_COLOR_SPACE cs, bool adobe) {
    return test::jpeg_roh(w, h, 4, JCS_CMYK, px, [&](auto& c) {
      jpeg_set_colorspace(&c, cs);
      jpeg_set_quality(&c, 98, TRUE);
      for (int i = 0; i < 4; ++i) c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
      c.write_Adobe_marker = adobe ? TRUE : FALSE;
    });
  };
  // Photoshop's way: Adobe marker, inverted values. Without the marker the values are plain.
  const Fall faelle[] = {
      {"Adobe CMYK, inverted", bauen(invers, JCS_CMYK, true)},
      {"Adobe YCCK, inverted", bauen(invers, JCS_YCCK, true)},
      {"CMYK without Adobe marker", bauen(klar, JCS_CMYK, false)},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.name);
    test::TempOrdner t;
    const auto e = test::umwandeln(t, f.jpeg, "bild.jpg");
    ASSERT_EQ(e.fehler, "");
    erwarte_rgb_jpeg(e.pdf);
    EXPECT_EQ(test::pdfimages(e.pdf)[0].farbe, "rgb");
    // One lossy generation (the writer's JPEG q92) on top of the source's own.
    erwarte_bild(erwartet, e.pdf, 12);
  }
}

// `jpeg` with `icc` spliced in after SOI as APP2 ICC_PROFILE markers (ICC.1, B.4: at most
// 65519 bytes of profile each, numbered from 1).
std::vector<uint8_t> mit_icc(const std::vector<uint8_t>& jpeg, const std::vector<uint8_t>& icc) {
  std::vector<uint8_t> j(jpeg.begin(), jpeg.begin() + 2);
  const std::size_t stueck = 65519, anzahl = (icc.size() + stueck - 1) / stueck;
  for (std::size_t i = 0; i < anzahl; ++i) {
    const std::size_t n = std::min(stueck, icc.size() - i * stueck), laenge = n + 16;
    j.insert(j.end(), {0xFF, 0xE2, uint8_t(laenge >> 8), uint8_t(laenge & 0xFF)});
    const char kennung[] = "ICC_PROFILE";
    j.insert(j.end(), kennung, kennung + 12);
    j.push_back(uint8_t(i + 1));
    j.push_back(uint8_t(anzahl));
    j.insert(j.end(), icc.begin() + std::ptrdiff_t(i * stueck),
             icc.begin() + std::ptrdiff_t(i * stueck + n));
  }
  j.insert(j.end(), jpeg.begin() + 2, jpeg.end());
  return j;
}

// An Adobe CMYK JPEG of `px` (inverted inks, as Adobe stores them) at quality 95, coded as `cs`
// (JCS_CMYK or JCS_YCCK), with `icc` embedded.
std::vector<uint8_t> adobe_jpeg(int w, int h, const std::vector<uint8_t>& px, J_COLOR_SPACE cs,
                                const std::vector<uint8_t>& icc) {
  return mit_icc(test::jpeg_roh(w, h, 4, JCS_CMYK, px,
                                [&](auto& c) {
                                  jpeg_set_colorspace(&c, cs);
                                  jpeg_set_quality(&c, 95, TRUE);
                                  c.write_Adobe_marker = TRUE;
                                }),
                 icc);
}

TEST(jpeg_test, cmyk_and_ycck_jpegs_go_through_their_embedded_profile_like_imagemagick) {
  // A CMYK profile every machine with the test packages has (Ghostscript's default).
  const std::string cmyk = "/usr/share/color/icc/ghostscript/default_cmyk.icc";
  const std::string srgb = "/usr/share/color/icc/sRGB.icc";
  if (!std::filesystem::exists(cmyk) || !std::filesystem::exists(srgb))
    GTEST_SKIP() << "no CMYK or sRGB profile installed";
  const int w = 64, h = 48;
  std::vector<uint8_t> px;  // inverted, as Adobe stores it
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      px.insert(px.end(), {uint8_t(255 - x * 4), uint8_t(255 - y * 5), uint8_t(255 - (x + y) * 2),
                           uint8_t(255 - (x < w / 2 ? 0 : y * 2))});
  for (const J_COLOR_SPACE cs : {JCS_CMYK, JCS_YCCK}) {
    SCOPED_TRACE(cs == JCS_CMYK ? "Adobe CMYK" : "Adobe YCCK");
    const std::vector<uint8_t> jpeg = adobe_jpeg(w, h, px, cs, test::lesen(cmyk));
    test::TempOrdner t;
    const auto e = test::umwandeln(t, jpeg, "cmyk.jpg");
    ASSERT_EQ(e.fehler, "");
    erwarte_rgb_jpeg(e.pdf);
    const Raster im = test::imagemagick_srgb(t / "cmyk.jpg", srgb);
    if (im.rgb.empty()) GTEST_SKIP() << "ImageMagick can't convert";
    for (const Raster& r :
         {test::mupdf_rendern_auf(e.pdf, 1, w, h), test::poppler_rendern_auf(e.pdf, 1, w, h)}) {
      // The page went through one JPEG q92 generation, which alone costs ImageMagick's own
      // result up to 3 on these gradients. A picture this small goes through the profile pixel
      // by pixel, ImageMagick through its precalculated grid: on single pixels that adds a
      // tenth, never to the mean.
      const test::DeltaE d = test::delta_e(r, im);
      EXPECT_LT(d.mittel, 1.0);
      EXPECT_LT(d.max, 3.2);
    }
  }
}

// CMYK to sRGB as ImageMagick shows it (its default: the perceptual intent), for press-like
// profiles whose perceptual and colorimetric tables differ in the shadows: Ghostscript's two,
// and profiles made here of both ICC versions. A conversion through the colorimetric table, or
// through a version 4 sRGB, shows rich blacks milky or too deep: a mean Delta-E of 3 and more.
TEST(jpeg_test, cmyk_and_ycck_jpegs_show_their_profile_s_perceptual_rendering_like_imagemagick) {
  const std::string srgb = "/usr/share/color/icc/sRGB.icc";
  if (!std::filesystem::exists(srgb)) GTEST_SKIP() << "no sRGB profile installed";
  struct Profil {
    const char* name;
    std::vector<uint8_t> icc;
  };
  std::vector<Profil> profile = {{"made, version 2", test::cmyk_profil(2.1, true)},
                                 {"made, version 4", test::cmyk_profil(4.3, true)}};
  for (const char* gs : {"/usr/share/color/icc/ghostscript/default_cmyk.icc",
                         "/usr/share/color/icc/ghostscript/ps_cmyk.icc"})
    if (std::filesystem::exists(gs)) profile.push_back({gs, test::lesen(gs)});
  const int w = 60, h = 40;
  std::vector<uint8_t> px;  // inverted, as Adobe stores it: dark and rich-black areas
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const bool tief = y >= h / 2;
      px.insert(px.end(), {uint8_t(255 - (tief ? 180 + x : x * 4)),
                           uint8_t(255 - (tief ? 150 + y * 2 : y * 6)),
                           uint8_t(255 - (tief ? 120 + x * 2 : (x + y) * 2)),
                           uint8_t(255 - (tief ? 140 + x * 115 / w : x * 2))});
    }
  for (const Profil& p : profile)
    for (const J_COLOR_SPACE cs : {JCS_CMYK, JCS_YCCK}) {
      SCOPED_TRACE(std::string(p.name) + (cs == JCS_CMYK ? ", Adobe CMYK" : ", Adobe YCCK"));
      const std::vector<uint8_t> jpeg = adobe_jpeg(w, h, px, cs, p.icc);
      test::TempOrdner t;
      const auto e = test::umwandeln(t, jpeg, "cmyk.jpg");
      ASSERT_EQ(e.fehler, "");
      erwarte_rgb_jpeg(e.pdf);
      const Raster im = test::imagemagick_srgb(t / "cmyk.jpg", srgb);
      if (im.rgb.empty()) GTEST_SKIP() << "ImageMagick can't convert";
      for (const Raster& r :
           {test::mupdf_rendern_auf(e.pdf, 1, w, h), test::poppler_rendern_auf(e.pdf, 1, w, h)})
        EXPECT_LE(test::delta_e(r, im).mittel, 1.2);
    }
}

// Where a profile has no perceptual table, the colorimetric one is taken with black point
// compensation: full ink shows black, not the paper's grey.
TEST(jpeg_test, cmyk_profile_without_perceptual_table_shows_full_ink_black) {
  const int w = 16, h = 16;
  const std::vector<uint8_t> px(std::size_t(w) * h * 4, 0);  // inverted: every ink full
  const std::vector<uint8_t> jpeg = adobe_jpeg(w, h, px, JCS_CMYK, test::cmyk_profil(2.1, false));
  test::TempOrdner t;
  const auto e = test::umwandeln(t, jpeg, "schwarz.jpg");
  ASSERT_EQ(e.fehler, "");
  for (const Raster& r :
       {test::mupdf_rendern_auf(e.pdf, 1, w, h), test::poppler_rendern_auf(e.pdf, 1, w, h)})
    EXPECT_LE(
        test::max_abweichung(r, Raster{w, h, std::vector<uint8_t>(std::size_t(w) * h * 3, 0)}), 6);
}

// --- resolution and colour profile ---

TEST(jpeg_test, stated_resolution_sets_the_page_size_in_points) {
  const Raster m = test::muster(600, 300);
  struct Fall {
    const char* name;
    test::JpegArt art;
    double w_pt, h_pt;
  };
  const Fall faelle[] = {
      {"JFIF 300 dpi", {.jfif_dpi = 300}, 144, 72},
      {"JFIF unit 0, no EXIF: 72 dpi", {}, 600, 300},
      {"no JFIF, EXIF 150 dpi",
       {.jfif = false, .app1 = test::exif_app1(test::exif_bauen(1, true, 150))},
       288,
       144},
      {"JFIF unit 0 gives way to EXIF 200 dpi",
       {.app1 = test::exif_app1(test::exif_bauen(0, false, 200))},
       216,
       108},
      {"JFIF 300 dpi wins over EXIF 150 dpi",
       {.jfif_dpi = 300, .app1 = test::exif_app1(test::exif_bauen(1, true, 150))},
       144,
       72},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.name);
    test::TempOrdner t;
    const auto e = test::umwandeln(t, test::jpeg_bauen(m, f.art), "bild.jpg");
    ASSERT_EQ(e.fehler, "");
    const test::PdfInfo info = test::pdfinfo(e.pdf);
    ASSERT_EQ(info.groessen.size(), 1u);
    EXPECT_NEAR(info.groessen[0].first, f.w_pt, 0.01);
    EXPECT_NEAR(info.groessen[0].second, f.h_pt, 0.01);
  }

  // JFIF in dots per cm: 118.11 dpcm is 300 dpi.
  std::vector<uint8_t> cm = test::jpeg_bauen(m, {.jfif_dpi = 118});
  cm[13] = 2;  // APP0: FF E0 len(2) "JFIF\0" version(2) unit
  test::TempOrdner t;
  const auto e = test::umwandeln(t, cm, "bild.jpg");
  ASSERT_EQ(e.fehler, "");
  EXPECT_NEAR(test::pdfinfo(e.pdf).groessen[0].first, 600 * 72 / (118 * 2.54), 0.01);

  // JFIF stating 44 x 300 dpi: the page keeps the picture's shape, at the horizontal 44 dpi
  // (metadata never squashes a photo; only TIFF and BMP mean non-square pixels).
  std::vector<uint8_t> schief = test::jpeg_bauen(m, {.jfif_dpi = 300});
  schief[14] = 0, schief[15] = 44;  // APP0 Xdensity
  const auto s = test::umwandeln(t, schief, "schief.jpg");
  ASSERT_EQ(s.fehler, "");
  EXPECT_NEAR(test::pdfinfo(s.pdf).groessen[0].first, 600 * 72 / 44.0, 0.01);
  EXPECT_NEAR(test::pdfinfo(s.pdf).groessen[0].second, 300 * 72 / 44.0, 0.01);
}

TEST(jpeg_test, an_rgb_icc_profile_travels_with_colour_pixels_and_other_profiles_are_dropped) {
  const Raster m = test::muster(40, 24);
  std::vector<uint8_t> grau_icc = test::icc_rgb();
  std::memcpy(&grau_icc[16], "GRAY", 4);
  // Damaged profiles: cut in half (the size field saying so), and every tag's type signature
  // (the first bytes of its data) overwritten. Little CMS can convert with neither, nor can a
  // PDF reader: the picture goes without them.
  std::vector<uint8_t> halb = test::icc_rgb();
  halb.resize(halb.size() / 2);
  const auto n = static_cast<uint32_t>(halb.size());
  halb[0] = n >> 24, halb[1] = n >> 16 & 0xFF, halb[2] = n >> 8 & 0xFF, halb[3] = n & 0xFF;
  std::vector<uint8_t> verdorben = test::icc_rgb();
  const auto wort = [&](std::size_t i) {
    return uint32_t{verdorben[i]} << 24 | uint32_t{verdorben[i + 1]} << 16 |
           uint32_t{verdorben[i + 2]} << 8 | verdorben[i + 3];
  };
  for (uint32_t t = 0; t < wort(128); ++t)
    std::memcpy(&verdorben[wort(132 + 12 * t + 4)], "kaputt", 4);
  struct Fall {
    const char* name;
    test::JpegArt art;
    const char* farbe;
  };
  const Fall faelle[] = {
      {"RGB profile, colour JPEG", {.icc = test::icc_rgb()}, "icc"},
      {"grey profile, grey JPEG", {.grau = true, .icc = grau_icc}, "rgb"},
      {"grey profile on a colour JPEG", {.icc = grau_icc}, "rgb"},
      {"RGB profile without tags", {.icc = test::icc_rgb_ohne_tags()}, "rgb"},
      {"RGB profile cut in half", {.icc = halb}, "rgb"},
      {"RGB profile with its tags' types overwritten", {.icc = verdorben}, "rgb"},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.name);
    test::TempOrdner t;
    const auto e = test::umwandeln(t, test::jpeg_bauen(m, f.art), "bild.jpg");
    ASSERT_EQ(e.fehler, "");
    const auto bilder = test::pdfimages(e.pdf);
    ASSERT_EQ(bilder.size(), 1u);
    EXPECT_EQ(bilder[0].farbe, f.farbe);
    EXPECT_EQ(bilder[0].komponenten, 3);
  }
}

// --- files that must fail, with a message naming them ---

TEST(jpeg_test, broken_and_unsupported_files_fail_with_a_message_naming_the_file) {
  const std::vector<uint8_t> gut = test::jpeg_bauen(test::muster(64, 48));
  const std::vector<uint8_t> grau = test::jpeg_bauen(test::muster(64, 48), {.grau = true});
  auto ohne_ende = [](std::vector<uint8_t> j, std::size_t weg) {
    j.erase(j.end() - static_cast<std::ptrdiff_t>(weg), j.end());  // only ever shortens
    return j;
  };
  auto sof_setzen = [](std::vector<uint8_t> j, std::size_t feld, std::vector<uint8_t> werte) {
    std::copy(werte.begin(), werte.end(), j.begin() + sof_stelle(j) + feld);
    return j;
  };
  std::vector<uint8_t> mit_null_bytes(gut.begin(), gut.end() - 2);
  mit_null_bytes.insert(mit_null_bytes.end(), 64, 0x00);  // cut off, the tail zero-filled
  const std::string text = "Dies ist kein Bild, nur Text.\n";
  struct Fall {
    const char* name;
    std::vector<uint8_t> daten;
    const char* ursache;
  };
  const Fall faelle[] = {
      {"cut in the middle of the scan", ohne_ende(gut, gut.size() / 3), "abgeschnitten"},
      {"only the EOI marker missing", ohne_ende(gut, 2), "abgeschnitten"},
      {"cut in the header", std::vector<uint8_t>(gut.begin(), gut.begin() + 100), "abgeschnitten"},
      {"cut grey JPEG", ohne_ende(grau, 40), "abgeschnitten"},
      {"zero-filled tail instead of EOI", mit_null_bytes, "abgeschnitten"},
      {"12-bit precision", sof_setzen(gut, 4, {12}), "12-Bit-JPEG wird nicht unterstuetzt"},
      // 65000 x 65000 pixels: far above the limit; nothing is allocated or decoded for it.
      {"huge colour JPEG", sof_setzen(gut, 5, {0xFD, 0xE8, 0xFD, 0xE8}), "Bild zu gross"},
      {"huge grey JPEG", sof_setzen(grau, 5, {0xFD, 0xE8, 0xFD, 0xE8}), "Bild zu gross"},
      {"zero height", sof_setzen(gut, 5, {0, 0}), "JPEG"},
      {"only SOI", {0xFF, 0xD8, 0xFF}, "abgeschnitten"},
      {"text named .jpg", std::vector<uint8_t>(text.begin(), text.end()),
       "kein erkanntes Bildformat"},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.name);
    test::TempOrdner t;
    const auto e = test::umwandeln(t, f.daten, "x.jpg", test::darf_scheitern);
    EXPECT_EQ(e.fehler.rfind(t / "x.jpg" + ": ", 0), 0u) << e.fehler;
    EXPECT_NE(e.fehler.find(f.ursache), std::string::npos) << e.fehler;
  }
}

TEST(jpeg_test, only_files_starting_with_ff_d8_ff_are_claimed) {
  const std::vector<uint8_t> jpeg = test::jpeg_bauen(test::muster(8, 8));
  const std::vector<uint8_t> png = test::png_bauen(test::muster(8, 8));
  EXPECT_TRUE(paginor::ist_jpeg(jpeg));
  EXPECT_FALSE(paginor::ist_jpeg(png));
  const uint8_t kurz[] = {0xFF, 0xD8};
  const uint8_t falsch[] = {0xFF, 0xD8, 0x00, 0xFF};
  EXPECT_FALSE(paginor::ist_jpeg(kurz));
  EXPECT_FALSE(paginor::ist_jpeg(falsch));
}

// --- the shared corpus ---

class jpeg_korpus_test : public ::testing::Test {
 protected:
  void SetUp() override {
    k_ = test::korpus();
    if (k_.empty()) GTEST_SKIP() << "no test corpus";
  }
  std::string datei(const std::string& rel) const { return paginor::text(k_ / paginor::pfad(rel)); }
  std::filesystem::path k_;
};

// Landscape_0 .. Landscape_8: the same photo stored with each orientation value (0 is invalid and
// stays as stored, which is upright). One case per file, so that ctest runs them side by side.
class jpeg_landscape_test : public jpeg_korpus_test, public ::testing::WithParamInterface<int> {};

TEST_P(jpeg_landscape_test, renders_like_landscape_1_on_an_upright_page) {
  const int o = GetParam();
  const std::string f = datei("exif-orientation-examples/Landscape_" + std::to_string(o) + ".jpg");
  test::TempOrdner rt;
  const std::string referenz_pdf =
      test::umwandeln(rt, datei("exif-orientation-examples/Landscape_1.jpg")).pdf;
  ASSERT_FALSE(referenz_pdf.empty());
  test::TempOrdner t;
  const std::string pdf = test::umwandeln(t, f).pdf;
  ASSERT_FALSE(pdf.empty());
  const auto g = test::pdfinfo(pdf).groessen;
  ASSERT_EQ(g.size(), 1u);
  EXPECT_NEAR(g[0].first, 1800, 0.01);
  EXPECT_NEAR(g[0].second, 1200, 0.01);
  EXPECT_TRUE(test::bildstrom(pdf) == test::lesen(f));
  // Each reader against its own render of Landscape_1 (their scaling filters differ). The photos
  // were re-encoded per orientation and a turned image scales a little differently, so compare
  // the look: the right turn stays within about 11 on average, a wrong one gives over 80.
  EXPECT_LE(test::mittlere_abweichung(test::poppler_rendern_auf(referenz_pdf, 1, 450, 300),
                                      test::poppler_rendern_auf(pdf, 1, 450, 300)),
            15.0);
  EXPECT_LE(test::mittlere_abweichung(test::mupdf_rendern_auf(referenz_pdf, 1, 450, 300),
                                      test::mupdf_rendern_auf(pdf, 1, 450, 300)),
            15.0);
}

INSTANTIATE_TEST_SUITE_P(exif_orientation_examples, jpeg_landscape_test, ::testing::Range(0, 9));

TEST_F(jpeg_korpus_test, phone_photos_and_odd_names_load_upright_and_pass_through) {
  struct Fall {
    const char* datei;
    bool hochformat;
  };
  const Fall faelle[] = {
      {"metadata-extractor-images/jpg/Samsung GT-I9000 (Galaxy S).jpg",
       true},  // EXIF orientation 6
      {"metadata-extractor-images/jpg/Olympus \xCE\xBC Digital 800.JPG", false},
      {"metadata-extractor-images/jpg/Nikon D70.jpg", false},
      {"jpeg-decoder/tests/reftest/images/mozilla/jpg-progressive.jpg", false},
      {"jpeg-decoder/benches/tower_progressive.jpg", false},
      {"pillow/invalid-exif.jpg", false},
      {"libjpeg-turbo/testorig.jpg", false},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.datei);
    test::TempOrdner t;
    const std::string pdf = test::umwandeln(t, datei(f.datei)).pdf;
    ASSERT_FALSE(pdf.empty());
    const auto g = test::pdfinfo(pdf).groessen;
    ASSERT_EQ(g.size(), 1u);
    if (f.hochformat) {
      EXPECT_LT(g[0].first, g[0].second);
    }
    EXPECT_TRUE(test::bildstrom(pdf) == test::lesen(paginor::pfad(datei(f.datei))));
  }
}

TEST_F(jpeg_korpus_test, grey_cmyk_arithmetic_and_damaged_files_load_as_rgb_jpeg) {
  test::TempOrdner t;
  {
    SCOPED_TRACE("jpg-gray: R = G = B = the grey decode");
    const std::string f = datei("jpeg-decoder/tests/reftest/images/mozilla/jpg-gray.jpg");
    const std::string pdf = test::umwandeln(t, f).pdf;
    ASSERT_FALSE(pdf.empty());
    int n = 0;
    const std::vector<uint8_t> grau = jpeg_roh_dekodieren(test::lesen(f), &n);
    const Raster r = test::jpeg_dekodieren(test::bildstrom(pdf));
    ASSERT_EQ(n, 1);
    ASSERT_EQ(r.rgb.size(), grau.size() * 3);
    for (std::size_t i = 0; i < grau.size(); ++i)
      ASSERT_TRUE(r.rgb[i * 3] == grau[i] && r.rgb[i * 3 + 1] == grau[i] &&
                  r.rgb[i * 3 + 2] == grau[i])
          << i;
  }
  {
    SCOPED_TRACE("testimgari: the same pixels as the arithmetic original");
    const std::string f = datei("libjpeg-turbo/testimgari.jpg");
    const std::string pdf = test::umwandeln(t, f).pdf;
    ASSERT_FALSE(pdf.empty());
    erwarte_rgb_jpeg(pdf);
    EXPECT_EQ(test::max_abweichung(test::jpeg_dekodieren(test::bildstrom(pdf)),
                                   test::jpeg_dekodieren(test::lesen(f))),
              0);
  }
  {
    SCOPED_TRACE("jpg-cmyk-1: close to ImageMagick's conversion");
    const std::string f = datei("jpeg-decoder/tests/reftest/images/mozilla/jpg-cmyk-1.jpg");
    const std::string pdf = test::umwandeln(t, f).pdf;
    ASSERT_FALSE(pdf.empty());
    erwarte_rgb_jpeg(pdf);
    // ImageMagick's plain conversion (it knows the Adobe inversion too), as raw RGB samples.
    const std::string roh = t / "im.rgb";
    const test::Lauf l = test::ausfuehren("convert " + test::q(f) +
                                          " -colorspace sRGB -depth 8 rgb:" + test::q(roh));
    ASSERT_EQ(l.status, 0) << l.ausgabe;
    const Raster im{32, 32, test::lesen(roh)};
    ASSERT_EQ(im.rgb.size(), 32u * 32 * 3);
    // Our page went through one JPEG q92 generation on top.
    EXPECT_LE(test::mittlere_abweichung(im, test::poppler_rendern_auf(pdf, 1, 32, 32)), 5.0);
    EXPECT_LE(test::mittlere_abweichung(im, test::mupdf_rendern_auf(pdf, 1, 32, 32)), 3.0);
  }
  {
    SCOPED_TRACE("hopper_bad_exif: grey with corrupt entropy data still loads");
    const std::string pdf = test::umwandeln(t, datei("pillow/hopper_bad_exif.jpg")).pdf;
    ASSERT_FALSE(pdf.empty());
    erwarte_rgb_jpeg(pdf);
  }
}

TEST_F(jpeg_korpus_test, truncated_and_12_bit_files_fail_cleanly_and_a_png_is_not_claimed) {
  test::TempOrdner t;
  for (const char* f : {"pillow/truncated_jpeg.jpg", "libjpeg-turbo/monkey12.jpg"}) {
    SCOPED_TRACE(f);
    const std::string fehler = test::umwandeln(t, datei(f), test::darf_scheitern).fehler;
    EXPECT_EQ(fehler.rfind(datei(f) + ": ", 0), 0u) << fehler;
  }
  std::string fehler =
      test::umwandeln(t, datei("libjpeg-turbo/monkey12.jpg"), test::darf_scheitern).fehler;
  EXPECT_NE(fehler.find("12-Bit-JPEG wird nicht unterstuetzt"), std::string::npos) << fehler;
  fehler = test::umwandeln(t, datei("pillow/truncated_jpeg.jpg"), test::darf_scheitern).fehler;
  EXPECT_NE(fehler.find("abgeschnitten"), std::string::npos) << fehler;

  const std::vector<uint8_t> png =
      test::lesen(datei("jpeg-decoder/tests/reftest/images/mozilla/jpg-size-6x6.jpg"));
  EXPECT_FALSE(paginor::ist_jpeg(png));
}

}  // namespace

namespace {

// Where the last scan's entropy-coded data begins and where its EOI stands, in a JPEG that
// libjpeg wrote (one SOS segment a scan, nothing after EOI).
std::pair<std::size_t, std::size_t> letzte_scandaten(const std::vector<uint8_t>& j) {
  std::size_t sos = 0;
  for (std::size_t i = 2; i + 3 < j.size();) {
    if (j[i] != 0xFF) {
      ++i;
      continue;
    }
    if (j[i + 1] == 0xDA) sos = i;
    if (j[i + 1] == 0x00 || j[i + 1] == 0xFF || (j[i + 1] >= 0xD0 && j[i + 1] <= 0xD7)) {
      i += 2;
      continue;
    }
    if (j[i + 1] == 0xD9) break;
    i += 2 + (std::size_t{j[i + 2]} << 8 | j[i + 3]);
  }
  const std::size_t ab = sos + 2 + (std::size_t{j[sos + 2]} << 8 | j[sos + 3]);
  return {ab, j.size() - 2};
}

}  // namespace

// A JPEG that passes through is never decoded, so its damage must show in its structure: with a
// restart interval the restart markers must come in turn and as many as the frame's MCUs need,
// and no byte that is no marker code may follow an FF. A camera JPEG whose data breaks off with
// fill bytes and junk after it loaded before and showed a different page in every reader.
TEST(jpeg_test, restart_markers_out_of_turn_or_too_few_and_junk_after_the_data_fail_at_load) {
  const Raster m = test::muster(160, 96);
  const auto mit_neustarts = [&](bool progressiv) {
    return test::jpeg_roh(m.breite, m.hoehe, 3, JCS_RGB, m.rgb, [&](jpeg_compress_struct& c) {
      c.restart_interval = 3;
      if (progressiv) jpeg_simple_progression(&c);
    });
  };
  const std::vector<uint8_t> basis = mit_neustarts(false), progressiv = mit_neustarts(true);
  test::TempOrdner t;
  for (const auto* ganz : {&basis, &progressiv}) {
    const test::Umwandlung u = test::umwandeln(t, *ganz, "ganz.jpg");
    EXPECT_TRUE(test::bildstrom(u.pdf) == *ganz) << "an intact JPEG passes through as it is";
  }

  const auto [ab, eoi] = letzte_scandaten(basis);
  std::size_t schnitt = ab + (eoi - ab) * 2 / 3;
  while (basis[schnitt - 1] == 0xFF) --schnitt;  // not between an FF and its second byte
  const std::vector<uint8_t> kopf_und_daten(basis.begin(), basis.begin() + schnitt);
  const std::vector<uint8_t> ende = {0xFF, 0xD9};
  std::vector<uint8_t> abgebrochen = kopf_und_daten;  // cut, the end marker put after it
  abgebrochen.insert(abgebrochen.end(), ende.begin(), ende.end());
  // Cut, then fill bytes and junk: its first byte after the FFs reads as the code 10 with a
  // length of 2, the rest as stray bytes before the end marker.
  std::vector<uint8_t> mit_muell = kopf_und_daten;
  mit_muell.insert(mit_muell.end(), 64, 0xFF);
  const std::vector<uint8_t> muell = {0x10, 0x00, 0x02, 'M', 'u', 'e', 'l', 'l', 0x00, 0x17};
  mit_muell.insert(mit_muell.end(), muell.begin(), muell.end());
  mit_muell.insert(mit_muell.end(), ende.begin(), ende.end());
  std::vector<uint8_t> vertauscht = basis;  // the third restart marker says RST5
  int gesehen = 0;
  for (std::size_t i = ab; i + 1 < eoi; ++i)
    if (vertauscht[i] == 0xFF && vertauscht[i + 1] >= 0xD0 && vertauscht[i + 1] <= 0xD7 &&
        ++gesehen == 3) {
      vertauscht[i + 1] = 0xD5;
      break;
    }
  ASSERT_EQ(gesehen, 3);
  // The progression's last scan (AC refinement of luma) cut the same way.
  const auto [p_ab, p_eoi] = letzte_scandaten(progressiv);
  std::size_t p_schnitt = p_ab + (p_eoi - p_ab) / 2;
  while (progressiv[p_schnitt - 1] == 0xFF) --p_schnitt;
  std::vector<uint8_t> progressiv_abgebrochen(progressiv.begin(), progressiv.begin() + p_schnitt);
  progressiv_abgebrochen.insert(progressiv_abgebrochen.end(), ende.begin(), ende.end());

  const struct {
    const char* name;
    const std::vector<uint8_t>& bytes;
    const char* ursache;
  } faelle[] = {
      {"abgebrochen.jpg", abgebrochen, "die Bilddaten brechen nach "},
      {"mit_muell.jpg", mit_muell, "fremde Bytes, wo eine Marke stehen muss"},
      {"vertauscht.jpg", vertauscht, "Neustart-Marken nicht in ihrer Reihenfolge"},
      {"progressiv_abgebrochen.jpg", progressiv_abgebrochen, "die Bilddaten brechen nach "},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    const test::Umwandlung u = test::umwandeln(t, f.bytes, f.name, test::darf_scheitern);
    EXPECT_EQ(u.fehler.rfind(t / f.name + ": ", 0), 0u) << u.fehler;
    EXPECT_NE(u.fehler.find(f.ursache), std::string::npos) << u.fehler;
  }
}
