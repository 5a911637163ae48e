// paginor-cli's options for the page layout, the document information and the order of the
// images, run as the real program: the boxes and matrix in the PDF, what poppler and mupdf draw,
// what pdfinfo reads back, the order of the written pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "bilder.h"
#include "paginor_dateien.h"
#include "werkzeug.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// paginor-cli run in the test's folder with `args`; the names it prints with '/' on every
// system (Windows joins a folder and a name with its own separator).
test::Ergebnis run(const test::TempOrdner& t, const std::string& args) {
  return test::im_ordner(t, test::q(PAGINOR_CLI) + " " + args, true);
}

// The page's MediaBox and its content stream, as qpdf reads them.
struct Seitendaten {
  std::string box;
  std::string inhalt;
};

Seitendaten seitendaten(const std::string& pdf, int seite = 1) {
  const test::Lauf seiten = test::ausfuehren("qpdf --show-pages " + test::q(pdf));
  std::vector<std::string> objekte;
  const std::regex zeile(R"((\d+) 0 R)");
  for (auto i = std::sregex_iterator(seiten.ausgabe.begin(), seiten.ausgabe.end(), zeile);
       i != std::sregex_iterator(); ++i)
    objekte.push_back((*i)[1]);
  // "page 1: 5 0 R / content: 4 0 R" for each page, in that order.
  const std::size_t k = 2 * std::size_t(seite - 1);
  if (objekte.size() < k + 2) return {};
  Seitendaten d;
  const std::string objekt =
      test::ausfuehren("qpdf --show-object=" + objekte[k] + " " + test::q(pdf)).ausgabe;
  std::smatch m;
  if (std::regex_search(objekt, m, std::regex(R"(/MediaBox \[ ([^\]]*) \])"))) d.box = m[1];
  d.inhalt = test::ausfuehren("qpdf --show-object=" + objekte[k + 1] + " --filtered-stream-data " +
                              test::q(pdf))
                 .ausgabe;
  return d;
}

// A JPEG that stands upright only by its EXIF orientation 6: stored 40 x 20, shown 20 x 40.
const test::Raster quer_gespeichert = test::muster(40, 20);
test::JpegArt photo_art() {
  test::JpegArt a;
  a.qualitaet = 95;
  a.subsampling = false;
  a.app1 = test::exif_app1(test::exif_bauen(6));
  return a;
}
const std::vector<uint8_t> photo = test::jpeg_bauen(quer_gespeichert, photo_art());

void fixtures(const test::TempOrdner& t) {
  test::schreiben(t.pfad() / "w.png", test::png_bauen(test::muster(40, 20)));  // 40 x 20 pt
  test::schreiben(t.pfad() / "p.jpg", photo);                                  // 20 x 40 pt
}

// The colour the reader drew at point (x, y) of the page (points from the bottom left), drawn at
// `dpi`.
const uint8_t* punkt(const test::Raster& r, double dpi, double x, double y) {
  const double f = dpi / 72;
  const int px = static_cast<int>(std::floor(x * f));
  const int py = static_cast<int>(std::floor(r.hoehe - y * f));
  if (px < 0 || py < 0 || px >= r.breite || py >= r.hoehe) return nullptr;
  return r.px(px, py);
}

int abstand(const uint8_t* a, const uint8_t* b) {
  int d = 0;
  for (int c = 0; c < 3; ++c) d = std::max(d, std::abs(int(a[c]) - int(b[c])));
  return d;
}

TEST(cli_optionen_test, page_size_border_and_fit_place_the_picture_by_the_matrix_alone) {
  const struct Case {
    const char* args;
    const char* box;     // the MediaBox, as qpdf prints it
    const char* inhalt;  // the content stream
    // where the upright picture lies (bottom left, size) and the box it is cut at (w = 0: none)
    double x, y, w, h;
    double cx, cy, cw, ch;
  } cases[] = {
      // the picture's own size (40 x 20 pt) unless a size is asked for
      {"w.png", "0 0 40 20", "q 40 0 0 20 0 0 cm /Im0 Do Q\n", 0, 0, 40, 20, 0, 0, 0, 0},
      {"--pagesize 100x100pt w.png", "0 0 100 100", "q 100 0 0 50 0 25 cm /Im0 Do Q\n", 0, 25, 100,
       50, 0, 0, 0, 0},
      {"--pagesize 100x100pt --fit into w.png", "0 0 100 100", "q 100 0 0 50 0 25 cm /Im0 Do Q\n",
       0, 25, 100, 50, 0, 0, 0, 0},
      {"--pagesize 100x100pt --fit fill w.png", "0 0 100 100",
       "q 0 0 100 100 re W n 200 0 0 100 -50 0 cm /Im0 Do Q\n", -50, 0, 200, 100, 0, 0, 100, 100},
      {"--pagesize 100x100pt --fit exact w.png", "0 0 100 100", "q 100 0 0 100 0 0 cm /Im0 Do Q\n",
       0, 0, 100, 100, 0, 0, 0, 0},
      {"--pagesize 100x100pt --fit shrink w.png", "0 0 100 100", "q 40 0 0 20 30 40 cm /Im0 Do Q\n",
       30, 40, 40, 20, 0, 0, 0, 0},
      {"--pagesize 20x20pt --fit shrink w.png", "0 0 20 20", "q 20 0 0 10 0 5 cm /Im0 Do Q\n", 0, 5,
       20, 10, 0, 0, 0, 0},
      {"--pagesize 100x100pt --fit enlarge w.png", "0 0 100 100",
       "q 100 0 0 50 0 25 cm /Im0 Do Q\n", 0, 25, 100, 50, 0, 0, 0, 0},
      {"--pagesize 30x30pt --fit enlarge w.png", "0 0 30 30",
       "q 0 0 30 30 re W n 40 0 0 20 -5 5 cm /Im0 Do Q\n", -5, 5, 40, 20, 0, 0, 30, 30},
      // borders: one length for all sides, or top and bottom : left and right
      {"--border 5pt w.png", "0 0 50 30", "q 40 0 0 20 5 5 cm /Im0 Do Q\n", 5, 5, 40, 20, 0, 0, 0,
       0},
      {"--pagesize 100x100pt --border 10pt:20pt w.png", "0 0 100 100",
       "q 60 0 0 30 20 35 cm /Im0 Do Q\n", 20, 35, 60, 30, 0, 0, 0, 0},
      {"--pagesize 100x100pt --border 10pt --fit fill w.png", "0 0 100 100",
       "q 10 10 80 80 re W n 160 0 0 80 -30 10 cm /Im0 Do Q\n", -30, 10, 160, 80, 10, 10, 80, 80},
      // landscape: ^T turns the size, --landscape makes it the wider way, --auto-orient as the
      // picture is (turning the borders with the sheet)
      {"--pagesize 50x100pt^T w.png", "0 0 100 50", "q 100 0 0 50 0 0 cm /Im0 Do Q\n", 0, 0, 100,
       50, 0, 0, 0, 0},
      {"--pagesize 50x100pt --landscape w.png", "0 0 100 50", "q 100 0 0 50 0 0 cm /Im0 Do Q\n", 0,
       0, 100, 50, 0, 0, 0, 0},
      {"--pagesize 100x200pt --auto-orient --border 0pt:10pt w.png", "0 0 200 100",
       "q 160 0 0 80 20 10 cm /Im0 Do Q\n", 20, 10, 160, 80, 0, 0, 0, 0},
      {"--pagesize 100x200pt --auto-orient --border 10pt:0pt w.png", "0 0 200 100",
       "q 180 0 0 90 10 5 cm /Im0 Do Q\n", 10, 5, 180, 90, 0, 0, 0, 0},
      {"--pagesize 100x200pt --auto-orient p.jpg", "0 0 100 200",
       "q 0 -200 100 0 0 200 cm /Im0 Do Q\n", 0, 0, 100, 200, 0, 0, 0, 0},
      // EXIF orientation first: the upright photo is 20 x 40
      {"--pagesize 100x100pt p.jpg", "0 0 100 100", "q 0 -100 50 0 25 100 cm /Im0 Do Q\n", 25, 0,
       50, 100, 0, 0, 0, 0},
      {"--pagesize 100x100pt --fit fill p.jpg", "0 0 100 100",
       "q 0 0 100 100 re W n 0 -200 100 0 0 150 cm /Im0 Do Q\n", 0, -50, 100, 200, 0, 0, 100, 100},
      // the names and units
      {"--pagesize A4 w.png", "0 0 595.2756 841.8898",
       "q 595.2756 0 0 297.6378 0 272.126 cm /Im0 Do Q\n", 0, 272.126, 595.2756, 297.6378, 0, 0, 0,
       0},
      {"--pagesize 210x297mm w.png", "0 0 595.2756 841.8898",
       "q 595.2756 0 0 297.6378 0 272.126 cm /Im0 Do Q\n", 0, 272.126, 595.2756, 297.6378, 0, 0, 0,
       0},
      {"--pagesize 21cmx29.7cm w.png", "0 0 595.2756 841.8898",
       "q 595.2756 0 0 297.6378 0 272.126 cm /Im0 Do Q\n", 0, 272.126, 595.2756, 297.6378, 0, 0, 0,
       0},
      {"--pagesize letter w.png", "0 0 612 792", "q 612 0 0 306 0 243 cm /Im0 Do Q\n", 0, 243, 612,
       306, 0, 0, 0, 0},
      {"--pagesize=Legal^T --border=1in w.png", "0 0 1008 612",
       "q 864 0 0 432 72 90 cm /Im0 Do Q\n", 72, 90, 864, 432, 0, 0, 0, 0},
      {"--pagesize a5 --border 1,5cm w.png", "0 0 419.5276 595.2756",
       "q 334.4882 0 0 167.2441 42.5197 214.0157 cm /Im0 Do Q\n", 42.5197, 214.0157, 334.4882,
       167.2441, 0, 0, 0, 0},
  };
  const test::Raster w_bild = test::muster(40, 20);
  const test::Raster p_bild = test::aufrichten(test::jpeg_dekodieren(photo), 6);
  for (const Case& c : cases) {
    SCOPED_TRACE("paginor-cli -o s.pdf "s + c.args);
    test::TempOrdner t;
    fixtures(t);
    const test::Ergebnis r = run(t, "-o s.pdf "s + c.args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string pdf = t / "s.pdf";
    std::string report;
    EXPECT_TRUE(test::qpdf_ok(pdf, &report)) << report;
    const Seitendaten d = seitendaten(pdf);
    EXPECT_EQ(d.box, c.box);
    EXPECT_EQ(d.inhalt, c.inhalt);
    const bool jpeg = std::string(c.args).find("p.jpg") != std::string::npos;
    if (jpeg) {
      // The photo's own bytes, untouched.
      EXPECT_TRUE(test::bildstrom(pdf) == photo);
    }
    // Where the readers draw it: the middle of each quadrant of the upright picture shows that
    // quadrant, points just outside the picture or its cut show the white page.
    const test::Raster& bild = jpeg ? p_bild : w_bild;
    const uint8_t weiss[3] = {255, 255, 255};
    // Small pages a pixel a point, the paper sizes smaller; "outside" is two pixels off.
    const double dpi = c.w > 300 ? 12 : 72, weg = 2 * 72 / dpi;
    for (const auto& [leser, gezeigt] : {std::pair{"poppler", test::poppler_rendern(pdf, 1, dpi)},
                                         {"mupdf", test::mupdf_rendern(pdf, 1, dpi)}}) {
      SCOPED_TRACE(leser);
      ASSERT_GT(gezeigt.breite, 0);
      const auto im_schnitt = [&](double x, double y) {
        return c.cw == 0 || (x > c.cx && x < c.cx + c.cw && y > c.cy && y < c.cy + c.ch);
      };
      for (const double u : {0.25, 0.75})
        for (const double v : {0.25, 0.75}) {
          const double x = c.x + u * c.w, y = c.y + c.h - v * c.h;  // v from the top
          const uint8_t* p = punkt(gezeigt, dpi, x, y);
          if (!p || !im_schnitt(x, y)) continue;
          const uint8_t* soll = bild.px(int(u * bild.breite), int(v * bild.hoehe));
          EXPECT_LE(abstand(p, soll), 24)
              << "quadrant " << u << "," << v << " at " << x << "," << y;
        }
      const double aussen[][2] = {{c.x - weg, c.y + c.h / 2}, {c.x + c.w + weg, c.y + c.h / 2},
                                  {c.x + c.w / 2, c.y - weg}, {c.x + c.w / 2, c.y + c.h + weg},
                                  {c.cx + weg, c.cy - weg},   {c.cx + c.cw + weg, c.cy + c.ch / 2}};
      for (const auto& a : aussen) {
        const uint8_t* p = punkt(gezeigt, dpi, a[0], a[1]);
        if (p && (c.cw > 0 || &a - aussen < 4)) {
          EXPECT_EQ(abstand(p, weiss), 0) << "outside at " << a[0] << "," << a[1];
        }
      }
    }
  }
}

TEST(cli_optionen_test, every_page_of_a_job_gets_the_same_size_and_per_image_pdfs_too) {
  test::TempOrdner t;
  fixtures(t);
  fs::create_directory(t.pfad() / "je");
  test::Ergebnis r = run(t, "-o s.pdf --pagesize A4 --border 1cm w.png p.jpg w.png");
  ASSERT_EQ(r.status, 0) << r.err;
  const test::PdfInfo info = test::pdfinfo(t / "s.pdf");
  ASSERT_EQ(info.seiten, 3);
  for (const auto& [w, h] : info.groessen) {
    EXPECT_NEAR(w, 595.276, 0.01);
    EXPECT_NEAR(h, 841.89, 0.01);
  }
  r = run(t, "--per-image je --pagesize 100x100pt --fit fill w.png p.jpg");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(seitendaten(t / "je/w.pdf").inhalt,
            "q 0 0 100 100 re W n 200 0 0 100 -50 0 cm /Im0 Do Q\n");
  EXPECT_EQ(seitendaten(t / "je/p.pdf").box, "0 0 100 100");
  EXPECT_TRUE(test::bildstrom(t / "je/p.pdf") == photo);
}

TEST(cli_optionen_test, wrong_page_options_are_refused_with_status_2_and_write_nothing) {
  const struct Case {
    const char* args;
    const char* err;  // a part of stderr
  } cases[] = {
      {"--pagesize A7", "unbekannte Seitengroesse \"A7\""},
      {"--pagesize 210x", "unbekannte Seitengroesse"},
      {"--pagesize 210x297", "unbekannte Seitengroesse"},
      {"--pagesize 0x297mm", "unbekannte Seitengroesse"},
      {"--pagesize -210x297mm", "unbekannte Seitengroesse"},
      {"--pagesize 210x297furlong", "unbekannte Seitengroesse"},
      {"--pagesize 1x1mm", "ausserhalb von 3 bis 14400 pt"},
      {"--pagesize 6x6m", "unbekannte Seitengroesse"},
      {"--pagesize 300x300in", "ausserhalb von 3 bis 14400 pt"},
      {"--border -1cm", "Rand darf nicht negativ sein"},
      {"--border 1cm:-1cm", "Rand darf nicht negativ sein"},
      {"--border 10", "Laenge ohne Einheit"},
      {"--border 1cm:2cm:3cm", "unbekannte Einheit"},
      {"--border zwei", "keine Laenge"},
      {"--pagesize A4 --border 11cm", "Rand groesser als die Seite"},
      {"--pagesize A4 --border 15cm:1cm", "Rand groesser als die Seite"},
      {"--pagesize 100x100pt --border 50pt", "Rand groesser als die Seite"},
      {"--fit fill", "--fit braucht eine Seitengroesse"},
      {"--auto-orient", "--auto-orient braucht eine Seitengroesse"},
      {"--landscape", "--landscape braucht eine Seitengroesse"},
      {"--pagesize A4 --fit stretch", "unbekannte Einpassung \"stretch\""},
      {"--pagesize A4 --pagesize A5", "--pagesize mehrfach"},
      {"--pagesize", "--pagesize braucht einen Wert"},
      {"--landscape=1 --pagesize A4", "--landscape nimmt keinen Wert"},
      {"--sort size", "unbekannte Reihenfolge \"size\""},
      {"--max-dpi 0", "--max-dpi: \"0\" ist keine Aufloesung"},
      {"--max-dpi -150", "--max-dpi: \"-150\" ist keine Aufloesung"},
      {"--max-dpi viel", "--max-dpi: \"viel\" ist keine Aufloesung"},
      {"--max-dpi 150dpi", "ist keine Aufloesung"},
      {"--max-dpi nan", "ist keine Aufloesung"},
      {"--max-dpi ''", "ist keine Aufloesung"},
      {"--max-dpi", "--max-dpi braucht einen Wert"},
#ifndef _WIN32  // a Windows command line is UTF-16: it can't hold bytes that are no UTF-8
      {"--title $'\\xff\\xfe'", "Titel ist kein gueltiger Text"},
      {"--author $'a\\xc3'", "Autor ist kein gueltiger Text"},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    test::TempOrdner t;
    fixtures(t);
    // bash for $'...': bytes that are no UTF-8
    const test::Lauf l =
        test::ausfuehren("cd " + test::q(t.pfad().string()) + " && bash -c " +
                         test::q(test::q(PAGINOR_CLI) + " -o s.pdf w.png " + c.args + " 2>.err"));
    const std::vector<uint8_t> e = test::lesen(t.pfad() / ".err");
    const std::string err(e.begin(), e.end());
    EXPECT_EQ(l.status, 2) << err;
    EXPECT_NE(err.find(c.err), std::string::npos) << err;
    EXPECT_NE(err.find("paginor-cli --help"), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(t.pfad() / "s.pdf"));
  }
}

TEST(cli_optionen_test, document_information_is_read_back_by_pdfinfo_and_stays_deterministic) {
  const struct Case {
    const char* args;
    std::vector<std::string> zeilen;  // lines pdfinfo must print
  } cases[] = {
      {"--title Urlaub", {"Title:           Urlaub"}},
      {"--title 'Urlaub in Köln' --author 'Jörg Weiß'",
       {"Title:           Urlaub in Köln", "Author:          Jörg Weiß"}},
      {"--subject 'Steuer (2026) \\ Belege' --keywords 'Quittung, Bahn'",
       {"Subject:         Steuer (2026) \\ Belege", "Keywords:        Quittung, Bahn"}},
      {"--title 'Ελλάδα 📷'", {"Title:           Ελλάδα 📷"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    test::TempOrdner t;
    fixtures(t);
    ASSERT_EQ(run(t, "-o s.pdf w.png "s + c.args).status, 0);
    ASSERT_EQ(run(t, "-o t.pdf w.png "s + c.args).status, 0);
    EXPECT_TRUE(test::lesen(t.pfad() / "s.pdf") == test::lesen(t.pfad() / "t.pdf"));
    std::string report;
    EXPECT_TRUE(test::qpdf_ok(t / "s.pdf", &report)) << report;
    const std::string info = test::ausfuehren("pdfinfo -enc UTF-8 " + test::q(t / "s.pdf")).ausgabe;
    for (const std::string& z : c.zeilen) EXPECT_NE(info.find(z + "\n"), std::string::npos) << info;
  }
  // Without the options there is no Info dictionary at all.
  test::TempOrdner t;
  fixtures(t);
  ASSERT_EQ(run(t, "-o s.pdf w.png").status, 0);
  const std::vector<uint8_t> b = test::lesen(t.pfad() / "s.pdf");
  EXPECT_EQ(std::string(b.begin(), b.end()).find("/Info"), std::string::npos);
}

// A bare EXIF block (little-endian) with DateTime in IFD0 and DateTimeOriginal in the EXIF
// directory, each left out when empty.
std::vector<uint8_t> exif_mit_zeit(const std::string& original, const std::string& datetime) {
  std::vector<uint8_t> b = {'I', 'I', 42, 0, 8, 0, 0, 0};
  auto u16 = [&](uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
  };
  auto u32 = [&](uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  };
  // IFD0 at 8 (2 entries, 30 bytes), the EXIF directory at 38 (1 entry, 18 bytes), then the
  // two strings of 20 bytes at 56 and 76.
  u16(2);
  u16(0x0132), u16(2), u32(datetime.empty() ? 0 : 20), u32(76);
  u16(0x8769), u16(4), u32(1), u32(38);
  u32(0);
  u16(1);
  u16(original.empty() ? 0x9999 : 0x9003), u16(2), u32(20), u32(56);
  u32(0);
  for (const std::string& s : {original, datetime}) {
    std::string z = s;
    z.resize(20, '\0');
    b.insert(b.end(), z.begin(), z.end());
  }
  return b;
}

TEST(cli_optionen_test, sort_by_name_is_natural_and_by_date_follows_the_capture_time) {
  test::TempOrdner t;
  const std::vector<uint8_t> png = test::png_bauen(test::muster(4, 4));
  for (const char* n : {"img10.png", "img2.png", "IMG1.png", "b.png", "Ärger.png", "a.png",
                        "img02b.png", "sub/img3.png"}) {
    // From UTF-8: on Windows a narrow path is read in the ANSI code page.
    const fs::path p = t.pfad() / paginor::pfad(n);
    fs::create_directories(p.parent_path());
    test::schreiben(p, png);
  }
  fs::create_directory(t.pfad() / "je");
  const std::string liste =
      " img10.png img2.png IMG1.png b.png Ärger.png a.png img02b.png sub/img3.png";
  test::Ergebnis r = run(t, "--per-image je --sort name" + liste);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "je/a.pdf\nje/Ärger.pdf\nje/b.pdf\nje/IMG1.pdf\nje/img2.pdf\nje/img02b.pdf\n"
            "je/img3.pdf\nje/img10.pdf\n");
  r = run(t, "--per-image je --sort name img10.png img2.png");  // the names taken by now
  EXPECT_EQ(r.out, "je/img2_2.pdf\nje/img10_2.pdf\n");
  // without --sort the order given
  r = run(t, "--per-image je" + liste);
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "je/img10_3.pdf");

  test::TempOrdner d;
  const test::Raster m = test::muster(8, 8);
  const auto jpeg = [&](const std::string& original, const std::string& datetime) {
    test::JpegArt a;
    a.app1 = test::exif_app1(exif_mit_zeit(original, datetime));
    return test::jpeg_bauen(m, a);
  };
  test::PngArt png_art;
  png_art.exif = exif_mit_zeit("2019:12:24 18:30:00", "");
  test::schreiben(d.pfad() / "a_spaet.jpg", jpeg("2021:05:01 08:00:00", "2025:01:01 00:00:00"));
  test::schreiben(d.pfad() / "b_frueh.png", test::png_bauen(m, png_art));
  test::schreiben(d.pfad() / "c_ohne.png", test::png_bauen(m));
  test::schreiben(d.pfad() / "d_mitte.jpg", jpeg("", "2020:06:15 12:00:00"));  // DateTime alone
  test::schreiben(d.pfad() / "e_null.jpg", jpeg("0000:00:00 00:00:00", ""));   // not set: none
  test::schreiben(d.pfad() / "f_frueh.jpg", jpeg("2019:12:24 18:30:00", ""));  // as b: by name
  fs::create_directory(d.pfad() / "je");
  r = run(d,
          "--per-image je --sort date e_null.jpg d_mitte.jpg c_ohne.png f_frueh.jpg "
          "b_frueh.png a_spaet.jpg");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "je/b_frueh.pdf\nje/f_frueh.pdf\nje/d_mitte.pdf\nje/a_spaet.pdf\n"
            "je/c_ohne.pdf\nje/e_null.pdf\n");
}

}  // namespace

namespace {

TEST(cli_optionen_test, max_dpi_shrinks_the_pictures_above_it_on_their_page_and_keeps_the_rest) {
  test::TempOrdner t;
  fixtures(t);
  // 200 x 100 pixels at 72 dpi: 200 x 100 pt, or 288 dpi on a page of 50 x 50 pt.
  test::schreiben(t.pfad() / "g.png", test::png_bauen(test::muster(200, 100)));
  const struct Fall {
    const char* args;
    int breite, hoehe;  // the picture of g.png afterwards
    bool foto_gleich;   // p.jpg's bytes kept (40 x 20 pixels at 72 dpi, turned upright)
  } faelle[] = {
      {"--max-dpi 150", 200, 100, true},
      {"--max-dpi 50", 139, 69, false},
      {"--max-dpi 150 --pagesize 50x50pt", 104, 52, true},
      {"--max-dpi 144,5 --pagesize 50x50pt", 100, 50, true},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.args);
    const test::Ergebnis r = run(t, "-o s.pdf "s + f.args + " g.png p.jpg");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<test::PdfBild> bilder = test::pdfimages(t / "s.pdf");
    ASSERT_EQ(bilder.size(), 2u);
    EXPECT_EQ(bilder[0].breite, f.breite);
    EXPECT_EQ(bilder[0].hoehe, f.hoehe);
    EXPECT_EQ(test::bildstrom(t / "s.pdf", 1) == photo, f.foto_gleich);
    if (!f.foto_gleich) {
      EXPECT_EQ(bilder[1].breite, 28);
      EXPECT_EQ(bilder[1].hoehe, 14);
    }
  }
  EXPECT_NE(run(t, "--help").out.find("--max-dpi N"), std::string::npos);
}

}  // namespace
