// paginor-cli's argument handling, run as the real program: one row per command line, with
// the exit status, what goes to stdout and stderr, and what is on disk afterwards.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "bilder.h"
#include "werkzeug.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

const std::vector<uint8_t> photo = test::jpeg_bauen(test::muster(9, 7));
const std::vector<uint8_t> old_pdf = {'%', 'P', 'D', 'F', '-', 'a', 'l', 't'};

// Every row runs in a fresh folder holding these files, with relative paths.
void fixtures(const test::TempOrdner& t) {
  test::schreiben(t.pfad() / "a.png", test::png_bauen(test::muster(5, 5)));
  test::schreiben(t.pfad() / "b.jpg", test::jpeg_bauen(test::muster(6, 4)));
  test::schreiben(t.pfad() / "-c.png", test::png_bauen(test::muster(3, 3)));
  test::schreiben(t.pfad() / "photo.jpg", photo);
  test::schreiben(t.pfad() / "old.pdf", old_pdf);
  test::schreiben(t.pfad() / "empty", std::string());
  fs::create_directory(t.pfad() / "je");
}

// paginor-cli run in the row's folder with `args`.
test::Ergebnis run(const test::TempOrdner& t, const std::string& args) {
  return test::im_ordner(t, test::q(PAGINOR_CLI) + " " + args);
}

const std::string usage = "Aufruf: paginor-cli";
const std::string help = "<the help text>";

TEST(cli_test, each_command_line_gives_its_status_output_and_files) {
  const struct Case {
    const char* args;
    int status;
    std::string out;  // stdout, exactly
    std::string err;  // a part of stderr ("" means stderr stays empty)
    const char* pdf;  // a file that must now be a PDF with `pages` pages, or nullptr
    int pages;
  } cases[] = {
      // the collected PDF, in every spelling of -o
      {"-o s.pdf a.png b.jpg", 0, "s.pdf\n", "", "s.pdf", 2},
      {"--output s.pdf a.png", 0, "s.pdf\n", "", "s.pdf", 1},
      {"--output=s.pdf a.png b.jpg", 0, "s.pdf\n", "", "s.pdf", 2},
      {"-os.pdf a.png", 0, "s.pdf\n", "", "s.pdf", 1},
      {"a.png -o s.pdf b.jpg", 0, "s.pdf\n", "", "s.pdf", 2},
      {"-o s.pdf -- -c.png a.png", 0, "s.pdf\n", "", "s.pdf", 2},
      {"-0o s.pdf a.png", 0, "s.pdf\0"s, "", "s.pdf", 1},
      // the older form: the destination first
      {"s.pdf a.png b.jpg", 0, "s.pdf\n", "", "s.pdf", 2},
      {"-- -x.pdf -c.png", 0, "-x.pdf\n", "", "-x.pdf", 1},
      // per image
      {"--per-image je a.png b.jpg", 0, "je/a.pdf\nje/b.pdf\n", "", "je/b.pdf", 1},
      {"--per-image=je -0 a.png b.jpg", 0, "je/a.pdf\0je/b.pdf\0"s, "", "je/a.pdf", 1},
      {"--null --per-image je -- -c.png", 0, "je/-c.pdf\0"s, "", "je/-c.pdf", 1},
      // what may be replaced: a PDF or an empty file; nothing else
      {"-o old.pdf a.png", 0, "old.pdf\n", "", "old.pdf", 1},
      {"-o empty a.png", 0, "empty\n", "", "empty", 1},
      {"photo.jpg b.jpg", 2, "", "photo.jpg: vorhanden und kein PDF", nullptr, 0},
      {"-o photo.jpg a.png", 2, "", "photo.jpg: vorhanden und kein PDF", nullptr, 0},
      {"-o je a.png", 2, "", "je: vorhanden und keine Datei", nullptr, 0},
      // help and version go to stdout
      {"--help", 0, help, "", nullptr, 0},
      {"-h -o x.pdf", 0, help, "", nullptr, 0},
      {"--version", 0, "paginor-cli " PAGINOR_VERSION "\n", "", nullptr, 0},
      {"-V", 0, "paginor-cli " PAGINOR_VERSION "\n", "", nullptr, 0},
      // wrong usage
      {"", 2, "", usage, nullptr, 0},
      {"-o s.pdf", 2, "", "keine Bilder", nullptr, 0},
      {"--per-image je", 2, "", "keine Bilder", nullptr, 0},
      {"-o", 2, "", "-o braucht einen Wert", nullptr, 0},
      {"a.png --output", 2, "", "--output braucht einen Wert", nullptr, 0},
      {"-o s.pdf -x a.png", 2, "", "unbekannte Option -x", nullptr, 0},
      {"--frobnicate s.pdf a.png", 2, "", "unbekannte Option --frobnicate", nullptr, 0},
      {"--null=1 -o s.pdf a.png", 2, "", "--null nimmt keinen Wert", nullptr, 0},
      {"-o s.pdf -o t.pdf a.png", 2, "", "mehrfach", nullptr, 0},
      {"-o s.pdf --per-image je a.png", 2, "", "schliessen einander aus", nullptr, 0},
      {"-o '' a.png", 2, "", "kein Ziel", nullptr, 0},
      // failures of the job itself
      {"-o s.pdf missing.png", 1, "", "missing.png", nullptr, 0},
      {"-o s.pdf a.png >/dev/full", 1, "", "kann nicht ausgegeben werden", "s.pdf", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("paginor-cli "s + c.args);
    test::TempOrdner t;
    fixtures(t);
    const test::Ergebnis r = run(t, c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.out == help) {
      EXPECT_EQ(r.out.rfind(usage, 0), 0u) << r.out;
      EXPECT_NE(r.out.find("Exit-Status: 0 erfolgreich, 1 Fehler"), std::string::npos) << r.out;
    } else {
      std::string out = c.out;
#ifdef _WIN32
      // Windows joins a folder and a name with its own separator.
      std::replace(out.begin(), out.end(), '/', '\\');
#endif
      EXPECT_EQ(r.out, out);
    }
    if (c.err.empty()) {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
    if (c.status == 2) {
      EXPECT_NE(r.err.find("paginor-cli --help"), std::string::npos) << "the usage hint: " << r.err;
    }
    if (c.pdf) {
      std::string report;
      EXPECT_TRUE(test::qpdf_ok(t / c.pdf, &report)) << report;
      EXPECT_EQ(test::pdfinfo(t / c.pdf).seiten, c.pages);
    }
    if (c.status != 0 && !c.pdf) {
      EXPECT_FALSE(fs::exists(t.pfad() / "s.pdf"));
    }
    // Nothing but a PDF, an empty file or a free name is ever replaced.
    EXPECT_TRUE(test::lesen(t.pfad() / "photo.jpg") == photo);
    if (std::string(c.args).find("old.pdf") == std::string::npos) {
      EXPECT_TRUE(test::lesen(t.pfad() / "old.pdf") == old_pdf);
    }
  }
}

}  // namespace

// What follows needs a POSIX shell's file size limit and strace: Linux only.
#ifndef _WIN32
namespace {

// A PNG of noise, so that its PDF is at least `seite`*`seite`*3 bytes.
std::vector<uint8_t> rauschen(int seite) {
  test::Raster r;
  r.breite = r.hoehe = seite;
  r.rgb.resize(std::size_t(seite) * seite * 3);
  uint32_t x = 12345;
  for (auto& b : r.rgb) b = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 24);
  return test::png_bauen(r);
}

}  // namespace

// A per-image job that fails after some PDFs were published still lists them on stdout, as on
// success, before its message on stderr and status 1. The failure: the second image's PDF is
// larger than the file size the shell allows (ulimit -f), so its write fails, whether the shell
// ignores the signal such a write raises (trap '' XFSZ) or leaves it at its default, which would
// end the program without a word. The PDFs before it are published, as on a full disk.
TEST(cli_test, a_failing_per_image_job_still_prints_the_paths_it_wrote) {
  test::TempOrdner t;
  fixtures(t);
  test::schreiben(t.pfad() / "gross.png", rauschen(200));
  for (const char* signal : {"trap '' XFSZ && ", ""})
    for (bool null : {false, true}) {
      SCOPED_TRACE(std::string(null ? "-0" : "lines") + (*signal ? ", SIGXFSZ ignored" : ""));
      fs::remove_all(t.pfad() / "je");
      fs::create_directory(t.pfad() / "je");
      const test::Lauf l =
          test::ausfuehren("cd " + test::q(t.pfad().string()) + " && " + signal +
                           "ulimit -f 64 && " + test::q(PAGINOR_CLI) + (null ? " -0" : "") +
                           " --per-image je a.png b.jpg gross.png photo.jpg 2>.err");
      const std::vector<uint8_t> err = test::lesen(t.pfad() / ".err");
      fs::remove(t.pfad() / ".err");
      EXPECT_EQ(l.status, 1);
      EXPECT_EQ(l.ausgabe, null ? "je/a.pdf"s + '\0' + "je/b.pdf" + '\0' : "je/a.pdf\nje/b.pdf\n"s);
      EXPECT_EQ(std::string(err.begin(), err.end()),
                "je/gross.pdf: Schreiben fehlgeschlagen (Datei zu gross fuer das Limit des "
                "Datentraegers oder des Prozesses); 2 PDFs davor geschrieben\n");
      EXPECT_EQ(test::inhalt(t.pfad() / "je"), (std::vector<std::string>{"a.pdf", "b.pdf"}));
    }
}

// Per-image durability costs only the job's own files: each PDF's file is synced before any is
// published and the folder after, and nothing syncs the whole file system (which would wait for
// every other program's data on it). strace -y names each synced descriptor's file; an unnamed
// one as "<folder>/#<inode>>(deleted)", which is the published PDF's inode. Where the files'
// syncs go to the kernel together through an io_uring, strace sees the ring's calls, not the
// descriptors in them (those are the job's unnamed files, the only ones it holds open); then
// the folder's sync must come after the ring's last call.
TEST(cli_test, per_image_durability_syncs_the_jobs_own_files_and_folder_only) {
  if (test::ausfuehren("strace -V >/dev/null 2>&1").status != 0) GTEST_SKIP() << "needs strace";
  test::TempOrdner t;
  fixtures(t);
  const fs::path je = fs::canonical(t.pfad() / "je");
  const test::Lauf l = test::ausfuehren(
      // LeakSanitizer can't run under a tracer: in a sanitizer build it would fail the run.
      "cd " + test::q(t.pfad().string()) +
      " && ASAN_OPTIONS=detect_leaks=0 strace -f -y -o .strace -e " +
      "trace=fsync,fdatasync,syncfs,sync,io_uring_enter " + test::q(PAGINOR_CLI) +
      " --per-image je a.png b.jpg photo.jpg >/dev/null 2>&1");
  ASSERT_EQ(l.status, 0) << l.ausgabe;
  const std::vector<uint8_t> roh = test::lesen(t.pfad() / ".strace");
  const std::string log(roh.begin(), roh.end());
  EXPECT_EQ(log.find("syncfs("), std::string::npos) << log;
  EXPECT_EQ(log.find(" sync("), std::string::npos) << log;
  const std::size_t ring = log.rfind("io_uring_enter(");
  for (const char* pdf : {"a.pdf", "b.pdf", "photo.pdf"}) {
    struct stat st {};
    ASSERT_EQ(::stat((je / pdf).c_str(), &st), 0);
    const std::string unbenannt =
        "<" + je.string() + "/#" + std::to_string(st.st_ino) + ">(deleted)";
    if (ring == std::string::npos)
      EXPECT_NE(log.find(unbenannt), std::string::npos) << pdf << "\n" << log;
  }
  // The folder, after the files.
  const std::size_t ordner = log.rfind("<" + je.string() + ">");
  ASSERT_NE(ordner, std::string::npos) << log;
  const std::size_t dateien = log.rfind(">(deleted)");
  if (dateien != std::string::npos) EXPECT_GT(ordner, dateien) << log;
  if (ring != std::string::npos) EXPECT_GT(ordner, ring) << log;
}
// Under a small limit of open files every job still works: per-image mode takes named temporary
// files (which hold no descriptor while they wait) where unnamed ones would not fit, and the
// PDFs are the very bytes of a run without the limit. 8 descriptors are what a per-image job
// needs at the least (the three standard ones, the folder, an input file, the lock file, a named
// file and its stream's copy), 7 a collected one. The shell closes what it inherited beyond the
// standard three, so that the limit is the job's alone.
TEST(cli_test, jobs_under_a_small_limit_of_open_files_write_every_pdf_and_leave_nothing) {
  test::TempOrdner t;
  std::vector<std::string> bilder;
  for (int i = 0; i < 12; ++i) {
    const std::string name = "b" + std::to_string(i) + (i % 2 ? ".png" : ".jpg");
    const test::Raster r = test::muster(7 + i, 5 + i);
    test::schreiben(t.pfad() / name, i % 2 ? test::png_bauen(r) : test::jpeg_bauen(r));
    bilder.push_back(name);
  }
  std::string liste;
  for (const std::string& b : bilder) liste += " " + b;
  const auto lauf = [&](const std::string& grenze, const std::string& args) {
    return test::ausfuehren("cd " + test::q(t.pfad().string()) +
                            " && bash -c 'for f in $(ls /proc/$$/fd); do "
                            "[ \"$f\" -gt 2 ] && eval \"exec $f>&-\"; done; " +
                            grenze + "exec \"$0\" \"$@\"' " + test::q(PAGINOR_CLI) + " " + args +
                            liste + " 2>&1");
  };
  fs::create_directory(t.pfad() / "ohne");
  ASSERT_EQ(lauf("", "--per-image ohne").status, 0);
  ASSERT_EQ(lauf("", "-o ohne.pdf").status, 0);

  const struct Fall {
    int grenze;
    bool je_bild;
  } faelle[] = {{8, true},  {9, true},  {10, true}, {12, true}, {14, true},
                {16, true}, {24, true}, {7, false}, {10, false}};
  for (const Fall& f : faelle) {
    SCOPED_TRACE("ulimit -n " + std::to_string(f.grenze) +
                 (f.je_bild ? " per image" : " collected"));
    fs::remove_all(t.pfad() / "je");
    fs::create_directory(t.pfad() / "je");
    // Under the sanitizers UBSan tests the memory a virtual call reads through a pipe of its
    // own; without its two descriptors it reports every such object as broken.
    const int reserve = test::unter_asan ? 2 : 0;
    const std::string grenze = "ulimit -n " + std::to_string(f.grenze + reserve) + "; ";
    const test::Lauf l = lauf(grenze, f.je_bild ? "--per-image je" : "-o je/s.pdf");
    ASSERT_EQ(l.status, 0) << l.ausgabe;
    std::vector<std::string> erwartet;
    if (f.je_bild) {
      for (const std::string& b : bilder) erwartet.push_back(fs::path(b).stem().string() + ".pdf");
      std::sort(erwartet.begin(), erwartet.end());
    } else {
      erwartet = {"s.pdf"};
    }
    // Nothing else: no temporary file, no lock file.
    ASSERT_EQ(test::inhalt(t.pfad() / "je"), erwartet);
    for (const std::string& pdf : erwartet) {
      std::string bericht;
      EXPECT_TRUE(test::qpdf_ok((t.pfad() / "je" / pdf).string(), &bericht)) << pdf << bericht;
      const fs::path ohne = f.je_bild ? t.pfad() / "ohne" / pdf : t.pfad() / "ohne.pdf";
      EXPECT_EQ(test::lesen(t.pfad() / "je" / pdf), test::lesen(ohne)) << pdf;
    }
  }
}
#endif  // _WIN32
