// Faults on the way out and on the way in: a full disk, a read-only folder, a folder or an input
// that vanished, an input that can't be read, and a file that appears at a per-image PDF's name
// while the job runs. Each must give the failing operation's message naming the path; the
// collected PDF replaces an existing file only when complete and leaves no temporary file; the
// per-image mode keeps the PDFs written whole before a write failure and nothing half-written.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>

#include "bilder.h"
#include "codec/jpeg_koeffizienten.h"
#include "paginor_engine.h"
#include "to_pdf_mit.h"
#include "system/platform.h"
#include "werkzeug.h"

namespace {

namespace fs = std::filesystem;
using test::inhalt;

// A small image that loads quickly (PNG, RGB, a page of well under a kilobyte as PDF).
void kleines_bild(const fs::path& p) { test::schreiben(p, test::png_bauen(test::muster(8, 8))); }

// A PNG of noise whose PDF can't be smaller than `bytes`: the compressed data passes through.
void grosses_bild(const fs::path& p, int bytes) {
  const int seite = 16 + static_cast<int>(std::sqrt(bytes / 3.0));
  test::Raster r;
  r.breite = r.hoehe = seite;
  r.rgb.resize(std::size_t(seite) * seite * 3);
  std::mt19937 zufall(7);
  for (auto& b : r.rgb) b = static_cast<uint8_t>(zufall());
  test::schreiben(p, test::png_bauen(r));
}

// A small tmpfs mounted at a new folder, for a full or a read-only file system. Needs root and
// a machine that allows mounting; ok() tells.
class Tmpfs {
 public:
  Tmpfs(const fs::path& wo, const std::string& groesse) : pfad_(wo) {
    fs::create_directory(wo);
    if (::geteuid() != 0) return;
    ok_ = ::mount("tmpfs", wo.c_str(), "tmpfs", 0, ("size=" + groesse).c_str()) == 0;
    groesse_ = groesse;
  }
  ~Tmpfs() {
    if (ok_) ::umount2(pfad_.c_str(), MNT_DETACH);
  }
  bool ok() const { return ok_; }
  bool schreibschutz() {
    return ::mount("tmpfs", pfad_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY,
                   ("size=" + groesse_).c_str()) == 0;
  }

 private:
  fs::path pfad_;
  std::string groesse_;
  bool ok_ = false;
};

#define UEBERSPRINGEN_OHNE(fs_)                                                   \
  if (!(fs_).ok()) GTEST_SKIP() << "needs root and permission to mount a tmpfs"

TEST(to_pdf_fehler_test, full_disk_keeps_the_existing_collected_pdf_intact_and_leaves_no_temp_file) {
  test::TempOrdner t;
  grosses_bild(t.pfad() / "gross.png", 200 * 1024);
  Tmpfs platte(t.pfad() / "platte", "128k");
  UEBERSPRINGEN_OHNE(platte);

  const fs::path ziel = t.pfad() / "platte" / "bilder.pdf";
  const std::string alt = "%PDF-1.4 the user's own file\n";
  test::schreiben(ziel, alt);

  const std::string m = test::fehlermeldung({t / "gross.png"}, ziel.string(), true);
  EXPECT_EQ(m.rfind(ziel.string() + ": ", 0), 0u) << m;
  EXPECT_NE(m.find("kein Platz mehr auf dem Datentraeger"), std::string::npos) << m;
  EXPECT_EQ(test::lesen(ziel), std::vector<uint8_t>(alt.begin(), alt.end()));
  EXPECT_EQ(inhalt(t.pfad() / "platte"), std::vector<std::string>{"bilder.pdf"});
}

TEST(to_pdf_fehler_test, full_disk_in_per_image_mode_keeps_the_pdfs_written_before_and_nothing_half_written) {
  test::TempOrdner t;
  kleines_bild(t.pfad() / "a.png");
  grosses_bild(t.pfad() / "b.png", 200 * 1024);
  kleines_bild(t.pfad() / "c.png");
  Tmpfs platte(t.pfad() / "platte", "128k");
  UEBERSPRINGEN_OHNE(platte);
  const fs::path ordner = t.pfad() / "platte";
  test::schreiben(ordner / "b.pdf", std::string("schon da"));

  const std::string m = test::fehlermeldung({t / "a.png", t / "b.png", t / "c.png"}, ordner.string(), false);
  const std::string b2 = (ordner / "b_2.pdf").string();
  EXPECT_EQ(m.rfind(b2 + ": ", 0), 0u) << m;
  EXPECT_NE(m.find("kein Platz mehr auf dem Datentraeger"), std::string::npos) << m;
  // a.pdf was written whole and is published; b_2.pdf never appeared; c was loaded but not
  // written; no temporary file is left; b.pdf is untouched.
  EXPECT_EQ(inhalt(ordner), (std::vector<std::string>{"a.pdf", "b.pdf"}));
  std::string bericht;
  EXPECT_TRUE(test::qpdf_ok((ordner / "a.pdf").string(), &bericht)) << bericht;
  EXPECT_EQ(test::lesen(ordner / "b.pdf"), std::vector<uint8_t>({'s', 'c', 'h', 'o', 'n', ' ', 'd', 'a'}));
}

// A write failure at the first entry (the destination's folder is a file) does not end the
// loading: the third entry, which can't be loaded, is the one the user hears about, in either
// mode; with every entry loadable, the write failure is.
TEST(to_pdf_fehler_test, a_write_failure_still_loads_the_rest_and_a_later_load_failure_decides) {
  test::TempOrdner t;
  kleines_bild(t.pfad() / "a.png");
  kleines_bild(t.pfad() / "b.png");
  test::schreiben(t.pfad() / "datei", std::string("kein Ordner"));
  for (bool single : {true, false}) {
    const std::string out = single ? t / "datei/x.pdf" : t / "datei/unter";
    const std::string genannt = single ? out : t / "datei/a.pdf";
    EXPECT_EQ(test::fehlermeldung({t / "a.png", t / "b.png", t / "fehlt.png"}, out, single),
              (t / "fehlt.png") + ": kann nicht geoeffnet werden (Datei oder Ordner nicht gefunden)");
    EXPECT_EQ(test::fehlermeldung({t / "a.png", t / "b.png"}, out, single),
              genannt + ": kann nicht geschrieben werden (ein Teil des Pfades ist kein Ordner)");
  }
  EXPECT_EQ(inhalt(t.pfad()), (std::vector<std::string>{"a.png", "b.png", "datei"}));
}

TEST(to_pdf_fehler_test, a_full_temporary_folder_fails_a_large_progression_naming_the_image_and_leaves_nothing) {
  // A progressive JPEG's coefficients (here 131 KB, made large by lowering the threshold, with
  // the smallest windows) wait in a scratch file in the system's temporary folder, which is
  // full.
  test::TempOrdner t;
  test::schreiben(t.pfad() / "bild.jpg",
                  test::jpeg_bauen(test::muster(256, 256), {.grau = true, .progressiv = true}));
  Tmpfs platte(t.pfad() / "platte", "64k");
  UEBERSPRINGEN_OHNE(platte);
  const paginor::Auslagerung auslagerung = paginor::auslagerung_vorgabe();
  const char* tmpdir = std::getenv("TMPDIR");
  const std::string vorher = tmpdir ? tmpdir : "";
  paginor::auslagerung_fuer_tests({.ab = 0, .fensterspeicher = 1});
  ::setenv("TMPDIR", (t / "platte").c_str(), 1);
  const std::string m = test::fehlermeldung({t / "bild.jpg"}, t / "bilder.pdf", true);
  paginor::auslagerung_fuer_tests(auslagerung);
  if (tmpdir)
    ::setenv("TMPDIR", vorher.c_str(), 1);
  else
    ::unsetenv("TMPDIR");
  EXPECT_EQ(m, (t / "bild.jpg") + ": die Zwischendatei fuer die Bilddaten kann nicht geschrieben "
                                  "werden (kein Platz mehr auf dem Datentraeger)");
  EXPECT_EQ(inhalt(t.pfad() / "platte"), std::vector<std::string>{});
  EXPECT_EQ(inhalt(t.pfad()), (std::vector<std::string>{"bild.jpg", "platte"}));
}

TEST(to_pdf_fehler_test, read_only_folder_fails_naming_the_destination_and_changes_nothing) {
  test::TempOrdner t;
  kleines_bild(t.pfad() / "a.png");
  const fs::path ordner = t.pfad() / "nur-lesen";
  const std::string alt = "the user's own file";
  // Root ignores permissions: there the folder is a tmpfs remounted read-only.
  Tmpfs platte(ordner, "1m");
  test::schreiben(ordner / "bilder.pdf", alt);
  if (::geteuid() == 0) {
    UEBERSPRINGEN_OHNE(platte);
    ASSERT_TRUE(platte.schreibschutz()) << std::strerror(errno);
  } else {
    fs::permissions(ordner, fs::perms::owner_read | fs::perms::owner_exec);
  }
  struct Fall {
    bool single;
    std::string out;
    std::string genannt;  // the path the message starts with
  } const faelle[] = {
      {true, (ordner / "bilder.pdf").string(), (ordner / "bilder.pdf").string()},
      {true, (ordner / "neu.pdf").string(), (ordner / "neu.pdf").string()},
      {false, ordner.string(), (ordner / "a.pdf").string()},
  };
  for (const Fall& f : faelle) {
    const std::string m = test::fehlermeldung({t / "a.png"}, f.out, f.single);
    EXPECT_EQ(m.rfind(f.genannt + ": ", 0), 0u) << m;
    EXPECT_TRUE(m.find("schreibgeschuetzt") != std::string::npos ||
                m.find("keine Berechtigung") != std::string::npos)
        << m;
  }
  EXPECT_EQ(inhalt(ordner), std::vector<std::string>{"bilder.pdf"});
  EXPECT_EQ(test::lesen(ordner / "bilder.pdf"), std::vector<uint8_t>(alt.begin(), alt.end()));
  if (::geteuid() != 0) fs::permissions(ordner, fs::perms::owner_all);
}

TEST(to_pdf_fehler_test, a_removed_destination_folder_fails_or_sends_per_image_pdfs_to_its_parent) {
  test::TempOrdner t;
  kleines_bild(t.pfad() / "a.png");
  const fs::path weg = t.pfad() / "weg";
  fs::create_directories(weg / "tiefer");
  fs::remove_all(weg);

  // Collected: the folder of the chosen file is gone.
  const std::string ziel = (weg / "bilder.pdf").string();
  std::string m = test::fehlermeldung({t / "a.png"}, ziel, true);
  EXPECT_EQ(m.rfind(ziel + ": ", 0), 0u) << m;
  EXPECT_NE(m.find("nicht gefunden"), std::string::npos) << m;

  // Per image: a vanished folder means its parent; when that is gone too, the write fails.
  EXPECT_EQ(paginor::to_pdf({t / "a.png"}, weg.string(), false),
            std::vector<std::string>{(t.pfad() / "a.pdf").string()});
  m = test::fehlermeldung({t / "a.png"}, (weg / "tiefer").string(), false);
  EXPECT_EQ(m.rfind((weg / "a.pdf").string() + ": ", 0), 0u) << m;
  EXPECT_NE(m.find("nicht gefunden"), std::string::npos) << m;
  EXPECT_EQ(inhalt(t.pfad()), (std::vector<std::string>{"a.pdf", "a.png"}));
}

TEST(to_pdf_fehler_test, an_input_deleted_after_it_was_chosen_fails_naming_it_and_nothing_is_written) {
  test::TempOrdner t;
  for (const char* n : {"a.png", "b.png", "c.png"}) kleines_bild(t.pfad() / n);
  const std::string alt = "the user's own file";
  test::schreiben(t.pfad() / "bilder.pdf", alt);
  fs::create_directory(t.pfad() / "aus");
  fs::remove(t.pfad() / "b.png");

  for (bool single : {true, false}) {
    const std::string out = single ? t / "bilder.pdf" : t / "aus";
    const std::string m = test::fehlermeldung({t / "a.png", t / "b.png", t / "c.png"}, out, single);
    EXPECT_EQ(m, (t / "b.png") + ": kann nicht geoeffnet werden (Datei oder Ordner nicht gefunden)");
  }
  EXPECT_EQ(test::lesen(t.pfad() / "bilder.pdf"), std::vector<uint8_t>(alt.begin(), alt.end()));
  EXPECT_EQ(inhalt(t.pfad()), (std::vector<std::string>{"a.png", "aus", "bilder.pdf", "c.png"}));
  EXPECT_TRUE(inhalt(t.pfad() / "aus").empty());
}

TEST(to_pdf_fehler_test, an_input_that_cannot_be_read_fails_naming_it_and_nothing_is_written) {
  test::TempOrdner t;
  kleines_bild(t.pfad() / "a.png");
  kleines_bild(t.pfad() / "gesperrt.png");
  fs::permissions(t.pfad() / "gesperrt.png", fs::perms::none);
  fs::create_directory(t.pfad() / "ordner.png");
  fs::permissions(t.pfad(), fs::perms::all);  // the unprivileged child writes the PDF here

  // Root reads anyway: the job runs in a child that has given up root first.
  const std::string antwort = test::im_kind([&] {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
    std::string a;
    for (const char* n : {"gesperrt.png", "ordner.png"}) {
      a += test::fehlermeldung({t / "a.png", t / n}, t / "bilder.pdf", true) + "\n";
      a += test::fehlermeldung({t / "a.png", t / n}, t.pfad().string(), false) + "\n";
    }
    return a;
  });

  const std::string gesperrt = (t / "gesperrt.png") + ": kann nicht geoeffnet werden (keine Berechtigung)";
  const std::string ordner = (t / "ordner.png") + ": ist ein Ordner, keine Datei";
  EXPECT_EQ(antwort, gesperrt + "\n" + gesperrt + "\n" + ordner + "\n" + ordner + "\n");
  EXPECT_EQ(inhalt(t.pfad()), (std::vector<std::string>{"a.png", "gesperrt.png", "ordner.png"}));
}

TEST(to_pdf_fehler_test, a_file_that_appears_at_the_chosen_name_while_the_job_runs_is_never_replaced) {
  test::TempOrdner t;
  kleines_bild(t.pfad() / "x.png");
  kleines_bild(t.pfad() / "y.png");
  const fs::path aus = t.pfad() / "aus";
  fs::create_directory(aus);
  // Just before it is published, a stranger's file appears at this name.
  const std::string dazwischen_ziel = (aus / "x.pdf").string();
  std::vector<std::string> dazwischen_namen;
  auto dazwischen = [&](const std::string& name) {
    dazwischen_namen.push_back(name);
    if (name == dazwischen_ziel) test::schreiben(fs::path(name), std::string("fremd"));
  };
  std::vector<std::string> ergebnis;
  std::string m;
  try {
    ergebnis = test::to_pdf_mit({t / "x.png", t / "y.png", t / "x.png"}, aus.string(), false,
                                dazwischen);
  } catch (const paginor::Fehler& e) {
    m = e.what();
  }
  ASSERT_EQ(m, "");

  // The names were chosen as the PDFs were written (x.pdf, y.pdf, x_2.pdf); x.pdf was taken
  // meanwhile, so the first PDF went on past this job's own x_2.pdf to x_3.pdf.
  EXPECT_EQ(dazwischen_namen, (std::vector<std::string>{dazwischen_ziel, (aus / "y.pdf").string(),
                                                        (aus / "x_2.pdf").string()}));
  EXPECT_EQ(ergebnis, (std::vector<std::string>{(aus / "x_3.pdf").string(), (aus / "y.pdf").string(),
                                                (aus / "x_2.pdf").string()}));
  EXPECT_EQ(test::lesen(aus / "x.pdf"), std::vector<uint8_t>({'f', 'r', 'e', 'm', 'd'}));
  EXPECT_EQ(inhalt(aus), (std::vector<std::string>{"x.pdf", "x_2.pdf", "x_3.pdf", "y.pdf"}));
  for (const std::string& pdf : ergebnis) EXPECT_TRUE(test::qpdf_ok(pdf)) << pdf;
}

TEST(to_pdf_fehler_test, the_no_replace_rename_refuses_a_taken_name_and_keeps_both_files) {
  for (bool namenlos_erlaubt : {true, false}) {
    SCOPED_TRACE(namenlos_erlaubt ? "unnamed where possible" : "named temporary file");
    test::TempOrdner t;
    test::schreiben(t.pfad() / "nach", std::string("alt"));
    fs::create_directory(t.pfad() / "ordner");
    paginor::Ordner o;
    ASSERT_EQ(paginor::ordner_oeffnen(t.pfad(), o), 0);
    paginor::Zwischen z;
    ASSERT_EQ(paginor::zwischen_anlegen(o, namenlos_erlaubt, z), 0);
    std::FILE* f = paginor::zwischen_strom(z);
    ASSERT_NE(f, nullptr);
    EXPECT_GE(std::fputs("neu", f), 0);
    std::fclose(f);
    EXPECT_EQ(paginor::zwischen_veroeffentlichen(o, z, t.pfad() / "nach", false), EEXIST);
    EXPECT_EQ(paginor::zwischen_veroeffentlichen(o, z, t.pfad() / "ordner", false), EEXIST);
    EXPECT_EQ(test::lesen(t.pfad() / "nach"), std::vector<uint8_t>({'a', 'l', 't'}));
    EXPECT_EQ(paginor::zwischen_veroeffentlichen(o, z, t.pfad() / "frei", false), 0);
    EXPECT_EQ(test::lesen(t.pfad() / "frei"), std::vector<uint8_t>({'n', 'e', 'u'}));
    EXPECT_EQ(inhalt(t.pfad()), (std::vector<std::string>{"frei", "nach", "ordner"}));
    paginor::ordner_schliessen(o);
  }
}

}  // namespace
