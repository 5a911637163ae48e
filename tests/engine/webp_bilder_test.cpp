// Animated WebPs: the first frame alone by default, with a note for the user; every frame a page,
// as the animation shows it, when all are asked for.
#include <gtest/gtest.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <string>
#include <utility>
#include <vector>

#include "bilder.h"
#include "paginor_dateien.h"
#include "paginor_engine.h"
#include "werkzeug.h"

namespace {

namespace fs = std::filesystem;

// The picture with a block of another colour in it: a frame that changes only part of the
// canvas, which the encoder stores as a smaller rectangle over the one before.
test::Raster mit_block(test::Raster r, int x0, int y0, uint8_t farbe) {
  for (int y = y0; y < y0 + 4; ++y)
    for (int x = x0; x < x0 + 5; ++x)
      for (int c = 0; c < 3; ++c) r.rgb[(std::size_t(y) * r.breite + x) * 3 + c] = farbe;
  return r;
}

TEST(webp_bilder_test, an_animation_gives_its_first_frame_with_a_note_or_every_frame_as_shown) {
  const test::Raster a = test::muster(16, 12);
  const test::Raster b = mit_block(a, 2, 3, 0), c = mit_block(b, 9, 6, 250);
  test::TempOrdner t;
  test::schreiben(t.pfad() / "anim.webp", test::webp_animation_bauen({a, b, c}));
  const std::vector<uint8_t> standbild = test::webp_animation_bauen({a});  // one frame
  test::schreiben(t.pfad() / "still.webp", standbild);

  const struct Case {
    const char* name;
    bool alle;
    std::vector<test::Raster> seiten;  // of anim.webp, then still.webp's
    std::vector<std::pair<std::string, uint32_t>> hinweise;
  } cases[] = {
      {"first frame alone", false, {a, a}, {{t / "anim.webp", 3}}},
      {"every frame", true, {a, b, c, a}, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    paginor::Optionen o;
    o.alle_bilder = k.alle;
    std::vector<std::pair<std::string, uint32_t>> hinweise;
    o.ein_bild_von = [&](const std::string& d, uint32_t n) { hinweise.emplace_back(d, n); };
    const std::string pdf = t / "s.pdf";
    ASSERT_NO_THROW(paginor::to_pdf({t / "anim.webp", t / "still.webp"}, pdf, true, o));
    EXPECT_EQ(hinweise, k.hinweise);
    std::string report;
    EXPECT_TRUE(test::qpdf_ok(pdf, &report)) << report;
    ASSERT_EQ(test::pdfinfo(pdf).seiten, int(k.seiten.size()));
    for (std::size_t i = 0; i < k.seiten.size(); ++i) {
      SCOPED_TRACE("page " + std::to_string(i + 1));
      EXPECT_EQ(test::max_abweichung(test::mupdf_rendern_auf(pdf, int(i) + 1, 16, 12), k.seiten[i]),
                0);
      EXPECT_EQ(
          test::max_abweichung(test::poppler_rendern_auf(pdf, int(i) + 1, 16, 12), k.seiten[i]), 0);
    }
    // One PDF per file, with all the frames taken.
    const fs::path je = t.pfad() / (std::string("je_") + (k.alle ? "alle" : "eins"));
    fs::create_directory(je);
    const auto pdfs = paginor::to_pdf({t / "anim.webp"}, paginor::text(je), false, o);
    ASSERT_EQ(pdfs.size(), 1u);
    EXPECT_EQ(test::pdfinfo(pdfs[0]).seiten, k.alle ? 3 : 1);
  }
}

TEST(webp_bilder_test, the_command_line_notes_a_kept_frame_on_stderr_and_all_frames_takes_all) {
  test::TempOrdner t;
  const test::Raster a = test::muster(16, 12);
  test::schreiben(t.pfad() / "x.webp",
                  test::webp_animation_bauen({a, mit_block(a, 1, 1, 0), mit_block(a, 8, 6, 0)}));
  const std::string aufruf = "cd " + test::q(t.pfad().string()) + " && " + test::q(PAGINOR_CLI);
  test::Lauf l = test::ausfuehren(aufruf + " -o s.pdf x.webp 2>err.txt");
  EXPECT_EQ(l.status, 0);
  const std::vector<uint8_t> err = test::lesen(t.pfad() / "err.txt");
  std::string text(err.begin(), err.end());
  std::erase(text, '\r');  // Windows ends a line of stderr with CR LF
  EXPECT_EQ(text, "x.webp hat 3 Bilder; nur das erste uebernommen (--all-frames nimmt alle)\n");
  EXPECT_EQ(test::pdfinfo(t / "s.pdf").seiten, 1);
  l = test::ausfuehren(aufruf + " --all-frames -o s.pdf x.webp 2>err.txt");
  EXPECT_EQ(l.status, 0);
  EXPECT_TRUE(test::lesen(t.pfad() / "err.txt").empty());
  EXPECT_EQ(test::pdfinfo(t / "s.pdf").seiten, 3);
}

}  // namespace
