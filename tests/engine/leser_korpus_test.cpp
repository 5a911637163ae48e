// Every page the engine makes of a corpus file looks the same in every real reader: poppler,
// mupdf and Ghostscript draw it, pdf.js decodes its image, qpdf checks the file, and none of
// them reports an error or a warning. A page that one reader shows differently from another is
// wrong even when each reader alone shows something plausible (damaged data that each decoder
// repairs in its own way).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "leser.h"
#include "werkzeug.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> korpus_dateien() {
  std::vector<std::string> v;
  const fs::path k = test::korpus();
  if (k.empty()) return v;
  std::ifstream in(k / "MANIFEST.tsv");
  std::string zeile;
  std::getline(in, zeile);
  while (std::getline(in, zeile)) v.push_back(zeile.substr(0, zeile.find('\t')));
  return v;
}

class leser_korpus_test : public testing::TestWithParam<std::string> {};

// How far two readers may be apart on one page. Lossless pages (Flate, CCITT, Indexed) hold
// exact samples: every reader must show the same values. A DCTDecode page is decoded by each
// reader's own JPEG code: libjpeg's integer IDCT and its smoothing ("fancy") upsampling of
// subsampled colour in poppler, mupdf and Ghostscript, pdf.js's own decoder, which repeats
// subsampled colour and clamps a few overflowing blocks of bright highlights differently. So a
// DCT page may differ by up to 4 levels on average (a 32x32 4:2:0 picture, all colour edges,
// differs by 2.9 in pdf.js) and in at most 0.5 % of its samples by more than 32 levels (single
// blocks); a page that is blank, grey or cut off in one reader breaks both bounds by far.
struct Grenze {
  double mittel;  // mean absolute difference of the samples
  double weit;    // share of the samples that differ by more than 32 levels
};
constexpr Grenze verlustfrei{0.0, 0.0};
constexpr Grenze dct{4.0, 0.005};

// What a reader says about itself rather than the file: this mupdf is built without Little CMS,
// and pdf.js under node lacks the canvas classes it never needs to decode an image.
std::string ueber_die_datei(const std::string& meldungen) {
  std::istringstream in(meldungen);
  std::string r;
  for (std::string z; std::getline(in, z);)
    if (z != "warning: ICC support is not available" &&
        z.find("Cannot polyfill") == std::string::npos)
      r += z + "\n";
  return r;
}

bool passt(const test::Raster& a, const test::Raster& b, Grenze g, std::string* wie) {
  const double m = test::mittlere_abweichung(a, b);
  double weit = 1;
  if (a.breite == b.breite && a.hoehe == b.hoehe && !a.rgb.empty()) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < a.rgb.size(); ++i) n += std::abs(a.rgb[i] - b.rgb[i]) > 32;
    weit = double(n) / double(a.rgb.size());
  }
  std::ostringstream o;
  o << "mean " << m << ", more than 32 levels apart " << weit * 100 << " %, max "
    << test::max_abweichung(a, b);
  *wie = o.str();
  return m <= g.mittel && weit <= g.weit;
}

// pdf.js gives the stored raster, before the page's matrix turns it: it is compared with the
// drawn page in the one of the eight EXIF turns that fits it best.
test::Raster bestens_gedreht(const test::Raster& gespeichert, const test::Raster& seite) {
  test::Raster beste;
  double beste_m = 1e9;
  for (int o = 1; o <= 8; ++o) {
    test::Raster r = test::aufrichten(gespeichert, o);
    if (r.breite != seite.breite || r.hoehe != seite.hoehe) continue;
    const double m = test::mittlere_abweichung(r, seite);
    if (m < beste_m) beste_m = m, beste = std::move(r);
  }
  return beste;
}

// poppler's own rasteriser (pdftoppm) drops and doubles single rows of an image drawn 1:1 and
// smooths it when drawing it up to less than 4x, so werkzeug.cpp draws small pages 4x; for a
// camera photo that is hundreds of megabytes. poppler's cairo back end draws 1:1 exactly: it
// stands for poppler on large pages.
void poppler_gross(test::Ansicht& a, const std::string& pdf, int breite, int hoehe) {
  if (double(breite) * hoehe <= 1 << 20) return;
  test::TempOrdner t;
  const std::string png = t / "seite", ppm = t / "seite.ppm";
  const test::Lauf l = test::ausfuehren(
      "pdftocairo -png -singlefile -f 1 -l 1 -scale-to-x " + std::to_string(breite) +
      " -scale-to-y " + std::to_string(hoehe) + " " + test::q(pdf) + " " + test::q(png));
  ASSERT_EQ(l.status, 0) << l.ausgabe;
  a.meldungen = l.ausgabe;
  ASSERT_EQ(test::ausfuehren("/usr/bin/convert " + test::q(png + ".png") + " -alpha off " +
                             test::q("ppm:" + ppm))
                .status,
            0);
  a.bild = test::ppm_datei(ppm);
}

TEST_P(leser_korpus_test, every_reader_shows_the_same_page_without_a_complaint) {
  const std::string& pfad = GetParam();
  const fs::path quelle = test::korpus() / fs::path(std::u8string(pfad.begin(), pfad.end()));
  const std::u8string u = quelle.u8string();
  test::TempOrdner t;
  // Files that fail to load are to_pdf_korpus_test's matter: there is no page to compare.
  const test::Umwandlung w =
      test::umwandeln(t, std::string(u.begin(), u.end()), test::darf_scheitern);
  if (w.pdf.empty()) GTEST_SKIP() << "fails to load: " << w.fehler;
  // A multi-page TIFF gives all its pages; the first is compared.
  ASSERT_EQ(w.info.seiten, test::seitenzahl(quelle));
  ASSERT_EQ(w.bilder.size(), std::size_t(w.info.seiten));
  const test::PdfBild& b = w.bilder[0];
  // The page is the stored raster upright: across and down swap where the page is turned.
  const auto [pw, ph] = w.info.groessen[0];
  const bool quer = (pw > ph) != (b.breite > b.hoehe) && b.breite != b.hoehe;
  const int breite = quer ? b.hoehe : b.breite, hoehe = quer ? b.breite : b.hoehe;
  const Grenze g = b.enc == "jpeg" ? dct : verlustfrei;

  std::vector<test::Ansicht> ansichten = test::alle_leser(w.pdf, 1, breite, hoehe);
  poppler_gross(ansichten[0], w.pdf, breite, hoehe);
  for (test::Ansicht& a : ansichten) {
    EXPECT_EQ(ueber_die_datei(a.meldungen), "") << a.leser << " complains about " << pfad;
    if (a.leser == "pdf.js" && !a.bild.rgb.empty())
      a.bild = bestens_gedreht(a.bild, ansichten[1].bild);
  }
  // mupdf is the yardstick: each other reader must show what it shows.
  const test::Ansicht& mupdf = ansichten[1];
  for (const test::Ansicht& a : ansichten) {
    if (&a == &mupdf) continue;
    if (a.bild.rgb.empty() && !a.fehlt.empty()) {
      std::cout << a.leser << " left out: " << a.fehlt << "\n";
      continue;
    }
    std::string wie;
    EXPECT_TRUE(passt(a.bild, mupdf.bild, g, &wie))
        << a.leser << " and mupdf differ on " << pfad << " (" << b.enc << "): " << wie;
    std::cout << a.leser << " vs mupdf (" << b.enc << "): " << wie << "\n";
  }
}

std::string testname(const testing::TestParamInfo<std::string>& i) {
  std::string n;
  for (char c : i.param) n += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return n + "_" + std::to_string(i.index);
}

INSTANTIATE_TEST_SUITE_P(korpus, leser_korpus_test, testing::ValuesIn(korpus_dateien()), testname);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(leser_korpus_test);

}  // namespace
