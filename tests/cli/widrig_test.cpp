// paginor-cli, the real program, where the system works against it: a file system without locks
// and without unnamed files (as NFSv3 without its lock daemon, made by the seccomp filter of
// ohne_sperren), a folder that can't be synced once the PDFs are in it, a destination that can't
// be read, a file size limit (strace's fault injection and the shell's ulimit, on the real
// calls). Every message must say what happened, and the folder must hold exactly what it says.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "bilder.h"
#include "werkzeug.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// Runs `befehl` in `t`'s folder (paginor-cli as $CLI), stdout and stderr apart.
test::Ergebnis lauf(const test::TempOrdner& t, const std::string& befehl) {
  return test::im_ordner(t, "CLI=" + test::q(PAGINOR_CLI) + " && " + befehl);
}

void bilder(const test::TempOrdner& t) {
  test::schreiben(t.pfad() / "a.png", test::png_bauen(test::muster(5, 5)));
  test::schreiben(t.pfad() / "b.jpg", test::jpeg_bauen(test::muster(6, 4)));
  test::schreiben(t.pfad() / "c.png", test::png_bauen(test::muster(3, 7)));
  fs::create_directory(t.pfad() / "je");
}

bool ohne_sperren_moeglich() {
  return test::ausfuehren(test::q(PAGINOR_OHNE_SPERREN) + " true").status == 0;
}

bool strace_da() { return test::ausfuehren("strace -V >/dev/null 2>&1").status == 0; }

// strace injecting `fehler` into `aufruf` wherever it touches `pfad`, and only there; the
// sanitizers' leak check can't run under a tracer.
std::string eingriff(const std::string& aufruf, const std::string& fehler,
                     const std::string& pfad) {
  return "ASAN_OPTIONS=detect_leaks=0 strace -f -o /dev/null -P \"$PWD\"/" + pfad +
         " -e trace=" + aufruf + " -e inject=" + aufruf + ":error=" + fehler + " ";
}

// What a job on a file system without locks writes into its lock file: "<boot id> <pid
// namespace> <pid> <start time>\n", here for this test process, with its real start time or
// another one (a pid that a new process has taken since).
std::string kennung(bool echte_startzeit) {
  const std::vector<uint8_t> b = test::lesen("/proc/sys/kernel/random/boot_id");
  std::string boot(b.begin(), b.end());
  while (!boot.empty() && boot.back() == '\n') boot.pop_back();
  struct stat ns {};
  ::stat("/proc/self/ns/pid", &ns);
  const std::vector<uint8_t> s = test::lesen("/proc/self/stat");
  const std::string stat(s.begin(), s.end());
  std::size_t pos = stat.rfind(')') + 1;
  for (int feld = 2; feld < 22; ++feld) pos = stat.find(' ', pos + 1);
  const std::string start = stat.substr(pos + 1, stat.find(' ', pos + 1) - pos - 1);
  return boot + " " + std::to_string(ns.st_ino) + " " + std::to_string(::getpid()) + " " +
         (echte_startzeit ? start : "1") + "\n";
}

void setze_alter(const fs::path& p, std::time_t sekunden) {
  struct utimbuf z {};
  z.actime = z.modtime = std::time(nullptr) - sekunden;
  ASSERT_EQ(::utime(p.c_str(), &z), 0) << p;
}

// Without locks every job still writes, replaces and publishes, leaves no lock file or
// temporary file of its own, and says nothing false. A dead job's files there are told by its
// lock file: one that names a process of this machine that has ended (its pid now another
// process's), or one a day old, goes with its files; a younger one that names none, or a live
// process, stays, and so does everything that only resembles our names.
TEST(widrig_test, without_locks_jobs_write_replace_and_clean_up_only_what_is_theirs) {
  if (!ohne_sperren_moeglich()) GTEST_SKIP() << "needs seccomp on x86-64";
  test::TempOrdner t;
  bilder(t);
  const std::vector<std::string> fremde = {".paginor-1111aaaa.lock",     ".paginor-1111aaaa-0.tmp",
                                           ".paginor-0000dead.lock.alt", ".paginor-0000dead-0.tmpx",
                                           ".paginor-0000dead-1.TMP",    "x.paginor-0000dead-2.tmp",
                                           ".paginor-2222aaaa.lock",     ".paginor-2222aaaa-0.tmp"};
  const struct Fall {
    const char* args;
    const char* out;
    std::vector<std::string> danach;  // what the folder je holds afterwards, besides `fremde`
  } faelle[] = {
      {"--per-image je a.png b.jpg c.png",
       "je/a.pdf\nje/b.pdf\nje/c.pdf\n",
       {"a.pdf", "b.pdf", "c.pdf"}},
      {"-o je/s.pdf a.png b.jpg", "je/s.pdf\n", {"s.pdf"}},
      {"-o je/alt.pdf a.png b.jpg c.png", "je/alt.pdf\n", {"alt.pdf"}},  // replaces
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.args);
    fs::remove_all(t.pfad() / "je");
    fs::create_directory(t.pfad() / "je");
    test::schreiben(t.pfad() / "je/alt.pdf", std::string("%PDF-alt"));
    // A dead job's, a day and a minute old.
    for (const char* n :
         {".paginor-0000dead.lock", ".paginor-0000dead-0.tmp", ".paginor-0000dead-1f.tmp"}) {
      test::schreiben(t.pfad() / "je" / n, std::string("x"));
      setze_alter(t.pfad() / "je" / n, 24 * 60 * 60 + 60);
    }
    // Killed a minute ago on this machine.
    test::schreiben(t.pfad() / "je/.paginor-0000beef.lock", kennung(false));
    test::schreiben(t.pfad() / "je/.paginor-0000beef-3.tmp", std::string("x"));
    // An hour old: the unknown one, and the live one of this process; the look-alikes a week.
    for (const std::string& n : fremde) {
      const bool lebt = n == ".paginor-2222aaaa.lock";
      test::schreiben(t.pfad() / "je" / n, lebt ? kennung(true) : std::string("fremd"));
      const bool jung =
          n.rfind(".paginor-1111aaaa", 0) == 0 || n.rfind(".paginor-2222aaaa", 0) == 0;
      setze_alter(t.pfad() / "je" / n, jung ? 60 * 60 : 7 * 24 * 60 * 60);
    }
    const test::Ergebnis r = lauf(t, test::q(PAGINOR_OHNE_SPERREN) + " \"$CLI\" " + f.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, f.out);
    std::vector<std::string> erwartet = fremde;
    erwartet.insert(erwartet.end(), f.danach.begin(), f.danach.end());
    if (std::string(f.args).find("alt.pdf") == std::string::npos) erwartet.push_back("alt.pdf");
    std::sort(erwartet.begin(), erwartet.end());
    EXPECT_EQ(test::inhalt(t.pfad() / "je"), erwartet);
    for (const std::string& pdf : f.danach) {
      std::string bericht;
      EXPECT_TRUE(test::qpdf_ok((t.pfad() / "je" / pdf).string(), &bericht)) << pdf << bericht;
    }
    for (const std::string& n : fremde) {
      if (n == ".paginor-2222aaaa.lock") continue;
      EXPECT_EQ(test::lesen(t.pfad() / "je" / n), std::vector<uint8_t>({'f', 'r', 'e', 'm', 'd'}))
          << n;
    }
  }
}

// The folder can't be synced once the PDFs are in it: they are written (and listed), only
// whether they survive a power cut is unknown, and that is what the message says. Exit 1.
TEST(widrig_test, a_folder_that_cannot_be_synced_after_publishing_is_reported_as_such) {
  if (!strace_da()) GTEST_SKIP() << "needs strace";
  test::TempOrdner t;
  bilder(t);
  const struct Fall {
    const char* args;
    const char* out;
    const char* err;
    std::vector<std::string> danach;
  } faelle[] = {
      {"-o je/alt.pdf a.png b.jpg",
       "je/alt.pdf\n",
       "je/alt.pdf: geschrieben, aber das Sichern des Ordners ist fehlgeschlagen "
       "(Ein-/Ausgabefehler des Datentraegers)\n",
       {"alt.pdf"}},
      {"--per-image je a.png b.jpg c.png",
       "je/a.pdf\nje/b.pdf\nje/c.pdf\n",
       "je: 3 PDFs geschrieben, aber das Sichern des Ordners ist fehlgeschlagen "
       "(Ein-/Ausgabefehler des Datentraegers)\n",
       {"a.pdf", "alt.pdf", "b.pdf", "c.pdf"}},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.args);
    fs::remove_all(t.pfad() / "je");
    fs::create_directory(t.pfad() / "je");
    test::schreiben(t.pfad() / "je/alt.pdf", std::string("%PDF-alt"));
    const test::Ergebnis r = lauf(t, eingriff("fsync", "EIO", "je") + "\"$CLI\" " + f.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, f.out);
    EXPECT_EQ(r.err, f.err);
    EXPECT_EQ(test::inhalt(t.pfad() / "je"), f.danach);
    std::string bericht;
    EXPECT_TRUE(test::qpdf_ok(t / ("je/" + f.danach.front()), &bericht)) << bericht;
  }
}

// An existing destination that can't be read is no wrong call: the job's failure, status 1, its
// message and no usage text; the file stays as it was.
TEST(widrig_test, a_destination_that_cannot_be_read_fails_with_status_1_and_its_cause) {
  if (!strace_da()) GTEST_SKIP() << "needs strace";
  test::TempOrdner t;
  bilder(t);
  test::schreiben(t.pfad() / "alt.pdf", std::string("%PDF-alt"));
  const test::Ergebnis r =
      lauf(t, eingriff("pread64", "EIO", "alt.pdf") + "\"$CLI\" -o alt.pdf a.png");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "alt.pdf: kann nicht gelesen werden (Ein-/Ausgabefehler des Datentraegers); vorhanden "
            "und nicht lesbar, wird nicht ersetzt\n");
  EXPECT_EQ(test::lesen(t.pfad() / "alt.pdf"),
            std::vector<uint8_t>({'%', 'P', 'D', 'F', '-', 'a', 'l', 't'}));
}

// A collected PDF past the file size limit (ulimit -f, the signal left at its default): the
// write fails with its cause, the old PDF stays, nothing is left.
TEST(widrig_test, a_collected_pdf_past_the_file_size_limit_fails_with_its_cause) {
  test::TempOrdner t;
  bilder(t);
  test::Raster gross;
  gross.breite = gross.hoehe = 200;
  gross.rgb.resize(200 * 200 * 3);
  uint32_t x = 7;
  for (auto& b : gross.rgb) b = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 24);
  test::schreiben(t.pfad() / "gross.png", test::png_bauen(gross));
  test::schreiben(t.pfad() / "je/alt.pdf", std::string("%PDF-alt"));
  const test::Ergebnis r = lauf(t, "ulimit -f 64 && \"$CLI\" -o je/alt.pdf a.png gross.png");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "je/alt.pdf: Schreiben fehlgeschlagen (Datei zu gross fuer das Limit des "
            "Datentraegers oder des Prozesses)\n");
  EXPECT_EQ(test::inhalt(t.pfad() / "je"), std::vector<std::string>{"alt.pdf"});
  EXPECT_EQ(test::lesen(t.pfad() / "je/alt.pdf"),
            std::vector<uint8_t>({'%', 'P', 'D', 'F', '-', 'a', 'l', 't'}));
}

}  // namespace
