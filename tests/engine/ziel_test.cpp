// The collected PDF may not replace one of its own pictures, whatever name the destination
// reaches it by; the job is refused before anything is loaded or written.
#include <gtest/gtest.h>

#include <unistd.h>

#include "bilder.h"
#include "paginor_engine.h"
#include "werkzeug.h"

namespace {

namespace fs = std::filesystem;

using test::inhalt;

TEST(ziel_test, a_destination_that_is_one_of_the_pictures_is_refused_naming_it) {
  test::TempOrdner t;
  const std::string foto = t / "foto1.jpg";
  const std::string zweites = t / "foto2.jpg";
  const std::vector<uint8_t> jpeg = test::jpeg_bauen(test::muster(32, 24));
  test::schreiben(foto, jpeg);
  test::schreiben(zweites, jpeg);
  fs::create_hard_link(foto, t / "hart.jpg");
  // Windows lets only privileged users make symbolic links (and Wine cannot): the cases with
  // links are left out there when making them fails.
  std::error_code kein_verweis;
  fs::create_symlink(foto, t / "weich.pdf", kein_verweis);
  if (!kein_verweis) fs::create_symlink(zweites, t / "verweis.jpg", kein_verweis);
#ifndef _WIN32
  ASSERT_FALSE(kein_verweis) << kein_verweis.message();
#endif
  const std::string weiter = t.pfad().string() + "/./unter/../foto1.jpg";
  fs::create_directory(t / "unter");

  const std::string gleich = "; das PDF wuerde es ersetzen, bitte einen anderen Namen waehlen";
  struct Fall {
    std::vector<std::string> files;
    std::string out;
    std::string meldung;
  };
  std::vector<Fall> faelle = {
      // The output name forgotten: the first photo would be the PDF.
      {{foto, zweites}, foto, foto + ": ist eines der Bilder der Liste" + gleich},
      {{zweites, foto}, foto, foto + ": ist eines der Bilder der Liste" + gleich},
      {{zweites, foto},
       t / "hart.jpg",
       t / "hart.jpg" + ": ist dieselbe Datei wie das Bild " + foto + " der Liste" + gleich},
      {{foto},
       t / "weich.pdf",
       t / "weich.pdf" + ": ist dieselbe Datei wie das Bild " + foto + " der Liste" + gleich},
      {{t / "verweis.jpg"},
       zweites,
       zweites + ": ist dieselbe Datei wie das Bild " + t / "verweis.jpg" + " der Liste" + gleich},
      {{foto},
       weiter,
       weiter + ": ist dieselbe Datei wie das Bild " + foto + " der Liste" + gleich},
      // Refused before loading: a broken entry later in the list is not what is reported.
      {{foto, t / "fehlt.jpg"}, foto, foto + ": ist eines der Bilder der Liste" + gleich},
  };
  if (kein_verweis)
    std::erase_if(faelle, [&](const Fall& f) {
      return f.out == t / "weich.pdf" || f.files[0] == t / "verweis.jpg";
    });
  const std::vector<std::string> vorher = inhalt(t.pfad());
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.out);
    EXPECT_EQ(test::fehlermeldung(f.files, f.out), f.meldung);
    EXPECT_EQ(test::lesen(foto), jpeg);
    EXPECT_EQ(test::lesen(zweites), jpeg);
    EXPECT_EQ(inhalt(t.pfad()), vorher);
    if (!kein_verweis) {
      EXPECT_TRUE(fs::is_symlink(t / "weich.pdf"));
    }
  }

  // Another file of the same name elsewhere is no clash, and neither is the per-image mode,
  // which never replaces anything.
  fs::create_directory(t / "aus");
  test::schreiben(t.pfad() / "aus" / "foto1.jpg", std::string("alt"));
  EXPECT_EQ(test::fehlermeldung({foto}, t / "aus/foto1.jpg"), "");
  EXPECT_TRUE(test::qpdf_ok(t / "aus/foto1.jpg"));
  EXPECT_EQ(test::fehlermeldung({foto, zweites}, foto, false), "");
  EXPECT_EQ(test::lesen(foto), jpeg);
  EXPECT_TRUE(fs::exists(t / "foto1.pdf"));
  EXPECT_TRUE(fs::exists(t / "foto2.pdf"));
}

}  // namespace
