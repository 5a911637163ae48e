// to_pdf end to end: both modes, the names of per-image PDFs, and what happens on failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "bilder.h"
#include "paginor_dateien.h"
#include "paginor_engine.h"
#include "werkzeug.h"

namespace {

namespace fs = std::filesystem;
using test::inhalt;

// Writes a small image of the given kind; its size tells the pages apart.
std::string bild(const test::TempOrdner& t, const std::string& name, int w, int h) {
  const std::string p = t / name;
  fs::create_directories(paginor::pfad(p).parent_path());
  const test::Raster r = test::muster(w, h);
  const std::string endung = name.substr(name.rfind('.') + 1);
  test::schreiben(paginor::pfad(p),
                  (endung == "jpg" || endung == "JPG") ? test::jpeg_bauen(r) : test::png_bauen(r));
  return p;
}

TEST(to_pdf_test, collected_mode_writes_one_page_per_entry_in_list_order) {
  test::TempOrdner t;
  const std::vector<std::string> files = {bild(t, "in/c.png", 30, 20), bild(t, "in/a.jpg", 16, 48),
                                          bild(t, "in/c.png", 30, 20)};
  const std::string out = t / "bilder.pdf";
  EXPECT_EQ(paginor::to_pdf(files, out), std::vector<std::string>{out});

  std::string bericht;
  EXPECT_TRUE(test::qpdf_ok(out, &bericht)) << bericht;
  const test::PdfInfo info = test::pdfinfo(out);
  ASSERT_EQ(info.seiten, 3);
  EXPECT_EQ(info.groessen[0], std::make_pair(30.0, 20.0));
  EXPECT_EQ(info.groessen[1], std::make_pair(16.0, 48.0));
  EXPECT_EQ(info.groessen[2], std::make_pair(30.0, 20.0));
  EXPECT_EQ(test::max_abweichung(test::mupdf_rendern(out, 3), test::muster(30, 20)), 0);
  EXPECT_EQ(inhalt(t.pfad()), (std::vector<std::string>{"bilder.pdf", "in"}));  // no temporary left

  // The same input gives the same bytes.
  const std::string zweit = t / "zweit.pdf";
  paginor::to_pdf(files, zweit);
  EXPECT_EQ(test::lesen(out), test::lesen(zweit));
}

// The pages of a job decode into one RGB buffer handed from page to page: each page must still
// show its own pixels, whether the buffer shrinks, grows, or a page that needs none (a JPEG,
// copied as it is) comes between. Uncompressed RGB TIFFs load into that buffer.
TEST(to_pdf_test, pages_decoded_one_after_another_each_show_their_own_pixels) {
  test::TempOrdner t;
  const struct {
    const char* name;
    int w, h;
  } seiten[] = {{"a.tif", 40, 30}, {"b.tif", 20, 10}, {"c.jpg", 16, 16},
                {"d.tif", 30, 20}, {"e.tif", 50, 40}, {"f.tif", 45, 29}};
  std::vector<std::string> files;
  for (const auto& s : seiten) {
    if (std::string(s.name).ends_with(".jpg")) {
      files.push_back(bild(t, s.name, s.w, s.h));
      continue;
    }
    const test::Raster r = test::muster(s.w, s.h);
    files.push_back(t / s.name);
    test::schreiben(paginor::pfad(files.back()),
                    test::tiff_bauen(s.w, s.h, std::vector<uint16_t>(r.rgb.begin(), r.rgb.end())));
  }
  for (const bool gesammelt : {true, false}) {
    SCOPED_TRACE(gesammelt ? "collected" : "per image");
    const std::string out = t / (gesammelt ? "alle.pdf" : "einzeln");
    if (!gesammelt) fs::create_directory(paginor::pfad(out));
    const std::vector<std::string> pdfs = paginor::to_pdf(files, out, gesammelt);
    for (std::size_t i = 0; i < std::size(seiten); ++i) {
      if (std::string(seiten[i].name).ends_with(".jpg")) continue;
      const std::string pdf = gesammelt ? pdfs[0] : pdfs[i];
      const int seite = gesammelt ? static_cast<int>(i) + 1 : 1;
      EXPECT_EQ(test::max_abweichung(test::mupdf_rendern(pdf, seite),
                                     test::muster(seiten[i].w, seiten[i].h)),
                0)
          << seiten[i].name;
    }
  }
}

TEST(to_pdf_test, collected_mode_replaces_an_existing_file_whatever_its_extension) {
  test::TempOrdner t;
  const std::string out = t / "alt.dat";
  test::schreiben(out, std::string("alter Inhalt"));
  EXPECT_EQ(paginor::to_pdf({bild(t, "x.png", 8, 8)}, out), std::vector<std::string>{out});
  EXPECT_EQ(test::pdfinfo(out).seiten, 1);
  EXPECT_EQ(inhalt(t.pfad()), (std::vector<std::string>{"alt.dat", "x.png"}));
}

TEST(to_pdf_test, per_image_names_never_clash_with_each_other_or_with_files_present) {
  const struct {
    std::vector<std::string> eingaben;   // relative to the temp folder
    std::vector<std::string> vorhanden;  // in the destination before the call
    std::vector<std::string> erwartet;   // written, in order
  } faelle[] = {
      {{"a/x.png", "b/x.jpg"}, {}, {"x.pdf", "x_2.pdf"}},
      {{"a/x.png"}, {"x.pdf"}, {"x_2.pdf"}},
      {{"a/x.png"}, {"x.pdf", "x_2.pdf"}, {"x_3.pdf"}},
      {{"a/x.png", "b/x.jpg"}, {"x_2.pdf"}, {"x.pdf", "x_3.pdf"}},
      {{"a/x.png", "a/x.png"}, {}, {"x.pdf", "x_2.pdf"}},
      {{"a/x.png", "a/x.jpg", "a/x_2.png"}, {}, {"x.pdf", "x_2.pdf", "x_2_2.pdf"}},
      {{"a/Photo.JPG", "a/.png"}, {}, {"Photo.pdf", ".png.pdf"}},
#ifdef _WIN32
      {{"a/Foto.png", "a/foto.jpg"}, {}, {"Foto.pdf", "foto_2.pdf"}},  // Windows ignores case
#else
      {{"a/Foto.png", "a/foto.jpg"}, {}, {"Foto.pdf", "foto.pdf"}},  // this file system heeds case
#endif
      {{"a/Grüße aus Köln.png"}, {}, {"Grüße aus Köln.pdf"}},
  };
  for (const auto& f : faelle) {
    test::TempOrdner t;
    const fs::path ziel = t.pfad() / "ziel";
    fs::create_directory(ziel);
    for (const auto& v : f.vorhanden) test::schreiben(ziel / v, std::string("alt"));
    std::vector<std::string> files;
    for (const auto& e : f.eingaben) files.push_back(bild(t, e, 10, 12));

    std::vector<std::string> erwartet;
    for (const auto& e : f.erwartet) erwartet.push_back(t / ("ziel/" + e));
    EXPECT_EQ(paginor::to_pdf(files, ziel.string(), false), erwartet) << f.eingaben[0];
    for (const auto& p : erwartet) EXPECT_EQ(test::pdfinfo(p).seiten, 1) << p;
    for (const auto& v : f.vorhanden)
      EXPECT_EQ(test::lesen(ziel / v), std::vector<uint8_t>({'a', 'l', 't'}));
    EXPECT_EQ(inhalt(ziel).size(), f.vorhanden.size() + f.erwartet.size());  // no temporaries left
  }
}

TEST(to_pdf_test, per_image_destination_is_the_folder_of_a_file_path_or_of_a_vanished_folder) {
  test::TempOrdner t;
  const std::vector<std::string> files = {bild(t, "in/x.png", 4, 4)};
  // A path to a file: its folder.
  EXPECT_EQ(paginor::to_pdf(files, t / "in/x.png", false),
            std::vector<std::string>{t / "in/x.pdf"});
  // A folder that does not exist (any more): its parent.
  EXPECT_EQ(paginor::to_pdf(files, t / "weg", false), std::vector<std::string>{t / "x.pdf"});
}

TEST(to_pdf_test, an_entry_that_fails_to_load_means_nothing_is_written_in_either_mode) {
  test::TempOrdner t;
  std::vector<std::string> files;
  for (int i = 1; i <= 5; ++i) files.push_back(bild(t, "in/b" + std::to_string(i) + ".png", 6, 6));
  test::schreiben(files[2], std::string("kein Bild, nur Text\n"));  // third of five
  files[3] = t / "in/fehlt.png";  // fourth: missing, never reached

  const std::string out = t / "out/alt.pdf";
  fs::create_directory(t.pfad() / "out");
  test::schreiben(out, std::string("%PDF-alt"));
  for (bool single : {true, false}) {
    try {
      paginor::to_pdf(files, single ? out : t / "out", single);
      ADD_FAILURE() << "no failure, single=" << single;
    } catch (const paginor::Fehler& e) {
      EXPECT_EQ(std::string(e.what()).rfind(files[2] + ": ", 0), 0u) << e.what();
      EXPECT_NE(std::string(e.what()).find("kein erkanntes Bildformat"), std::string::npos)
          << e.what();
    }
    EXPECT_EQ(inhalt(t.pfad() / "out"), std::vector<std::string>{"alt.pdf"});
    EXPECT_EQ(test::lesen(out), std::vector<uint8_t>({'%', 'P', 'D', 'F', '-', 'a', 'l', 't'}));
  }
}

TEST(to_pdf_test, an_empty_list_returns_nothing_and_touches_nothing) {
  test::TempOrdner t;
  EXPECT_TRUE(paginor::to_pdf({}, t / "x.pdf").empty());
  EXPECT_TRUE(paginor::to_pdf({}, t.pfad().string(), false).empty());
  EXPECT_TRUE(inhalt(t.pfad()).empty());
}

}  // namespace
