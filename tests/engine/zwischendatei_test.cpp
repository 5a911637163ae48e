// Temporary files leave nothing behind: a job ended by a signal, or whose folder was renamed,
// leaves its destination folder as it was, the unnamed way (O_TMPFILE) and the named one alike;
// a replaced PDF keeps its permissions and owner, a write-protected one is not replaced; the
// per-image mode publishes all its PDFs beyond the descriptor limit.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <random>
#include <thread>

#include "bilder.h"
#include "paginor_engine.h"
#include "to_pdf_mit.h"
#include "werkzeug.h"

namespace {

namespace fs = std::filesystem;

using test::inhalt;

// A PNG of noise of about `bytes`: its compressed data passes through, so writing it takes a
// while and its PDF is at least that large.
void rauschen(const fs::path& p, int bytes) {
  const int seite = 16 + static_cast<int>(std::sqrt(bytes / 3.0));
  test::Raster r;
  r.breite = r.hoehe = seite;
  r.rgb.resize(std::size_t(seite) * seite * 3);
  std::mt19937 zufall(11);
  for (auto& b : r.rgb) b = static_cast<uint8_t>(zufall());
  test::schreiben(p, test::png_bauen(r));
}

const char* signalname(int sig) {
  switch (sig) {
    case SIGKILL: return "SIGKILL";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    case SIGINT: return "SIGINT";
  }
  return "?";
}

// Whether process `pid` holds an unnamed file created in `ordner` (what /proc shows for an
// O_TMPFILE descriptor: "<ordner>/#<inode> (deleted)").
bool haelt_unbenannte_datei(pid_t pid, const fs::path& ordner) {
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  DIR* d = ::opendir(fds.c_str());
  if (d == nullptr) return false;
  bool gefunden = false;
  const std::string anfang = ordner.string() + "/#";
  while (dirent* e = ::readdir(d)) {
    char ziel[4096];
    const ssize_t n = ::readlink((fds + "/" + e->d_name).c_str(), ziel, sizeof ziel - 1);
    if (n <= 0) continue;
    const std::string s(ziel, std::size_t(n));
    if (s.rfind(anfang, 0) == 0 && s.find(" (deleted)") != std::string::npos) gefunden = true;
  }
  ::closedir(d);
  return gefunden;
}

TEST(zwischendatei_test, a_paginor_cli_ended_by_any_signal_mid_job_leaves_nothing_behind) {
  test::TempOrdner t;
  fs::create_directory(t.pfad() / "ein");
  rauschen(t.pfad() / "ein" / "gross.png", 1 << 20);
  const fs::path aus = t.pfad() / "aus";
  fs::create_directory(aus);
  const std::string alt = "%PDF-1.4 the user's own file\n";
  test::schreiben(aus / "bilder.pdf", alt);

  for (bool single : {true, false}) {
    for (int sig : {SIGKILL, SIGTERM, SIGHUP, SIGINT}) {
      SCOPED_TRACE(std::string(single ? "collected, " : "per image, ") + signalname(sig));
      // Enough pages that the job is still writing when its first temporary file shows.
      std::vector<std::string> argv = {PAGINOR_CLI};
      argv.push_back(single ? "-o" : "--per-image");
      argv.push_back(single ? (aus / "bilder.pdf").string() : aus.string());
      for (int i = 0; i < 80; ++i) argv.push_back((t.pfad() / "ein" / "gross.png").string());

      const pid_t kind = ::fork();
      ASSERT_GE(kind, 0);
      if (kind == 0) {
        std::vector<char*> a;
        for (std::string& s : argv) a.push_back(s.data());
        a.push_back(nullptr);
        ::execv(a[0], a.data());
        ::_exit(127);
      }
      // Stop it the moment it holds its first temporary file, look, then end it.
      bool gesehen = false;
      int status = 0;
      const auto bis = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (!gesehen && std::chrono::steady_clock::now() < bis) {
        if (::waitpid(kind, &status, WNOHANG) == kind) break;
        gesehen = haelt_unbenannte_datei(kind, aus);
      }
      if (gesehen) {
        ::kill(kind, SIGSTOP);
        EXPECT_EQ(inhalt(aus), std::vector<std::string>{"bilder.pdf"}) << "a name is visible";
        ::kill(kind, sig);
        ::kill(kind, SIGCONT);
        ASSERT_EQ(::waitpid(kind, &status, 0), kind);
      }
      ASSERT_TRUE(gesehen) << "the job ended (status " << status << ") before it was seen writing";
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
      EXPECT_EQ(inhalt(aus), std::vector<std::string>{"bilder.pdf"});
      EXPECT_EQ(test::lesen(aus / "bilder.pdf"), std::vector<uint8_t>(alt.begin(), alt.end()));
    }
  }
}

// The named way, forced: the job runs in a child of this process that stops just before it
// publishes (its temporary files all written), optionally after renaming the destination folder;
// then it gets a signal. The folder, under whichever name, must hold what it held before.
TEST(zwischendatei_test,
     named_temporary_files_are_removed_on_sigterm_sighup_and_sigint_even_in_a_renamed_folder) {
  test::TempOrdner t;
  fs::create_directory(t.pfad() / "ein");
  for (const char* n : {"a.png", "b.png", "c.png"}) rauschen(t.pfad() / "ein" / n, 4096);
  const std::vector<std::string> files = {t / "ein/a.png", t / "ein/b.png", t / "ein/c.png"};

  for (bool single : {true, false})
    for (bool umbenennen : {false, true})
      for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(std::string(single ? "collected, " : "per image, ") +
                     (umbenennen ? "folder renamed, " : "") + signalname(sig));
        const fs::path aus = t.pfad() / "aus";
        const fs::path anders = t.pfad() / "anders";
        fs::remove_all(aus);
        fs::remove_all(anders);
        fs::create_directory(aus);
        test::schreiben(aus / "alt.pdf", std::string("alt"));
        const std::string out = single ? (aus / "alt.pdf").string() : aus.string();

        int rohr[2];
        ASSERT_EQ(::pipe(rohr), 0);
        const pid_t kind = ::fork();
        ASSERT_GE(kind, 0);
        if (kind == 0) {
          ::close(rohr[0]);
          auto anhalten = [&](const std::string&) {
            if (umbenennen) fs::rename(aus, anders);
            char c = '!';
            if (::write(rohr[1], &c, 1) != 1) ::_exit(4);
            for (;;) ::pause();
          };
          try {
            test::to_pdf_mit(files, out, single, anhalten, true);
          } catch (...) {
            ::_exit(3);
          }
          ::_exit(2);
        }
        ::close(rohr[1]);
        char c = 0;
        ASSERT_EQ(::read(rohr[0], &c, 1), 1);
        ::close(rohr[0]);
        const fs::path jetzt = umbenennen ? anders : aus;
        // The temporary files are there, named with the id of the job's lock file, while the
        // job waits.
        std::string sperre;
        std::size_t zwischen = 0;
        for (const std::string& n : inhalt(jetzt))
          if (n.size() == 22 && n.rfind(".paginor-", 0) == 0 && n.substr(17) == ".lock")
            sperre = n.substr(0, 17);
        ASSERT_FALSE(sperre.empty());
        for (const std::string& n : inhalt(jetzt)) {
          if (n.rfind(sperre + "-", 0) == 0 && n.substr(n.size() - 4) == ".tmp")
            ++zwischen;
          else
            EXPECT_TRUE(n == "alt.pdf" || n == sperre + ".lock") << n;
        }
        EXPECT_EQ(zwischen, single ? 1u : 3u);
        ::kill(kind, sig);
        int status = 0;
        ASSERT_EQ(::waitpid(kind, &status, 0), kind);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
        EXPECT_EQ(inhalt(jetzt), std::vector<std::string>{"alt.pdf"});
        EXPECT_EQ(test::lesen(jetzt / "alt.pdf"), std::vector<uint8_t>({'a', 'l', 't'}));
      }
}

// A folder renamed while the job runs, or renamed and replaced by a new folder of its name: no
// PDF is published where its path no longer leads, none goes into the new folder, the call
// fails naming the cause, and the renamed folder keeps only what it had.
TEST(zwischendatei_test, a_destination_folder_renamed_or_swapped_during_the_job_is_left_as_it_was) {
  test::TempOrdner t;
  fs::create_directory(t.pfad() / "ein");
  for (const char* n : {"a.png", "b.png"}) rauschen(t.pfad() / "ein" / n, 4096);
  const std::vector<std::string> files = {t / "ein/a.png", t / "ein/b.png"};

  for (bool single : {true, false})
    for (bool nur_benannte : {false, true})
      for (bool ersetzt : {false, true}) {
        SCOPED_TRACE(std::string(single ? "collected" : "per image") +
                     (nur_benannte ? ", named temporary files" : "") +
                     (ersetzt ? ", a new folder in its place" : ""));
        const fs::path aus = t.pfad() / "aus";
        const fs::path anders = t.pfad() / "anders";
        fs::remove_all(anders);
        fs::remove_all(aus);
        fs::create_directory(aus);
        test::schreiben(aus / "alt.pdf", std::string("alt"));
        const std::string out = single ? (aus / "alt.pdf").string() : aus.string();
        std::string m;
        try {
          test::to_pdf_mit(
              files, out, single,
              [&](const std::string&) {
                fs::rename(aus, anders);
                if (ersetzt) fs::create_directory(aus);
              },
              nur_benannte);
        } catch (const paginor::Fehler& e) {
          m = e.what();
        }
        const std::string genannt = single ? out : (aus / "a.pdf").string();
        EXPECT_EQ(m, genannt +
                         ": kann nicht geschrieben werden (der Zielordner wurde waehrend der "
                         "Umwandlung umbenannt, entfernt oder ersetzt)");
        EXPECT_EQ(inhalt(anders), std::vector<std::string>{"alt.pdf"});
        EXPECT_EQ(test::lesen(anders / "alt.pdf"), std::vector<uint8_t>({'a', 'l', 't'}));
        EXPECT_EQ(fs::exists(aus), ersetzt);
        if (ersetzt) EXPECT_EQ(inhalt(aus), std::vector<std::string>{});
      }
}

// Swapped between two PDFs of a per-image job: the first is in the folder the job opened, under
// the name it had then; the second is not published anywhere, and the message says so.
TEST(zwischendatei_test,
     a_folder_swapped_between_two_per_image_pdfs_keeps_the_first_and_gets_no_other) {
  test::TempOrdner t;
  for (const char* n : {"a.png", "b.png"}) rauschen(t.pfad() / n, 1024);
  const fs::path aus = t.pfad() / "aus";
  const fs::path anders = t.pfad() / "anders";
  fs::create_directory(aus);
  int gesehen = 0;
  std::string m;
  std::vector<std::string> geschrieben;
  try {
    test::to_pdf_mit({t / "a.png", t / "b.png"}, aus.string(), false, [&](const std::string&) {
      if (++gesehen == 2) {
        fs::rename(aus, anders);
        fs::create_directory(aus);
      }
    });
  } catch (const paginor::TeilweiseGeschrieben& e) {
    m = e.what();
    geschrieben = e.geschrieben();
  }
  EXPECT_EQ(m, (aus / "b.pdf").string() +
                   ": kann nicht geschrieben werden (der Zielordner wurde waehrend der Umwandlung "
                   "umbenannt, entfernt oder ersetzt); 1 PDF geschrieben, ab " +
                   (aus / "b.pdf").string() + " fehlt alles");
  EXPECT_EQ(geschrieben, std::vector<std::string>{(aus / "a.pdf").string()});
  EXPECT_EQ(inhalt(anders), std::vector<std::string>{"a.pdf"});
  EXPECT_EQ(inhalt(aus), std::vector<std::string>{});
}

struct stat stat_von(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st;
}

TEST(zwischendatei_test, a_replaced_pdf_keeps_its_permission_bits_owner_and_group) {
  test::TempOrdner t;
  const std::string bild = t / "a.png";
  test::schreiben(fs::path(bild), test::png_bauen(test::muster(8, 8)));
  for (bool nur_benannte : {false, true})
    for (mode_t rechte : {0600, 0640, 0664, 0604}) {
      SCOPED_TRACE(std::to_string(rechte) + (nur_benannte ? ", named temporary file" : ""));
      const fs::path ziel = t.pfad() / "bilder.pdf";
      fs::remove(ziel);
      test::schreiben(ziel, std::string("alt"));
      ASSERT_EQ(::chmod(ziel.c_str(), rechte), 0);
      // Root may give the new file the old one's owner; anyone else keeps their own.
      if (::geteuid() == 0) {
        ASSERT_EQ(::chown(ziel.c_str(), 65534, 65534), 0);
      }
      const struct stat vorher = stat_von(ziel);

      EXPECT_EQ(test::to_pdf_mit({bild}, ziel.string(), true, {}, nur_benannte),
                std::vector<std::string>{ziel.string()});
      const struct stat nachher = stat_von(ziel);
      EXPECT_NE(nachher.st_ino, vorher.st_ino);  // a new file, in its place
      EXPECT_EQ(nachher.st_mode & 07777, rechte);
      EXPECT_EQ(nachher.st_uid, vorher.st_uid);
      EXPECT_EQ(nachher.st_gid, vorher.st_gid);
      EXPECT_TRUE(test::qpdf_ok(ziel.string()));
      EXPECT_EQ(inhalt(t.pfad()), (std::vector<std::string>{"a.png", "bilder.pdf"}));
    }
}

// Refused before anything is written: a PDF without any write permission bit (also for root,
// who could write it), and, for an ordinary user, one that only someone else may write, in a
// folder where the user could have replaced it.
TEST(zwischendatei_test, a_write_protected_pdf_is_not_replaced_and_stays_byte_identical) {
  test::TempOrdner t;
  const std::string bild = t / "a.png";
  test::schreiben(fs::path(bild), test::png_bauen(test::muster(8, 8)));
  fs::permissions(t.pfad(), fs::perms::all);
  const fs::path ziel = t.pfad() / "bilder.pdf";
  const std::string alt = "%PDF-1.4 protected\n";
  const std::vector<uint8_t> alt_bytes(alt.begin(), alt.end());
  const std::string meldung = ziel.string() + ": ist schreibgeschuetzt und wird nicht ersetzt";

  for (mode_t rechte : {0444, 0400, 0000}) {
    test::schreiben(ziel, alt);
    ASSERT_EQ(::chmod(ziel.c_str(), rechte), 0);
    for (bool nur_benannte : {false, true}) {
      std::string m;
      try {
        test::to_pdf_mit({bild}, ziel.string(), true, {}, nur_benannte);
      } catch (const paginor::Fehler& e) {
        m = e.what();
      }
      EXPECT_EQ(m, meldung) << rechte;
    }
    EXPECT_EQ(test::lesen(ziel), alt_bytes);
    EXPECT_EQ(stat_von(ziel).st_mode & 07777, rechte);
    EXPECT_EQ(inhalt(t.pfad()), (std::vector<std::string>{"a.png", "bilder.pdf"}));
    fs::remove(ziel);
  }

  // Someone else's 644 file in a folder everyone may write to: an ordinary user (a child that
  // has given up root) may not replace it.
  test::schreiben(ziel, alt);
  ASSERT_EQ(::chmod(ziel.c_str(), 0644), 0);
  const pid_t kind = ::fork();
  ASSERT_GE(kind, 0);
  if (kind == 0) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
    if (::geteuid() == stat_von(ziel).st_uid) ::_exit(5);  // not root: can't be someone else
    try {
      paginor::to_pdf({bild}, ziel.string());
    } catch (const paginor::Fehler& e) {
      ::_exit(std::string(e.what()) == meldung ? 0 : 6);
    }
    ::_exit(7);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(kind, &status, 0), kind);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 5)
    GTEST_SKIP() << "needs root to be someone else";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(test::lesen(ziel), alt_bytes);
  EXPECT_EQ(inhalt(t.pfad()), (std::vector<std::string>{"a.png", "bilder.pdf"}));
}

// With a descriptor limit of 64, at most 32 PDFs wait as unnamed files; the rest are named
// ones. All 150 are published in order, whole, and nothing else is left.
TEST(zwischendatei_test, per_image_mode_publishes_more_pdfs_than_the_process_may_hold_open) {
  test::TempOrdner t;
  const std::string bild = t / "a.png";
  test::schreiben(fs::path(bild), test::png_bauen(test::muster(8, 8)));
  const fs::path aus = t.pfad() / "aus";
  fs::create_directory(aus);
  const std::vector<std::string> files(150, bild);

  const std::string antwort = test::im_kind([&] {
    const struct rlimit grenze = {64, 64};
    if (::setrlimit(RLIMIT_NOFILE, &grenze) != 0) ::_exit(3);
    std::string a;
    try {
      for (const std::string& p : paginor::to_pdf(files, aus.string(), false)) a += p + "\n";
    } catch (const paginor::Fehler& e) {
      a = std::string("Fehler: ") + e.what();
    }
    return a;
  });

  std::string erwartet = (aus / "a.pdf").string() + "\n";
  for (int k = 2; k <= 150; ++k)
    erwartet += (aus / ("a_" + std::to_string(k) + ".pdf")).string() + "\n";
  EXPECT_EQ(antwort, erwartet);
  const std::vector<std::string> namen = inhalt(aus);
  EXPECT_EQ(namen.size(), 150u);
  for (const std::string& n : namen) EXPECT_EQ(n.rfind("a", 0), 0u) << n;
  const std::vector<uint8_t> erstes = test::lesen(aus / "a.pdf");
  EXPECT_TRUE(test::qpdf_ok((aus / "a.pdf").string()));
  for (const char* n : {"a_32.pdf", "a_33.pdf", "a_34.pdf", "a_150.pdf"})
    EXPECT_EQ(test::lesen(aus / n), erstes) << n;
}

}  // namespace

namespace {

// The destination folder removed after the job opened it: a temporary file, unnamed or named,
// can't be made there, and the message says why in those words (not the kernel's EPERM).
TEST(zwischendatei_test, a_destination_folder_removed_mid_job_is_named_as_gone) {
  for (bool namenlos : {true, false}) {
    SCOPED_TRACE(namenlos ? "unnamed" : "named");
    test::TempOrdner t;
    const fs::path weg = t.pfad() / "weg";
    fs::create_directory(weg);
    const std::string ziel = (weg / "a.pdf").string();
    paginor::Zielordner ordner(weg, ziel);
    fs::remove(weg);
    std::string m;
    try {
      paginor::Zwischendatei z(ordner, ziel, namenlos);
    } catch (const paginor::Fehler& e) {
      m = e.what();
    }
    EXPECT_EQ(m, ziel + ": kann nicht geschrieben werden (der Ordner ist nicht mehr vorhanden)");
  }
}

}  // namespace
