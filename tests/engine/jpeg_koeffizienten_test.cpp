// The coefficient arrays of progressive and multi-scan JPEGs in a scratch file: with the job's
// threshold and windows lowered, every kind of JPEG that is decoded or transcoded gives the
// very PDF it gives in memory, the readers show the source, and no file stays behind.
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <jpeglib.h>

#include <functional>
#include <optional>
#include <stdexcept>

#include "bilder.h"
#include "libjpeg_roh.h"
#include "to_pdf_mit.h"
#include "werkzeug.h"

namespace {

using test::Raster;

// What the source shows, decoded by libjpeg itself: RGB as it is, grey as R = G = B, CMYK
// through the plain formula (Adobe files hold 255 - ink).
Raster quelle_dekodiert(const std::vector<uint8_t>& jpeg) {
  const test::JpegPixel q = test::jpeg_dekodieren(jpeg, [](auto& d) {
    if (d.num_components == 4) d.out_color_space = JCS_CMYK;
    if (d.num_components == 3) d.out_color_space = JCS_RGB;
  });
  const int n = q.komponenten;
  const bool invertiert = q.adobe;
  Raster r{q.breite, q.hoehe, {}};
  for (std::size_t i = 0; i < std::size_t(q.breite) * q.hoehe; ++i) {
    const uint8_t* p = &q.daten[i * n];
    if (n == 1) {
      r.rgb.insert(r.rgb.end(), {p[0], p[0], p[0]});
    } else if (n == 3) {
      r.rgb.insert(r.rgb.end(), {p[0], p[1], p[2]});
    } else {
      const unsigned weiss = invertiert ? p[3] : 255u - p[3];
      for (int k = 0; k < 3; ++k)
        r.rgb.push_back(
            static_cast<uint8_t>(((invertiert ? p[k] : 255u - p[k]) * weiss + 127u) / 255u));
    }
  }
  return r;
}

// to_pdf as a job that takes the scratch-file way for every array, with windows as small as
// libjpeg allows.
void ausgelagert_wandeln(const std::string& bild, const std::string& pdf) {
  test::to_pdf_ausgelagert({bild}, pdf, true, {.ab = 0, .fensterspeicher = 1});
}

// The system's temporary folder is `ordner` while in scope (TMPDIR on POSIX, TMP and TEMP on
// Windows), so that a test sees what lands there.
class Temporaerordner {
 public:
  explicit Temporaerordner(const std::string& ordner) {
    for (const char* n : namen) {
      const char* v = std::getenv(n);
      vorher_.push_back(v ? std::optional<std::string>(v) : std::nullopt);
      setzen(n, ordner.c_str());
    }
  }
  ~Temporaerordner() {
    for (std::size_t i = 0; i < std::size(namen); ++i)
      setzen(namen[i], vorher_[i] ? vorher_[i]->c_str() : nullptr);
  }

 private:
#ifdef _WIN32
  static constexpr const char* namen[] = {"TMP", "TEMP"};
  static void setzen(const char* n, const char* v) { _putenv_s(n, v ? v : ""); }
#else
  static constexpr const char* namen[] = {"TMPDIR"};
  static void setzen(const char* n, const char* v) {
    if (v)
      setenv(n, v, 1);
    else
      unsetenv(n);
  }
#endif
  std::vector<std::optional<std::string>> vorher_;
};

// The picture's colour as CMYK samples (plain, 0 = no ink), with black rising down the rows.
std::vector<uint8_t> als_cmyk(const Raster& m) {
  std::vector<uint8_t> cmyk;
  for (std::size_t i = 0; i < m.rgb.size() / 3; ++i)
    cmyk.insert(cmyk.end(), {uint8_t(255 - m.rgb[i * 3]), uint8_t(255 - m.rgb[i * 3 + 1]),
                             uint8_t(255 - m.rgb[i * 3 + 2]), uint8_t(i / m.breite % 160)});
  return cmyk;
}

TEST(jpeg_koeffizienten_test, every_decoded_kind_gives_the_same_pdf_from_the_scratch_file) {
  // Not a multiple of 8 or 16 either way: partial blocks and MCUs at the edges; tall enough for
  // the windows to move many times, forwards through each scan and back for the output pass.
  const Raster m = test::muster(101, 203);
  const std::vector<uint8_t> cmyk = als_cmyk(m);
  std::vector<uint8_t> invers;
  for (uint8_t v : cmyk) invers.push_back(static_cast<uint8_t>(255 - v));

  const auto adobe = [](J_COLOR_SPACE cs, bool voll) {
    return [=](jpeg_compress_struct& c) {
      jpeg_set_colorspace(&c, cs);
      jpeg_set_quality(&c, 95, TRUE);
      if (voll)
        for (int i = 0; i < 4; ++i) c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
      c.write_Adobe_marker = TRUE;
      jpeg_simple_progression(&c);
    };
  };
  // Sequential, but one scan per component: libjpeg keeps the whole picture's coefficients for
  // it as for a progression.
  static jpeg_scan_info einzeln[4];
  for (int i = 0; i < 4; ++i) einzeln[i] = {1, {i, 0, 0, 0}, 0, 63, 0, 0};
  struct Fall {
    const char* name;
    std::vector<uint8_t> jpeg;
    int mupdf_max;  // the CMYK kinds went through one more lossy generation (q92, sharp edges)
  };
  const Fall faelle[] = {
      {"progressive Adobe CMYK, inverted",
       test::jpeg_roh(m.breite, m.hoehe, 4, JCS_CMYK, invers, adobe(JCS_CMYK, true)), 28},
      {"progressive Adobe YCCK, Y and K at 2x2",
       test::jpeg_roh(m.breite, m.hoehe, 4, JCS_CMYK, invers, adobe(JCS_YCCK, false)), 14},
      {"plain CMYK in one sequential scan per component",
       test::jpeg_roh(m.breite, m.hoehe, 4, JCS_CMYK, cmyk,
                      [](jpeg_compress_struct& c) {
                        jpeg_set_quality(&c, 95, TRUE);
                        c.write_Adobe_marker = FALSE;
                        c.scan_info = einzeln;
                        c.num_scans = 4;
                      }),
       28},
      {"progressive grey (coefficient transcode)",
       test::jpeg_bauen(m, {.grau = true, .progressiv = true, .qualitaet = 95}), 1},
      {"arithmetic progressive colour (coefficient transcode)",
       test::jpeg_roh(m.breite, m.hoehe, 3, JCS_RGB, m.rgb,
                      [](jpeg_compress_struct& c) {
                        jpeg_set_quality(&c, 95, TRUE);
                        c.arith_code = TRUE;
                        jpeg_simple_progression(&c);
                      }),
       4},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.name);
    test::TempOrdner t, temp;
    const auto im_speicher = test::umwandeln(t, f.jpeg, "im_speicher.jpg");
    ASSERT_EQ(im_speicher.fehler, "");
    test::Umwandlung ausgelagert;
    {
      Temporaerordner tmp(temp.pfad().string());
      ausgelagert =
          test::umwandeln(t, f.jpeg, "ausgelagert.jpg", test::muss_gelingen, ausgelagert_wandeln);
    }
    ASSERT_EQ(ausgelagert.fehler, "");
    // Byte for byte the same PDF, so the same pixels; nothing left in the temporary folder.
    EXPECT_EQ(test::lesen(ausgelagert.pdf), test::lesen(im_speicher.pdf));
    EXPECT_TRUE(test::inhalt(temp.pfad()).empty());
    ASSERT_EQ(ausgelagert.bilder.size(), 1u);
    EXPECT_EQ(ausgelagert.bilder[0].enc, "jpeg");
    EXPECT_EQ(ausgelagert.bilder[0].komponenten, 3);
    // And the readers show the source.
    const Raster erwartet = quelle_dekodiert(f.jpeg);
    EXPECT_LE(test::max_abweichung(erwartet,
                                   test::mupdf_rendern_auf(ausgelagert.pdf, 1, m.breite, m.hoehe)),
              f.mupdf_max);
    EXPECT_LE(test::mittlere_abweichung(
                  erwartet, test::mupdf_rendern_auf(ausgelagert.pdf, 1, m.breite, m.hoehe)),
              1.0);
    EXPECT_LE(test::mittlere_abweichung(
                  erwartet, test::poppler_rendern_auf(ausgelagert.pdf, 1, m.breite, m.hoehe)),
              5.0);
  }
}

TEST(jpeg_koeffizienten_test, a_cut_progression_fails_as_in_memory_and_leaves_no_file) {
  const Raster m = test::muster(96, 160);
  std::vector<uint8_t> jpeg =
      test::jpeg_roh(m.breite, m.hoehe, 4, JCS_CMYK, als_cmyk(m),
                     [](jpeg_compress_struct& c) { jpeg_simple_progression(&c); });
  // Cut in its first scans, the end marker put back.
  jpeg.resize(jpeg.size() / 3);
  jpeg.insert(jpeg.end(), {0xFF, 0xD9});
  test::TempOrdner t, temp;
  const auto im_speicher = test::umwandeln(t, jpeg, "x.jpg", test::darf_scheitern);
  ASSERT_NE(im_speicher.fehler, "");
  test::Umwandlung ausgelagert;
  {
    Temporaerordner tmp(temp.pfad().string());
    ausgelagert = test::umwandeln(t, jpeg, "x.jpg", test::darf_scheitern, ausgelagert_wandeln);
  }
  EXPECT_EQ(ausgelagert.fehler, im_speicher.fehler);
  EXPECT_EQ(ausgelagert.pdf, "");
  EXPECT_TRUE(test::inhalt(temp.pfad()).empty());
}

}  // namespace
