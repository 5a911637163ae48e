// Every file of the shared image corpus either becomes a PDF that qpdf accepts and that renders
// like the source, or fails with a message naming it. The source is decoded independently by
// ImageMagick (upright, alpha left out, 8 bit) and compared with mupdf's render of the page.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "paginor_dateien.h"
#include "paginor_engine.h"
#include "werkzeug.h"

namespace {

namespace fs = std::filesystem;

struct Eintrag {
  std::string pfad;    // relative to the corpus
  std::string status;  // ok, ok-meta, warn, unsupported, fail
};

void PrintTo(const Eintrag& e, std::ostream* o) { *o << e.pfad; }

std::vector<Eintrag> eintraege() {
  std::vector<Eintrag> v;
  const fs::path k = test::korpus();
  if (k.empty()) return v;
  std::ifstream in(k / "MANIFEST.tsv");
  std::string zeile;
  std::getline(in, zeile);
  while (std::getline(in, zeile)) {
    std::vector<std::string> spalten;
    std::istringstream z(zeile);
    for (std::string s; std::getline(z, s, '\t');) spalten.push_back(s);
    if (spalten.size() >= 9) v.push_back({spalten[0], spalten[8]});
  }
  return v;
}

class to_pdf_korpus_test : public testing::TestWithParam<Eintrag> {};

// Where ImageMagick 6.9 is not the right reference, and why.
struct Abweichung {
  const char* pfad;
  int drehen;            // EXIF orientation ImageMagick leaves unapplied
  bool pixel_vergleich;  // false: only the page's shape is compared
  const char* grund;
};
const Abweichung abweichungen[] = {
    {"metadata-extractor-images/webp/Nikon Coolpix P7000.webp", 6, true,
     "ImageMagick does not read the orientation from a WebP's EXIF chunk"},
    {"image-tiff/libtiffpic/strike.tif", 1, false,
     "ImageMagick divides associated alpha out of the colours; we keep the stored values"},
};

const Abweichung* abweichung(const std::string& pfad) {
  for (const auto& a : abweichungen)
    if (pfad == a.pfad) return &a;
  return nullptr;
}

// ImageMagick's decode of `datei`, upright and as 8-bit RGB, or an empty raster.
test::Raster referenz(const std::string& datei, const test::TempOrdner& t) {
  const std::string ppm = t / "ref.ppm";
  // ImageMagick takes a PNG with gAMA 1.0 (all of PngSuite's basic files) for linear RGB and
  // converts it; we keep the stored values, so relabel instead of converting.
  const std::vector<uint8_t> b = test::lesen(datei);
  const bool png = b.size() >= 4 && b[1] == 'P' && b[2] == 'N' && b[3] == 'G';
  const test::Lauf l = test::ausfuehren(
      "/usr/bin/convert " + test::q(datei + "[0]") + (png ? " -set colorspace sRGB" : "") +
      " -auto-orient -alpha off -colorspace sRGB -depth 8 " + test::q("ppm:" + ppm));
  if (l.status != 0) return {};
  return test::ppm_datei(ppm);
}

TEST_P(to_pdf_korpus_test, converts_and_renders_like_the_source_or_fails_with_a_message) {
  const Eintrag& e = GetParam();
  const std::string datei = paginor::text(test::korpus() / paginor::pfad(e.pfad));
  test::TempOrdner t;
  const std::string out = t / "k.pdf";

  std::string meldung;
  try {
    paginor::to_pdf({datei}, out);
  } catch (const paginor::Fehler& f) {
    meldung = f.what();
  }
  if (!meldung.empty()) {
    EXPECT_EQ(meldung.rfind(datei + ": ", 0), 0u) << meldung;
    EXPECT_GT(meldung.size(), datei.size() + 10) << meldung;
    EXPECT_FALSE(fs::exists(out));
    EXPECT_TRUE(e.status == "fail" || e.status == "warn" || e.status == "unsupported")
        << e.pfad << " (" << e.status << ") failed: " << meldung;
    return;
  }
  EXPECT_NE(e.status, "fail") << e.pfad << " should have failed";
  std::string bericht;
  ASSERT_TRUE(test::qpdf_ok(out, &bericht)) << bericht;
  ASSERT_EQ(test::pdfinfo(out).seiten, test::seitenzahl(paginor::pfad(datei)));
  // Decoders disagree on what a damaged file shows: bmpsuite's b/badrle.bmp leaves pixels
  // unwritten, which we keep black and ImageMagick fills with a colour of its own.
  if (e.status == "warn" || e.pfad.rfind("bmpsuite/b/", 0) == 0) return;

  test::Raster ref = referenz(datei, t);
  ASSERT_GT(ref.breite, 0) << "ImageMagick could not decode " << e.pfad;
  const Abweichung* a = abweichung(e.pfad);
  if (a) ref = test::aufrichten(ref, a->drehen);
  const test::Raster seite = test::mupdf_rendern_auf(out, 1, ref.breite, ref.hoehe);
  const auto [w, h] = test::pdfinfo(out).groessen[0];
  // Upright: the page has the proportions of ImageMagick's upright decode.
  EXPECT_NEAR(w / h, double(ref.breite) / ref.hoehe, 0.02 * w / h) << e.pfad;
  if (a && !a->pixel_vergleich) return;
  EXPECT_LT(test::mittlere_abweichung(seite, ref), 3.0) << e.pfad;
}

std::string testname(const testing::TestParamInfo<Eintrag>& i) {
  std::string n;
  for (char c : i.param.pfad) n += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return n + "_" + std::to_string(i.index);
}

INSTANTIATE_TEST_SUITE_P(korpus, to_pdf_korpus_test, testing::ValuesIn(eintraege()), testname);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(to_pdf_korpus_test);

}  // namespace
