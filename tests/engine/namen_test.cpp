// Output names for one PDF per image: the stem rule and the free-name search.
#include <gtest/gtest.h>

#include <set>

#include "bilder.h"
#include "namen.h"
#include "werkzeug.h"

namespace {

TEST(namen_test, stem_cuts_the_extension_from_the_last_dot_unless_only_dots_precede_it) {
  const struct { const char* name; const char* stamm; } faelle[] = {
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
  for (const auto& f : faelle) {
    test::TempOrdner t;
    for (const char* v : f.vorhanden) {
      const std::string n = v;
      if (n.back() == '/') std::filesystem::create_directory(t / n.substr(0, n.size() - 1));
      else test::schreiben(t / n, std::string("alt"));
    }
    std::set<std::string> belegt;
    for (std::size_t i = 0; i < f.staemme.size(); ++i)
      EXPECT_EQ(paginor::_freier_name(t.pfad().string(), f.staemme[i], belegt), t / f.erwartet[i])
          << "stem " << f.staemme[i] << " #" << i;
  }
}

TEST(namen_test, empty_outdir_gives_a_bare_name_and_belegt_is_asked_before_the_disk) {
  std::set<std::string> belegt = {"y.pdf"};
  EXPECT_EQ(paginor::_freier_name("", "y", belegt), "y_2.pdf");
  EXPECT_EQ(belegt.count("y_2.pdf"), 1u);
}

}  // namespace
