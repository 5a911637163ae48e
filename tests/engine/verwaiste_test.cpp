// Temporary files that a killed job leaves: the next job into the folder removes exactly those of
// dead jobs, told by the lock each job holds for its named files, and nothing else. The kills
// are real SIGKILLs of the real paginor-cli.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bilder.h"
#include "system/platform.h"
#include "werkzeug.h"

namespace {

namespace fs = std::filesystem;
using test::inhalt;

bool unsere(const std::string& n) { return n.rfind(".paginor-", 0) == 0; }

std::vector<std::string> unsere_in(const fs::path& ordner) {
  std::vector<std::string> r;
  for (const std::string& n : inhalt(ordner))
    if (unsere(n)) r.push_back(n);
  return r;
}

// Starts paginor-cli with `args` (or, `ueber_strace`, the program named first in `args`), its
// open-file limit (soft and hard) at `nofile` unless 0, its output thrown away.
pid_t starten(const std::vector<std::string>& args, rlim_t nofile, bool ueber_strace = false) {
  const pid_t kind = ::fork();
  if (kind != 0) return kind;
  if (nofile != 0) {
    const struct rlimit r { nofile, nofile };
    ::setrlimit(RLIMIT_NOFILE, &r);
  }
  const int null = ::open("/dev/null", O_WRONLY);
  ::dup2(null, 1);
  ::dup2(null, 2);
  std::vector<char*> argv;
  std::string cli = PAGINOR_CLI;
  if (!ueber_strace) argv.push_back(cli.data());
  std::vector<std::string> kopie = args;
  for (std::string& a : kopie) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::execvp(argv[0], argv.data());
  ::_exit(127);
}

// Waits (at most 20 s) until `ordner` holds a file for which `gesucht` holds.
template <typename Gesucht>
bool warten_auf(const fs::path& ordner, Gesucht gesucht) {
  for (int i = 0; i < 4000; ++i) {
    for (const std::string& n : inhalt(ordner))
      if (gesucht(n)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

void toeten(pid_t p) {
  ::kill(p, SIGKILL);
  int status = 0;
  ::waitpid(p, &status, 0);
}

int cli(const std::string& args) {
  return test::ausfuehren(test::q(PAGINOR_CLI) + " " + args + " >/dev/null 2>&1").status;
}

// The folder's entries as the clean-up finds them: a dead job's lock file and files, a live
// job's (this process holds its lock through an open folder with a named file), files without
// a lock file, and things that only look like ours. Only the dead job's go.
TEST(verwaiste_test, the_clean_up_removes_a_dead_jobs_files_only) {
  test::TempOrdner t;
  const fs::path d = t.pfad();
  // A dead job: its lock file is there, and nobody holds it.
  for (const char* n :
       {".paginor-0badf00d.lock", ".paginor-0badf00d-0.tmp", ".paginor-0badf00d-1f.tmp"})
    test::schreiben(d / n, std::string("tot"));
  // Not ours or not to be told: kept.
  const std::vector<std::string> bleiben = {
      ".paginor-1234abcd.tmp",     // an unnamed job's pattern without id: can't be told
      ".paginor-feedbeef-0.tmp",   // no lock file for its id
      ".paginor-0badf00d-0.tmpx",  // not our pattern
      ".paginor-0badf00d-zz.tmp",  // not our pattern
      "paginor-0badf00d-0.tmp",    // not our pattern
      "bild.pdf",
  };
  for (const std::string& n : bleiben) test::schreiben(d / n, std::string("bleibt"));
  // Ours by name but not a regular file: kept.
  fs::create_directory(d / ".paginor-0badf00d-2.tmp");
  fs::create_symlink("bild.pdf", d / ".paginor-0badf00d-3.tmp");

  // A live job in the same folder, with a named temporary file (so its lock is taken).
  paginor::Ordner lebend;
  ASSERT_EQ(paginor::ordner_oeffnen(d, lebend), 0);
  paginor::Zwischen z;
  ASSERT_EQ(paginor::zwischen_anlegen(lebend, false, z), 0);
  ASSERT_NE(z.name[0], 0);
  const std::string lebend_datei = z.name;
  const std::string lebend_sperre = lebend.sperre_name;

  paginor::Ordner neu;
  ASSERT_EQ(paginor::ordner_oeffnen(d, neu), 0);
  paginor::verwaiste_entfernen(neu);
  paginor::ordner_schliessen(neu);

  std::vector<std::string> erwartet = bleiben;
  for (const std::string& n : {lebend_datei, lebend_sperre, std::string(".paginor-0badf00d-2.tmp"),
                               std::string(".paginor-0badf00d-3.tmp")})
    erwartet.push_back(n);
  std::sort(erwartet.begin(), erwartet.end());
  EXPECT_EQ(inhalt(d), erwartet);

  // Once the live job is done, its lock file goes with it.
  paginor::zwischen_entfernen(lebend, z);
  paginor::ordner_schliessen(lebend);
  EXPECT_FALSE(fs::exists(d / lebend_sperre));
  EXPECT_FALSE(fs::exists(d / lebend_datei));
}

// Real kills: the per-image job past its open-file bound (named files), and the collected job
// between linking its finished file under a temporary name and renaming it over the
// destination (the rename held back by strace). Each kill leaves files of ours; the next job
// into the folder removes them, while the destination keeps what it had.
TEST(verwaiste_test, the_next_job_removes_what_a_killed_job_left) {
  test::TempOrdner t;
  const fs::path ein = t.pfad() / "ein";
  const fs::path aus = t.pfad() / "aus";
  fs::create_directories(ein);
  fs::create_directories(aus);
  const std::vector<uint8_t> png = test::png_bauen(test::muster(64, 48));
  std::vector<std::string> bilder;
  for (int i = 0; i < 200; ++i) {
    bilder.push_back((ein / ("b" + std::to_string(i) + ".png")).string());
    test::schreiben(bilder.back(), png);
  }

  {
    SCOPED_TRACE("per image, open-file limit 24");
    std::vector<std::string> args = {"--per-image", aus.string()};
    args.insert(args.end(), bilder.begin(), bilder.end());
    const pid_t p = starten(args, 24);
    // Past half the limit the files are named: kill once some are.
    ASSERT_TRUE(warten_auf(aus, [](const std::string& n) {
      return unsere(n) && n.size() > 4 && n.compare(n.size() - 4, 4, ".tmp") == 0;
    }));
    toeten(p);
    ASSERT_FALSE(unsere_in(aus).empty());
    EXPECT_EQ(cli("--per-image " + test::q(aus.string()) + " " + test::q(bilder[0])), 0);
    EXPECT_EQ(unsere_in(aus), std::vector<std::string>{});
    EXPECT_EQ(inhalt(aus), std::vector<std::string>{"b0.pdf"});
  }

  if (test::ausfuehren("strace -V >/dev/null 2>&1").status != 0) {
    GTEST_SKIP() << "strace is needed to hold back the rename";
  }
  {
    SCOPED_TRACE("collected, killed before the rename");
    fs::remove_all(aus);
    fs::create_directories(aus);
    const fs::path ziel = aus / "alle.pdf";
    ASSERT_EQ(cli("-o " + test::q(ziel.string()) + " " + test::q(bilder[0])), 0);
    const std::vector<uint8_t> alt = test::lesen(ziel);
    // strace runs the job and holds every rename back for a minute; the job is its child.
    const std::vector<std::string> args = {
        "strace",    "-f",     "-o",
        "/dev/null", "-e",     "inject=rename,renameat,renameat2:delay_enter=60s",
        PAGINOR_CLI, "-o",     ziel.string(),
        bilder[1],   bilder[2]};
    const pid_t s = starten(args, 0, true);
    ASSERT_TRUE(warten_auf(aus, [](const std::string& n) {
      return unsere(n) && n.compare(n.size() - 4, 4, ".tmp") == 0;
    }));
    // The job itself, strace's child, is killed; once it is dead, strace (which would wait out
    // its delay) is ended too.
    std::ifstream kinder("/proc/" + std::to_string(s) + "/task/" + std::to_string(s) + "/children");
    pid_t job = 0;
    ASSERT_TRUE(kinder >> job);
    ::kill(job, SIGKILL);
    for (int i = 0; i < 1000; ++i) {
      std::ifstream stat("/proc/" + std::to_string(job) + "/stat");
      std::string nr, name, zustand;
      if (!(stat >> nr >> name >> zustand) || zustand == "Z" || zustand == "X") break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    toeten(s);
    ASSERT_FALSE(unsere_in(aus).empty());
    EXPECT_EQ(test::lesen(ziel), alt);
    EXPECT_EQ(cli("-o " + test::q(ziel.string()) + " " + test::q(bilder[3])), 0);
    EXPECT_EQ(unsere_in(aus), std::vector<std::string>{});
    EXPECT_EQ(inhalt(aus), std::vector<std::string>{"alle.pdf"});
    EXPECT_TRUE(test::qpdf_ok(ziel.string()));
  }
}

}  // namespace
