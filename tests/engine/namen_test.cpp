// Output names for one PDF per image: the stem rule and the free-name search.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "bilder.h"
#include "auftrag/namen.h"
#include "werkzeug.h"

namespace {

// The last dot counts only if something other than a dot stands before it: "a..png" is cut at
// index 2 and gives "a.", while in "..png" only a dot precedes index 1, so the whole name stays.
// An empty extension is cut too: "x." gives "x".
TEST(namen_test, stem_cuts_the_extension_from_the_last_dot_unless_only_dots_precede_it) {
  const struct {
    const char* name;
    const char* stamm;
  } faelle[] = {
      {"scan.2024.jpg", "scan.2024"},
      {".a.png", ".a"},
      {"a..png", "a."},
      {".png", ".png"},
      {"..png", "..png"},
      {"Photo.JPG", "Photo"},
      {"x", "x"},
      {"x.", "x"},
      {" leer zeichen .png", " leer zeichen "},
      {"Grüße.tiff", "Grüße"},
  };
  for (const auto& f : faelle) EXPECT_EQ(paginor::_stamm(f.name), f.stamm) << f.name;
}

TEST(namen_test, free_name_takes_the_first_free_number_and_never_reads_numbers_back) {
  const struct {
    std::vector<const char*> vorhanden;  // on disk before the call
    std::vector<const char*> staemme;    // asked for in order
    std::vector<const char*> erwartet;
  } faelle[] = {
      {{}, {"x", "x"}, {"x.pdf", "x_2.pdf"}},
      {{"x.pdf"}, {"x"}, {"x_2.pdf"}},
      {{"x.pdf", "x_2.pdf"}, {"x"}, {"x_3.pdf"}},
      {{"x_2.pdf"}, {"x", "x"}, {"x.pdf", "x_3.pdf"}},
      {{"x.pdf", "x_3.pdf"}, {"x"}, {"x_2.pdf"}},
      {{}, {"x", "x", "x_2"}, {"x.pdf", "x_2.pdf", "x_2_2.pdf"}},
      {{"x.pdf/"}, {"x"}, {"x_2.pdf"}},  // a folder named x.pdf is taken too
      {{}, {".png"}, {".png.pdf"}},
  };
  // Each case runs without and with the remembered search starts: they are a shortcut and must not
  // change a single name.
  for (bool gedaechtnis : {false, true})
    for (const auto& f : faelle) {
      test::TempOrdner t;
      for (const char* v : f.vorhanden) {
        const std::string n = v;
        // A trailing slash in the table asks for a folder and is cut off before the folder is
        // made.
        if (n.back() == '/')
          std::filesystem::create_directory(t / n.substr(0, n.size() - 1));
        else
          test::schreiben(t / n, std::string("alt"));
      }
      // Nothing is written at the names handed out, so within a case only belegt keeps them apart:
      // the second "x" becomes x_2.pdf because the first call entered x.pdf. Both objects must
      // last for the whole case and start empty for the next.
      std::set<std::string> belegt;
      paginor::Suchanfaenge suchanfaenge;
      for (std::size_t i = 0; i < f.staemme.size(); ++i)
        EXPECT_EQ(paginor::_freier_name(t.pfad().string(), f.staemme[i], belegt,
                                        gedaechtnis ? &suchanfaenge : nullptr),
                  t / f.erwartet[i])
            << "stem " << f.staemme[i] << " #" << i << (gedaechtnis ? " with memory" : "");
    }
}

// The remembered start skips only this job's own names: a file on disk in between is asked
// again every time, so a name that became free is found.
TEST(namen_test, the_remembered_start_finds_a_name_that_was_taken_on_disk_and_became_free) {
  test::TempOrdner t;
  const std::string o = t.pfad().string();
  std::set<std::string> belegt;
  paginor::Suchanfaenge suchanfaenge;
  test::schreiben(t / "x_3.pdf", std::string("alt"));
  EXPECT_EQ(paginor::_freier_name(o, "x", belegt, &suchanfaenge), t / "x.pdf");
  EXPECT_EQ(paginor::_freier_name(o, "x", belegt, &suchanfaenge), t / "x_2.pdf");
  std::filesystem::remove(t / "x_3.pdf");
  EXPECT_EQ(paginor::_freier_name(o, "x", belegt, &suchanfaenge), t / "x_3.pdf");
  test::schreiben(t / "x_5.pdf", std::string("alt"));
  EXPECT_EQ(paginor::_freier_name(o, "x", belegt, &suchanfaenge), t / "x_4.pdf");
  // x_5.pdf is skipped because it is on disk, not because this job took it, so the remembered
  // start must not move past 5 although 6 is handed out.
  EXPECT_EQ(paginor::_freier_name(o, "x", belegt, &suchanfaenge), t / "x_6.pdf");
  std::filesystem::remove(t / "x_5.pdf");
  EXPECT_EQ(paginor::_freier_name(o, "x", belegt, &suchanfaenge), t / "x_5.pdf");
  // Starts are kept per stem: y begins at its bare name although x has reached 6.
  EXPECT_EQ(paginor::_freier_name(o, "y", belegt, &suchanfaenge), t / "y.pdf");
  EXPECT_EQ(paginor::_freier_name(o, "x", belegt, &suchanfaenge), t / "x_7.pdf");
}

TEST(namen_test, empty_outdir_gives_a_bare_name_and_belegt_is_asked_before_the_disk) {
  // The test writes no y.pdf itself: the step to y_2.pdf comes from this entry, which has the form
  // of the returned name, here without a folder.
  std::set<std::string> belegt = {"y.pdf"};
  EXPECT_EQ(paginor::_freier_name("", "y", belegt), "y_2.pdf");
  EXPECT_EQ(belegt.count("y_2.pdf"), 1u);
}

}  // namespace
