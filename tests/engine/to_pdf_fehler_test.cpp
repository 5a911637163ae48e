// Faults on the way out and on the way in: a full disk, a read-only folder, a folder or an input
// that vanished, an input that can't be read, and a file that appears at a per-image PDF's name
// while the job runs. Each must give the failing operation's message naming the path; the
// collected PDF replaces an existing file only when complete and leaves no temporary file; the
// per-image mode keeps the PDFs written whole before a write failure and nothing half-written.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>

#include "bilder.h"
#include "libjpeg_roh.h"
#include "codec/auslagerung.h"
#include "paginor_dateien.h"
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

#define UEBERSPRINGEN_OHNE(fs_) \
  if (!(fs_).ok()) GTEST_SKIP() << "needs root and permission to mount a tmpfs"

TEST(to_pdf_fehler_test,
     full_disk_keeps_the_existing_collected_pdf_intact_and_leaves_no_temp_file) {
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

TEST(to_pdf_fehler_test,
     full_disk_in_per_image_mode_keeps_the_pdfs_written_before_and_nothing_half_written) {
  test::TempOrdner t;
  kleines_bild(t.pfad() / "a.png");
  grosses_bild(t.pfad() / "b.png", 200 * 1024);
  kleines_bild(t.pfad() / "c.png");
  Tmpfs platte(t.pfad() / "platte", "128k");
  UEBERSPRINGEN_OHNE(platte);
  const fs::path ordner = t.pfad() / "platte";
  test::schreiben(ordner / "b.pdf", std::string("schon da"));

  const std::string m =
      test::fehlermeldung({t / "a.png", t / "b.png", t / "c.png"}, ordner.string(), false);
  const std::string b2 = (ordner / "b_2.pdf").string();
  EXPECT_EQ(m.rfind(b2 + ": ", 0), 0u) << m;
  EXPECT_NE(m.find("kein Platz mehr auf dem Datentraeger"), std::string::npos) << m;
  // a.pdf was written whole and is published; b_2.pdf never appeared; c was loaded but not
  // written; no temporary file is left; b.pdf is untouched.
  EXPECT_EQ(inhalt(ordner), (std::vector<std::string>{"a.pdf", "b.pdf"}));
  std::string bericht;
  EXPECT_TRUE(test::qpdf_ok((ordner / "a.pdf").string(), &bericht)) << bericht;
  EXPECT_EQ(test::lesen(ordner / "b.pdf"),
            std::vector<uint8_t>({'s', 'c', 'h', 'o', 'n', ' ', 'd', 'a'}));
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
    EXPECT_EQ(
        test::fehlermeldung({t / "a.png", t / "b.png", t / "fehlt.png"}, out, single),
        (t / "fehlt.png") + ": kann nicht geoeffnet werden (Datei oder Ordner nicht gefunden)");
    EXPECT_EQ(test::fehlermeldung({t / "a.png", t / "b.png"}, out, single),
              genannt + ": kann nicht geschrieben werden (ein Teil des Pfades ist kein Ordner)");
  }
  EXPECT_EQ(inhalt(t.pfad()), (std::vector<std::string>{"a.png", "b.png", "datei"}));
}

// TMPDIR at `ordner` while in scope.
class Zwischenablage {
 public:
  explicit Zwischenablage(const fs::path& ordner) {
    if (const char* t = std::getenv("TMPDIR")) tmpdir_ = t;
    ::setenv("TMPDIR", ordner.c_str(), 1);
  }
  ~Zwischenablage() {
    if (tmpdir_)
      ::setenv("TMPDIR", tmpdir_->c_str(), 1);
    else
      ::unsetenv("TMPDIR");
  }

 private:
  std::optional<std::string> tmpdir_;
};

// The collected PDF `out` of `bild` made by a job that takes the scratch-file way for every
// array, with the smallest windows and `spielraum` as the bound for memory; the Fehler's text
// when it fails, else "".
std::string ausgelagert_fehlermeldung(const fs::path& bild, const fs::path& out,
                                      uint64_t spielraum) {
  try {
    test::to_pdf_ausgelagert({bild.string()}, out.string(), true,
                             {.ab = 0, .fensterspeicher = 1, .spielraum = spielraum});
  } catch (const paginor::Fehler& e) {
    return e.what();
  }
  return "";
}

TEST(
    to_pdf_fehler_test,
    a_large_progression_without_a_scratch_file_stays_in_memory_within_the_bound_else_fails_naming_the_folder) {
  // A progressive 4:4:4 JPEG's coefficients (393 KB: 6 bytes a pixel, twice its RGB size) go to
  // a scratch file in TMPDIR, made to by lowering the threshold. Where none can be had they
  // are held in memory if within the RGB size and the bound given, else the picture fails.
  test::TempOrdner t;
  const fs::path bild = t.pfad() / "bild.jpg";
  // Arithmetic coding: the page takes the coefficients, not the file's bytes.
  const test::Raster m = test::muster(256, 256);
  test::schreiben(bild,
                  test::jpeg_roh(m.breite, m.hoehe, 3, JCS_RGB, m.rgb, [](jpeg_compress_struct& c) {
                    for (int i = 0; i < 3; ++i)
                      c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
                    c.arith_code = TRUE;
                    jpeg_simple_progression(&c);
                  }));
  fs::create_directory(t.pfad() / "gut");
  fs::create_directory(t.pfad() / "ziel");
  std::vector<uint8_t> erwartet;
  {
    Zwischenablage z(t.pfad() / "gut");
    ASSERT_EQ(ausgelagert_fehlermeldung(bild, t.pfad() / "ziel" / "gut.pdf", 0), "");
    erwartet = test::lesen(t.pfad() / "ziel" / "gut.pdf");
    fs::remove(t.pfad() / "ziel" / "gut.pdf");
  }
  Tmpfs voll(t.pfad() / "voll", "64k");
  Tmpfs nur_lesen(t.pfad() / "nur-lesen", "1m");
  UEBERSPRINGEN_OHNE(voll);
  ASSERT_TRUE(nur_lesen.schreibschutz()) << std::strerror(errno);
  struct Fall {
    const char* ordner;
    int ursache;
  } const faelle[] = {{"voll", ENOSPC}, {"fehlt", ENOENT}, {"nur-lesen", EROFS}};
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.ordner);
    const fs::path ordner = t.pfad() / f.ordner;
    {
      Zwischenablage z(ordner);
      EXPECT_EQ(ausgelagert_fehlermeldung(bild, t.pfad() / "ziel" / "s.pdf", 32 << 20), "");
    }
    EXPECT_EQ(test::lesen(t.pfad() / "ziel" / "s.pdf"), erwartet);
    std::string bericht;
    EXPECT_TRUE(test::qpdf_ok((t.pfad() / "ziel" / "s.pdf").string(), &bericht)) << bericht;
    fs::remove(t.pfad() / "ziel" / "s.pdf");
    {
      Zwischenablage z(ordner);
      EXPECT_EQ(ausgelagert_fehlermeldung(bild, t.pfad() / "ziel" / "s.pdf", 0),
                bild.string() +
                    ": die Bilddaten sind zu gross fuer den Arbeitsspeicher, und ihre "
                    "Zwischendatei kann im temporaeren Ordner " +
                    ordner.string() + " nicht angelegt werden (" + paginor::ursache(f.ursache) +
                    ")");
    }
    EXPECT_EQ(inhalt(t.pfad() / "ziel"), std::vector<std::string>{});
    if (fs::exists(ordner)) {
      EXPECT_EQ(inhalt(ordner), std::vector<std::string>{});
    }
  }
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

TEST(to_pdf_fehler_test,
     an_input_deleted_after_it_was_chosen_fails_naming_it_and_nothing_is_written) {
  test::TempOrdner t;
  for (const char* n : {"a.png", "b.png", "c.png"}) kleines_bild(t.pfad() / n);
  const std::string alt = "the user's own file";
  test::schreiben(t.pfad() / "bilder.pdf", alt);
  fs::create_directory(t.pfad() / "aus");
  fs::remove(t.pfad() / "b.png");

  for (bool single : {true, false}) {
    const std::string out = single ? t / "bilder.pdf" : t / "aus";
    const std::string m = test::fehlermeldung({t / "a.png", t / "b.png", t / "c.png"}, out, single);
    EXPECT_EQ(m,
              (t / "b.png") + ": kann nicht geoeffnet werden (Datei oder Ordner nicht gefunden)");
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

  const std::string gesperrt =
      (t / "gesperrt.png") + ": kann nicht geoeffnet werden (keine Berechtigung)";
  const std::string ordner = (t / "ordner.png") + ": ist ein Ordner, keine Datei";
  EXPECT_EQ(antwort, gesperrt + "\n" + gesperrt + "\n" + ordner + "\n" + ordner + "\n");
  EXPECT_EQ(inhalt(t.pfad()), (std::vector<std::string>{"a.png", "gesperrt.png", "ordner.png"}));
}

TEST(to_pdf_fehler_test,
     a_file_that_appears_at_the_chosen_name_while_the_job_runs_is_never_replaced) {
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
    ergebnis =
        test::to_pdf_mit({t / "x.png", t / "y.png", t / "x.png"}, aus.string(), false, dazwischen);
  } catch (const paginor::Fehler& e) {
    m = e.what();
  }
  ASSERT_EQ(m, "");

  // The names were chosen as the PDFs were written (x.pdf, y.pdf, x_2.pdf); x.pdf was taken
  // meanwhile, so the first PDF went on past this job's own x_2.pdf to x_3.pdf.
  EXPECT_EQ(dazwischen_namen, (std::vector<std::string>{dazwischen_ziel, (aus / "y.pdf").string(),
                                                        (aus / "x_2.pdf").string()}));
  EXPECT_EQ(ergebnis,
            (std::vector<std::string>{(aus / "x_3.pdf").string(), (aus / "y.pdf").string(),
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
    paginor::ordner_schliessen(o);
    // Closing the folder ends the job there: a named file's lock file goes with it.
    EXPECT_EQ(inhalt(t.pfad()), (std::vector<std::string>{"frei", "nach", "ordner"}));
  }
}

}  // namespace

// A small ext4 file system in a file, mounted by loop at a new folder: one whose directories
// need a new block for every few long names, so that a full disk refuses a name as well as
// data. Needs root and loop devices; ok() tells.
class Ext4 {
 public:
  explicit Ext4(const fs::path& wo) : pfad_(wo), bild_(wo.string() + ".img") {
    fs::create_directory(wo);
    if (::geteuid() != 0) return;
    const std::string bild = test::q(bild_.string());
    ok_ =
        test::ausfuehren("truncate -s 4M " + bild +
                         " && mkfs.ext4 -q -F -b 1024 -m 0 -N 128 -O ^has_journal " + bild +
                         " && mount -o loop " + bild + " " + test::q(wo.string()) + " 2>/dev/null")
            .status == 0;
  }
  ~Ext4() {
    if (ok_) ::umount2(pfad_.c_str(), MNT_DETACH);
    fs::remove(bild_);
  }
  bool ok() const { return ok_; }

  // Fills the file system up to `frei` bytes.
  void fuellen(uint64_t frei = 0) {
    struct statvfs s {};
    ASSERT_EQ(::statvfs(pfad_.c_str(), &s), 0);
    const uint64_t verfuegbar = uint64_t(s.f_bavail) * s.f_frsize;
    const fs::path f = pfad_ / ("fuellung" + std::to_string(fuellungen_++));
    const int fd = ::open(f.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    const std::vector<char> block(4096, 'x');
    uint64_t geschrieben = 0;
    while (frei == 0 || geschrieben + frei < verfuegbar) {
      const std::size_t n = frei == 0
                                ? block.size()
                                : std::min<uint64_t>(block.size(), verfuegbar - frei - geschrieben);
      const ssize_t r = ::write(fd, block.data(), n);
      if (r <= 0) break;
      geschrieben += uint64_t(r);
    }
    ::fsync(fd);
    ::close(fd);
  }

 private:
  fs::path pfad_;
  fs::path bild_;
  bool ok_ = false;
  int fuellungen_ = 0;
};

// A file system out of inodes but one: a named temporary file finds none, as the job's lock
// file takes the last, and the message gives that cause (the named way's creation once told
// every cause as a taken name) and nothing is left; an unnamed one needs no lock file, and
// the PDF is written.
TEST(to_pdf_fehler_test, a_named_temporary_file_without_a_free_inode_fails_with_that_cause) {
  test::TempOrdner t;
  kleines_bild(t.pfad() / "a.png");
  Ext4 platte(t.pfad() / "platte");
  if (!platte.ok()) GTEST_SKIP() << "needs root, mkfs.ext4 and loop devices";
  const fs::path ordner = t.pfad() / "platte" / "d";
  fs::create_directory(ordner);
  for (int i = 0;; ++i) {
    struct statvfs st {};
    ASSERT_EQ(::statvfs(ordner.c_str(), &st), 0);
    if (st.f_favail <= 1) break;
    const int fd = ::open((t.pfad() / "platte" / ("i" + std::to_string(i))).c_str(),
                          O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    ::close(fd);
  }
  std::string m;
  try {
    test::to_pdf_mit({t / "a.png"}, ordner.string(), false, {}, true);
  } catch (const paginor::Fehler& e) {
    m = e.what();
  }
  EXPECT_EQ(m, (ordner / "a.pdf").string() +
                   ": kann nicht geschrieben werden (kein Platz mehr auf dem Datentraeger)");
  EXPECT_EQ(inhalt(ordner), std::vector<std::string>{});
  EXPECT_EQ(test::to_pdf_mit({t / "a.png"}, ordner.string(), false, {}),
            std::vector<std::string>{(ordner / "a.pdf").string()});
  EXPECT_EQ(inhalt(ordner), std::vector<std::string>{"a.pdf"});
}

// The disk runs full while the per-image batch is published, so that a name finds no room in
// its folder: publishing stops there. The PDFs on disk are exactly the first ones in list
// order, the failure hands them over, and its message says how many were written and which is
// the first missing one; it names the first failure, a write failure of the last entry when
// there was one.
TEST(to_pdf_fehler_test, a_disk_full_while_publishing_says_what_was_written) {
  for (bool schreibfehler_davor : {false, true}) {
    SCOPED_TRACE(schreibfehler_davor ? "the last entry failed to write" : "every entry written");
    test::TempOrdner t;
    std::vector<std::string> bilder;
    const std::string lang(200, 'n');
    for (int i = 0; i < 16; ++i) {
      bilder.push_back(t / (lang + std::to_string(10 + i) + ".png"));
      kleines_bild(bilder.back());
    }
    if (schreibfehler_davor) {
      bilder.push_back(t / "gross.png");
      grosses_bild(bilder.back(), 400 * 1024);
    }
    Ext4 platte(t.pfad() / "platte");
    if (!platte.ok()) GTEST_SKIP() << "needs root, mkfs.ext4 and loop devices";
    const fs::path ordner = t.pfad() / "platte" / "d";
    fs::create_directory(ordner);
    // Room for the small PDFs, not for the large one.
    if (schreibfehler_davor) platte.fuellen(200 * 1024);
    bool voll = false;
    std::string m;
    std::vector<std::string> geschrieben;
    try {
      test::to_pdf_mit(bilder, ordner.string(), false, [&](const std::string&) {
        if (!voll) platte.fuellen();
        voll = true;
      });
    } catch (const paginor::TeilweiseGeschrieben& e) {
      m = e.what();
      geschrieben = e.geschrieben();
    }
    ASSERT_FALSE(m.empty());
    // The first ones in list order, and the failure lists them.
    const std::vector<std::string> da = inhalt(ordner);
    ASSERT_GT(da.size(), 0u);
    ASSERT_LT(da.size(), 16u);
    std::vector<std::string> erste;
    for (std::size_t i = 0; i < da.size(); ++i)
      erste.push_back((ordner / (lang + std::to_string(10 + i) + ".pdf")).string());
    std::vector<std::string> da_pfade;
    for (const std::string& n : da) da_pfade.push_back((ordner / n).string());
    EXPECT_EQ(da_pfade, erste);
    EXPECT_EQ(geschrieben, erste);
    for (const std::string& pdf : geschrieben) EXPECT_TRUE(test::qpdf_ok(pdf)) << pdf;
    const std::string erster_fehlender =
        (ordner / (lang + std::to_string(10 + da.size()) + ".pdf")).string();
    const std::string genannt =
        schreibfehler_davor ? (ordner / "gross.pdf").string() : erster_fehlender;
    EXPECT_EQ(m.rfind(genannt + ": ", 0), 0u) << m;
    EXPECT_NE(m.find("(kein Platz mehr auf dem Datentraeger); " + std::to_string(da.size()) +
                     " PDFs geschrieben, ab " + erster_fehlender + " fehlt alles"),
              std::string::npos)
        << m;
  }
}
