// Windows behaviour of the engine and of the development run, under Wine.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <optional>
#include <set>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "bilder.h"
#ifdef PAGINOR_MIT_FENSTER
#include "paginor.h"
#endif
#include "paginor_engine.h"
#include "paginor_dateien.h"
#include "auftrag/namen.h"
#include "system/platform.h"
#include "system/windows_pfad.h"
#include "werkzeug.h"

namespace {

namespace fs = std::filesystem;
using paginor::pfad;
using paginor::text;

// This test program's folder, asked of Windows directly.
fs::path eigener_ordner() {
  wchar_t b[32768];
  const DWORD n = GetModuleFileNameW(nullptr, b, 32768);
  return fs::path(std::wstring(b, n)).parent_path();
}

std::string png(const test::TempOrdner& t, const std::string& name) {
  const std::string p = t / name;
  test::schreiben(pfad(p), test::png_bauen(test::muster(16, 12)));
  return p;
}

// Runs paginor-cli.exe (a Windows process, started with its UTF-16 command line) and returns its
// exit status; what it writes to stderr goes to `fehler` when given.
int cli(const std::vector<std::wstring>& args, const fs::path& fehler = {}) {
  const fs::path exe = eigener_ordner() / "paginor-cli.exe";
  std::wstring zeile = L"\"" + exe.wstring() + L"\"";
  for (const auto& a : args) zeile += L" \"" + a + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  HANDLE aus = INVALID_HANDLE_VALUE;
  if (!fehler.empty()) {
    SECURITY_ATTRIBUTES erben{sizeof erben, nullptr, TRUE};
    aus = CreateFileW(fehler.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &erben, CREATE_ALWAYS, 0,
                      nullptr);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    si.hStdError = aus;
  }
  PROCESS_INFORMATION pi{};
  const BOOL gestartet = CreateProcessW(nullptr, zeile.data(), nullptr, nullptr,
                                        aus != INVALID_HANDLE_VALUE, 0, nullptr, nullptr, &si, &pi);
  if (aus != INVALID_HANDLE_VALUE) CloseHandle(aus);
  if (!gestartet) return -1;
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(pi.hProcess, &status);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  return static_cast<int>(status);
}

// A second Windows process that holds a file as another program or another job would: this
// test program again, running only DISABLED_Helfer.Halten (below), told what to do in its
// environment. It has done it when the file `bereit` appears; it then waits to be ended.
class Helfer {
 public:
  Helfer(const std::wstring& was, const fs::path& pfad, const fs::path& bereit) {
    SetEnvironmentVariableW(L"PAGINOR_HELFER", was.c_str());
    SetEnvironmentVariableW(L"PAGINOR_HELFER_PFAD", pfad.c_str());
    SetEnvironmentVariableW(L"PAGINOR_HELFER_BEREIT", bereit.c_str());
    std::wstring zeile =
        L"\"" + (eigener_ordner() / "windows_test.exe").wstring() +
        L"\" --gtest_also_run_disabled_tests --gtest_filter=DISABLED_Helfer.Halten";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    gestartet_ = CreateProcessW(nullptr, zeile.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                &si, &pi_) != 0;
    SetEnvironmentVariableW(L"PAGINOR_HELFER", nullptr);
    const auto bis = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (gestartet_ && !fs::exists(bereit) && std::chrono::steady_clock::now() < bis) Sleep(20);
    bereit_ = fs::exists(bereit);
  }
  ~Helfer() { beenden(); }
  bool bereit() const { return bereit_; }
  // Ends it the hard way, as "End task" or a crash would: no code of it runs any more.
  void beenden() {
    if (!gestartet_) return;
    TerminateProcess(pi_.hProcess, 1);
    WaitForSingleObject(pi_.hProcess, INFINITE);
    CloseHandle(pi_.hProcess);
    CloseHandle(pi_.hThread);
    gestartet_ = false;
  }

 private:
  PROCESS_INFORMATION pi_{};
  bool gestartet_ = false;
  bool bereit_ = false;
};

std::wstring umgebung(const wchar_t* name) {
  wchar_t b[32768];
  const DWORD n = GetEnvironmentVariableW(name, b, 32768);
  return std::wstring(b, n < 32768 ? n : 0);
}

// The helper's body. "sperren": opens the file with no sharing at all, as a viewer showing it
// may; "teilen": opens it sharing reading, writing and deleting, as many viewers do; "unbenannt"
// and "benannt": creates a temporary file in the folder as a job does (the
// delete-pending one, or the named one).
TEST(DISABLED_Helfer, Halten) {
  const std::wstring was = umgebung(L"PAGINOR_HELFER");
  const fs::path p = umgebung(L"PAGINOR_HELFER_PFAD");
  if (was == L"sperren" || was == L"teilen") {
    const DWORD teilen =
        was == L"teilen" ? FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE : 0;
    HANDLE h = CreateFileW(p.c_str(), GENERIC_READ | (teilen ? 0 : GENERIC_WRITE), teilen, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
  } else {
    paginor::Ordner o;
    ASSERT_EQ(paginor::ordner_oeffnen(p, o), 0);
    paginor::Zwischen z;
    ASSERT_EQ(paginor::zwischen_anlegen(o, was == L"unbenannt", z), 0);
    std::FILE* f = paginor::zwischen_strom(z);
    ASSERT_NE(f, nullptr);
    std::fputs("%PDF-1.7 halb geschrieben", f);
    std::fclose(f);
  }
  test::schreiben(fs::path(umgebung(L"PAGINOR_HELFER_BEREIT")), std::string("ja"));
  Sleep(120000);
}

// The entries of `ordner` whose names start as the engine's temporary files do.
// (Asked of Windows directly: the C runtime's directory listing stops at 260 characters.)
std::vector<std::string> zwischenreste(const fs::path& ordner) {
  std::vector<std::string> reste;
  WIN32_FIND_DATAW d;
  HANDLE s = FindFirstFileW((paginor::langer_pfad(ordner) + L"\\.paginor-*").c_str(), &d);
  if (s == INVALID_HANDLE_VALUE) return reste;
  do reste.push_back(text(d.cFileName));
  while (FindNextFileW(s, &d));
  FindClose(s);
  return reste;
}

TEST(WindowsPfade, LaufwerkBuchstabenUndRueckstriche) {
  test::TempOrdner t;
  const std::string bild = png(t, "bild.png");
  ASSERT_TRUE(bild.size() > 2 && bild[1] == ':' && bild[2] == '\\') << bild;

  // The same file named with forward slashes, with ".." and "." parts, and with its drive
  // letter in the other case.
  std::string vorwaerts = bild;
  for (char& c : vorwaerts)
    if (c == '\\') c = '/';
  std::string umweg = t / "sub";
  fs::create_directory(pfad(umweg));
  umweg += "\\..\\.\\bild.png";
  std::string klein = bild;
  klein[0] = static_cast<char>(klein[0] ^ 0x20);

  const std::string pdf = t / "sammel.pdf";
  EXPECT_EQ(paginor::to_pdf({bild, vorwaerts, umweg, klein}, pdf, true),
            std::vector<std::string>{pdf});
  EXPECT_TRUE(test::qpdf_ok(pdf));
  EXPECT_EQ(test::pdfinfo(pdf).seiten, 4);

  // Per-image into a folder given with a trailing backslash.
  const std::string ordner = t / "je";
  fs::create_directory(pfad(ordner));
  const auto namen = paginor::to_pdf({bild}, ordner + "\\", false);
  ASSERT_EQ(namen.size(), 1u);
  EXPECT_TRUE(fs::exists(pfad(ordner) / "bild.pdf")) << namen[0];
}

TEST(WindowsPfade, Umlaute) {
  test::TempOrdner t;
  const std::string ordner = t / "Ordner \xC3\xA4\xC3\xB6\xC3\xBC \xC3\x9F";  // äöü ß
  fs::create_directory(pfad(ordner));
  const std::string bild = ordner +
                           "\\B\xC3\xBC"
                           "cher \xC3\x9C"
                           "bersicht.png";  // Bücher Übersicht
  test::schreiben(pfad(bild), test::png_bauen(test::muster(16, 12)));

  const std::string pdf = ordner + "\\Ergebnis \xE2\x82\xAC.pdf";  // the euro sign: not in Latin-1
  paginor::to_pdf({bild}, pdf, true);
  EXPECT_TRUE(test::qpdf_ok(pdf));

  const auto namen = paginor::to_pdf({bild}, ordner, false);
  ASSERT_EQ(namen.size(), 1u);
  EXPECT_EQ(namen[0], ordner +
                          "\\B\xC3\xBC"
                          "cher \xC3\x9C"
                          "bersicht.pdf");
  EXPECT_TRUE(fs::exists(pfad(namen[0])));

  // The command-line program gets its arguments as UTF-16 and passes them on intact.
  const fs::path cli_pdf = pfad(ordner) / L"Befehlszeile \u00e4\u20ac.pdf";
  EXPECT_EQ(cli({cli_pdf.wstring(), pfad(bild).wstring()}), 0);
  EXPECT_TRUE(test::qpdf_ok(text(cli_pdf)));
  EXPECT_EQ(
      cli({(pfad(ordner) / L"x.pdf").wstring(), (pfad(ordner) / L"fehlt \u00fc.png").wstring()}),
      1);
}

// A named temporary file is created exclusively, and publishing it without replacing leaves a
// file that appeared at the name as it was.
TEST(WindowsVeroeffentlichen, ZwischendateiErsetztNichts) {
  test::TempOrdner t;
  paginor::Ordner o;
  ASSERT_EQ(paginor::ordner_oeffnen(t.pfad(), o), 0);
  paginor::Zwischen z;
  ASSERT_EQ(paginor::zwischen_anlegen(o, true, z), 0);
  ASSERT_NE(z.name[0], 0) << "Windows has no unnamed files";
  std::FILE* f = paginor::zwischen_strom(z);
  ASSERT_NE(f, nullptr);
  EXPECT_GE(std::fputs("neu\n", f), 0);
  std::fclose(f);

  const fs::path ziel = t.pfad() / L"vorhanden \u00e4.pdf";
  test::schreiben(ziel, std::string("bleibt"));
  EXPECT_EQ(paginor::zwischen_veroeffentlichen(o, z, ziel, false), EEXIST);
  const std::vector<uint8_t> alt = test::lesen(ziel);
  EXPECT_EQ(std::string(alt.begin(), alt.end()), "bleibt");

  const fs::path frei = t.pfad() / L"frei \u00e4.pdf";
  EXPECT_EQ(paginor::zwischen_veroeffentlichen(o, z, frei, false), 0);
  EXPECT_EQ(test::lesen(frei).size(), 4u);  // binary: no CR added
  std::size_t dateien = 0;
  for (const auto& e : fs::directory_iterator(t.pfad())) dateien += e.is_regular_file();
  EXPECT_EQ(dateien, 2u);  // nothing temporary left
  paginor::ordner_schliessen(o);
}

// Publishing without replacing is a rename through the handle that refuses to replace: of two
// temporary files published at the same name at the same moment exactly one wins, and the
// other is left where it was.
TEST(WindowsVeroeffentlichen, OhneErsetzenImWettlauf) {
  test::TempOrdner t;
  paginor::Ordner o;
  ASSERT_EQ(paginor::ordner_oeffnen(t.pfad(), o), 0);
  auto anlegen = [&](paginor::Zwischen& z, const char* inhalt) {
    ASSERT_EQ(paginor::zwischen_anlegen(o, true, z), 0);
    std::FILE* f = paginor::zwischen_strom(z);
    ASSERT_NE(f, nullptr);
    EXPECT_GE(std::fputs(inhalt, f), 0);
    std::fclose(f);
  };
  for (int runde = 0; runde < 50; ++runde) {
    const fs::path ziel = t.pfad() / ("ziel" + std::to_string(runde) + ".pdf");
    paginor::Zwischen a, b;
    anlegen(a, "A");
    anlegen(b, "B");
    std::atomic<int> bereit{0};
    int ea = -1, eb = -1;
    auto rennen = [&](paginor::Zwischen& z, int& e) {
      ++bereit;
      while (bereit < 2) {
      }
      e = paginor::zwischen_veroeffentlichen(o, z, ziel, false);
    };
    std::thread ta(rennen, std::ref(a), std::ref(ea)), tb(rennen, std::ref(b), std::ref(eb));
    ta.join();
    tb.join();
    ASSERT_TRUE((ea == 0 && eb == EEXIST) || (ea == EEXIST && eb == 0)) << ea << " " << eb;
    const std::vector<uint8_t> inhalt = test::lesen(ziel);
    EXPECT_EQ(std::string(inhalt.begin(), inhalt.end()), ea == 0 ? "A" : "B");
    paginor::Zwischen& verloren = ea == 0 ? b : a;
    EXPECT_TRUE(fs::exists(t.pfad() / verloren.name));
    paginor::zwischen_entfernen(o, verloren);
  }
  paginor::ordner_schliessen(o);
}

TEST(WindowsVeroeffentlichen, ErsetztNieEineVorhandeneDatei) {
  test::TempOrdner t;
  const std::string bild = png(t, "x.png");
  test::schreiben(t.pfad() / "x.pdf", std::string("fremd"));
  const auto namen = paginor::to_pdf({bild}, text(t.pfad()), false);
  ASSERT_EQ(namen.size(), 1u);
  EXPECT_EQ(namen[0], t / "x_2.pdf");
  const std::vector<uint8_t> fremd = test::lesen(t.pfad() / "x.pdf");
  EXPECT_EQ(std::string(fremd.begin(), fremd.end()), "fremd");

  // Replacing the collected PDF replaces it, leaving no temporary file. What is published is no
  // longer hidden as its temporary file was.
  paginor::to_pdf({bild}, t / "x.pdf", true);
  EXPECT_TRUE(test::qpdf_ok(t / "x.pdf"));
  for (const std::string& p : {t / "x.pdf", t / "x_2.pdf"})
    EXPECT_FALSE(GetFileAttributesW(pfad(p).c_str()) & FILE_ATTRIBUTE_HIDDEN) << p;
  for (const auto& e : fs::directory_iterator(t.pfad()))
    EXPECT_EQ(e.path().extension() == ".tmp", false) << e.path().string();
}

// Windows' error codes get the words of their errno: a file another program holds open without
// sharing it, or has locked, is in use ("belegt"), not a missing permission.
TEST(WindowsFehler, SystemcodesHabenDieWorteIhresErrno) {
  const struct {
    DWORD code;
    int e;
  } faelle[] = {
      {ERROR_SHARING_VIOLATION, EBUSY}, {ERROR_LOCK_VIOLATION, EBUSY},
      {ERROR_ACCESS_DENIED, EACCES},    {ERROR_FILE_NOT_FOUND, ENOENT},
      {ERROR_PATH_NOT_FOUND, ENOENT},   {ERROR_ALREADY_EXISTS, EEXIST},
      {ERROR_DISK_FULL, ENOSPC},        {ERROR_WRITE_PROTECT, EROFS},
      {ERROR_NOT_SAME_DEVICE, EXDEV},   {ERROR_FILENAME_EXCED_RANGE, ENAMETOOLONG},
      {ERROR_INVALID_FUNCTION, 0},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.code);
    EXPECT_EQ(paginor::errno_von_systemfehler(static_cast<int>(f.code)), f.e);
  }
}

// A temporary file is hidden while it exists, and the system removes it when the process that
// writes it is ended in any way: a delete-pending file at once; a named one (where the file
// system refuses the mark) by the next job's clean-up, which keeps it as long as its job lives.
TEST(WindowsZwischendatei, NichtsBleibtWennDerProzessEndet) {
  for (const bool unbenannt : {true, false}) {
    SCOPED_TRACE(unbenannt ? "delete-pending" : "named");
    test::TempOrdner t;
    const fs::path ordner = t.pfad() / "ziel";
    fs::create_directory(ordner);
    Helfer h(unbenannt ? L"unbenannt" : L"benannt", ordner, t.pfad() / "bereit");
    ASSERT_TRUE(h.bereit());
    const std::vector<std::string> waehrend = zwischenreste(ordner);
    ASSERT_EQ(waehrend.size(), 1u);
    const DWORD a = GetFileAttributesW((ordner / waehrend[0]).c_str());
    EXPECT_TRUE(a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_HIDDEN)) << a;

    // A live job's file is not the clean-up's.
    paginor::Ordner o;
    ASSERT_EQ(paginor::ordner_oeffnen(ordner, o), 0);
    paginor::verwaiste_entfernen(o);
    EXPECT_EQ(zwischenreste(ordner), waehrend);

    h.beenden();
    if (!unbenannt) {
      EXPECT_EQ(zwischenreste(ordner), waehrend) << "nothing removes a named file but the clean-up";
      paginor::verwaiste_entfernen(o);
    }
    EXPECT_TRUE(zwischenreste(ordner).empty());
    paginor::ordner_schliessen(o);
  }
}

// A job's folder is told by its identity, not its name: renamed, or renamed and replaced by a
// new folder of the same name, its path no longer leads to it, and the job publishes nothing
// there (the engine checks before each PDF).
TEST(WindowsOrdner, UmbenanntOderErsetztIstNichtMehrAmPlatz) {
  test::TempOrdner t;
  const fs::path aus = t.pfad() / "aus", anders = t.pfad() / "anders";
  for (const bool ersetzt : {false, true}) {
    SCOPED_TRACE(ersetzt ? "renamed and replaced" : "renamed");
    fs::remove_all(aus);
    fs::remove_all(anders);
    fs::create_directory(aus);
    paginor::Ordner o;
    ASSERT_EQ(paginor::ordner_oeffnen(aus, o), 0);
    EXPECT_TRUE(paginor::ordner_am_platz(o));
    fs::rename(aus, anders);
    if (ersetzt) fs::create_directory(aus);
    EXPECT_FALSE(paginor::ordner_am_platz(o));
    paginor::ordner_schliessen(o);
  }
}

// The clean-up touches only regular files of the engine's own pattern that no job holds.
TEST(WindowsZwischendatei, AufraeumenNimmtNurVerwaisteDesEigenenMusters) {
  test::TempOrdner t;
  const std::vector<std::string> bleiben = {".paginor-1234567.tmp",  ".paginor-123456789.tmp",
                                            ".paginor-1234567g.tmp", ".paginor-12345678.tmp.pdf",
                                            "paginor-12345678.tmp",  "x.pdf"};
  for (const auto& n : bleiben) test::schreiben(t.pfad() / n, std::string("fremd"));
  fs::create_directory(t.pfad() / ".paginor-abcdef01.tmp");
  test::schreiben(t.pfad() / ".paginor-0badf00d.tmp", std::string("verwaist"));
  paginor::Ordner o;
  ASSERT_EQ(paginor::ordner_oeffnen(t.pfad(), o), 0);
  paginor::verwaiste_entfernen(o);
  for (const auto& n : bleiben) EXPECT_TRUE(fs::exists(t.pfad() / n)) << n;
  EXPECT_TRUE(fs::is_directory(t.pfad() / ".paginor-abcdef01.tmp"));
  EXPECT_FALSE(fs::exists(t.pfad() / ".paginor-0badf00d.tmp"));
  paginor::ordner_schliessen(o);
}

// A failure names its cause as the user can act on it: a destination or an image open in
// another program is in use, a read-only destination is write-protected, a name longer than the
// file system takes is too long, a device name is no file. The destination is kept as it was,
// and nothing temporary is left.
TEST(WindowsFehler, UrsacheNenntWasGeschah) {
  test::TempOrdner t;
  const std::string bild = png(t, "bild.png");
  const std::string alt = "%PDF-1.4 alt";
  enum Vorher { nichts, offen, offen_geteilt, nur_lesen, bild_offen };
  struct Fall {
    const char* name;
    std::string ziel;
    Vorher vorher;
    const char* erwartet;
  };
  const Fall faelle[] = {
      {"open in another program", t / "offen.pdf", offen, "Datei oder Geraet ist belegt"},
      {"open in another program that shares everything", t / "geteilt.pdf", offen_geteilt,
       "Datei oder Geraet ist belegt"},
      {"read-only", t / "nur_lesen.pdf", nur_lesen, "schreibgeschuetzt"},
      {"name too long", t / (std::string(300, 'n') + ".pdf"), nichts, "Name zu lang"},
      {"image open in another program", t / "neu.pdf", bild_offen, "Datei oder Geraet ist belegt"},
      {"device name", t / "CON.pdf", nichts, "ist der Name eines Geraets"},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.name);
    std::optional<Helfer> h;
    const bool ziel_da = f.vorher == offen || f.vorher == offen_geteilt || f.vorher == nur_lesen;
    if (ziel_da) test::schreiben(pfad(f.ziel), alt);
    if (f.vorher == nur_lesen) SetFileAttributesW(pfad(f.ziel).c_str(), FILE_ATTRIBUTE_READONLY);
    if (f.vorher == offen || f.vorher == offen_geteilt || f.vorher == bild_offen) {
      h.emplace(f.vorher == offen_geteilt ? L"teilen" : L"sperren",
                pfad(f.vorher == bild_offen ? bild : f.ziel), t.pfad() / "bereit");
      ASSERT_TRUE(h->bereit());
    }
    std::string meldung;
    try {
      paginor::to_pdf({bild}, f.ziel, true);
    } catch (const paginor::Fehler& e) {
      meldung = e.what();
    }
    const std::string genannt = f.vorher == bild_offen ? bild : f.ziel;
    EXPECT_NE(meldung.find(genannt + ": "), std::string::npos) << meldung;
    EXPECT_NE(meldung.find(f.erwartet), std::string::npos) << meldung;
    h.reset();
    if (ziel_da) {
      const std::vector<uint8_t> jetzt = test::lesen(pfad(f.ziel));
      EXPECT_EQ(std::string(jetzt.begin(), jetzt.end()), alt);
      SetFileAttributesW(pfad(f.ziel).c_str(), FILE_ATTRIBUTE_NORMAL);
    }
    EXPECT_TRUE(zwischenreste(t.pfad()).empty());
    fs::remove(t.pfad() / "bereit");
  }
}

// The command line looks at an existing destination before it lets the engine replace it: one
// that another program holds open, sharing it or not, is refused as in use (a failure, status 1,
// not a wrong call), and kept.
TEST(WindowsFehler, BefehlszeileNenntBelegtesZiel) {
  for (const wchar_t* wie : {L"sperren", L"teilen"}) {
    SCOPED_TRACE(text(fs::path(wie)));
    test::TempOrdner t;
    const std::string bild = png(t, "bild.png");
    const std::string ziel = t / "offen.pdf";
    test::schreiben(pfad(ziel), std::string("%PDF-1.4 alt"));
    Helfer h(wie, pfad(ziel), t.pfad() / "bereit");
    ASSERT_TRUE(h.bereit());
    const fs::path fehler = t.pfad() / "fehler.txt";
    EXPECT_EQ(cli({L"-o", pfad(ziel).wstring(), pfad(bild).wstring()}, fehler), 1);
    h.beenden();
    const std::vector<uint8_t> m = test::lesen(fehler);
    const std::string meldung(m.begin(), m.end());
    EXPECT_NE(meldung.find(ziel + ": "), std::string::npos) << meldung;
    EXPECT_NE(meldung.find("Datei oder Geraet ist belegt"), std::string::npos) << meldung;
    EXPECT_EQ(meldung.find("Aufruf:"), std::string::npos) << meldung;
    const std::vector<uint8_t> jetzt = test::lesen(pfad(ziel));
    EXPECT_EQ(std::string(jetzt.begin(), jetzt.end()), "%PDF-1.4 alt");
  }
}

// An image's stem becomes one file name inside the chosen folder, never a path: what Win32
// refuses in a name (a drive's colon, separators, wildcards) becomes "_", and a name that would
// still leave the folder is refused rather than written elsewhere.
TEST(WindowsNamen, EinStammWirdEinDateinameImZielordner) {
  const struct {
    const char *stamm, *name;
  } faelle[] = {{"C:name", "C_name"},
                {"a\\b", "a_b"},
                {"a/b", "a_b"},
                {"x|y?z*", "x_y_z_"},
                {"\"q\" <1>", "_q_ _1_"},
                {"Foto 1", "Foto 1"},
                {"\xc3\xa4rger", "\xc3\xa4rger"}};
  for (const auto& f : faelle) EXPECT_EQ(paginor::als_dateiname(f.stamm), f.name) << f.stamm;

  test::TempOrdner t;
  const std::string aus = t / "aus";
  fs::create_directory(pfad(aus));
  std::set<std::string> belegt;
  EXPECT_EQ(paginor::_freier_name(aus, paginor::als_dateiname("C:name"), belegt),
            aus + "\\C_name.pdf");
  for (const char* stamm : {"C:name", "D:\\x", "\\\\server\\x"}) {
    SCOPED_TRACE(stamm);
    std::string meldung;
    try {
      paginor::_freier_name(aus, stamm, belegt);
    } catch (const paginor::Fehler& e) {
      meldung = e.what();
    }
    EXPECT_NE(meldung.find("kein Dateiname im Zielordner"), std::string::npos) << meldung;
  }
}

// Windows reads NUL, CON, PRN, AUX, COM1-9, LPT1-9, CONIN$ and CONOUT$ as devices, also with an
// extension and with spaces before it: no file can be made under such a name, so the free-name rule
// takes the next one. Images of such names exist only through the \\?\ form.
TEST(WindowsNamen, GeraetenamenSindBelegt) {
  const struct {
    const char* name;
    bool geraet;
  } namen[] = {
      {"nul.pdf", true},     {"NUL", true},        {"Con.pdf", true},      {"prn.tar.pdf", true},
      {"aux .pdf", true},    {"COM1.pdf", true},   {"lpt9.pdf", true},     {"nul ", true},
      {"nul..pdf", true},    {"nul_2.pdf", false}, {"null.pdf", false},    {"COM0.pdf", false},
      {"COM10.pdf", false},  {"LPT.pdf", false},   {"a.nul", false},       {" nul.pdf", false},
      {"connie.pdf", false}, {"x.pdf", false},     {"CONIN$", true},       {"conout$.pdf", true},
      {"CONIN$ .pdf", true}, {"CONIN.pdf", false}, {"CONOUT$x.pdf", false}};
  for (const auto& n : namen) EXPECT_EQ(paginor::geraetename(n.name), n.geraet) << n.name;

  // The free-name rule for each of them. Where the device is the part before a dot of the stem,
  // the number goes there: no name with it after the dot would ever be free.
  test::TempOrdner t;
  const std::string aus = t / "aus";
  fs::create_directory(pfad(aus));
  const struct {
    const char *stamm, *name;
  } regel[] = {{"nul", "nul_2.pdf"},   {"CON", "CON_2.pdf"},       {"prn", "prn_2.pdf"},
               {"LPT1", "LPT1_2.pdf"}, {"COM1", "COM1_2.pdf"},     {"aux", "aux_2.pdf"},
               {"nul ", "nul _2.pdf"}, {"Aux.x", "Aux_2.x.pdf"},   {"con .a.b", "con _2.a.b.pdf"},
               {"x.nul", "x.nul.pdf"}, {"CONIN$", "CONIN$_2.pdf"}, {"conout$", "conout$_2.pdf"}};
  for (const auto& r : regel) {
    std::set<std::string> belegt;
    EXPECT_EQ(paginor::_freier_name(aus, r.stamm, belegt), aus + "\\" + r.name);
  }

  // End to end, with images whose names Wine lets through in the \\?\ form (it reads the
  // others as its devices even so).
  const std::wstring quellen = L"\\\\?\\" + pfad(t / "quellen").wstring();
  ASSERT_TRUE(CreateDirectoryW(quellen.c_str(), nullptr));
  const std::vector<std::string> staemme = {"nul", "nul "};
  std::vector<std::string> bilder;
  for (const auto& s : staemme) {
    const std::wstring lang = quellen + L"\\" + pfad(s + ".png").wstring();
    const std::vector<uint8_t> png = test::png_bauen(test::muster(16, 12));
    HANDLE h = CreateFileW(lang.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << s;
    DWORD n = 0;
    WriteFile(h, png.data(), static_cast<DWORD>(png.size()), &n, nullptr);
    CloseHandle(h);
    bilder.push_back(text(fs::path(lang)));
  }
  std::vector<std::string> ergebnis;
  try {
    ergebnis = paginor::to_pdf(bilder, aus, false);
  } catch (const paginor::Fehler& e) {
    ADD_FAILURE() << e.what();
  }
  for (const auto& b : bilder) DeleteFileW(pfad(b).c_str());
  RemoveDirectoryW(quellen.c_str());
  ASSERT_EQ(ergebnis.size(), staemme.size());
  for (std::size_t i = 0; i < staemme.size(); ++i) {
    EXPECT_EQ(ergebnis[i], aus + "\\" + staemme[i] + "_2.pdf");
    EXPECT_TRUE(test::qpdf_ok(ergebnis[i])) << ergebnis[i];
  }
}

// Win32 takes paths of some 32,000 characters in the \\?\ form only (without the long-path
// setting of Windows 10): the engine makes that form of every path it hands to the system.
TEST(WindowsPfade, LangeFormDerPfade) {
  wchar_t cwd[32768];
  GetCurrentDirectoryW(32768, cwd);
  const std::wstring hier = cwd;
  const std::wstring lang =
      L"C:\\" + std::wstring(150, L'a') + L"\\" + std::wstring(150, L'b') + L"\\c.pdf";
  const struct {
    std::wstring pfad, form;
  } faelle[] = {
      {L"C:\\Bilder\\x.pdf", L"\\\\?\\C:\\Bilder\\x.pdf"},
      {L"C:/Bilder/./sub/../x.pdf", L"\\\\?\\C:\\Bilder\\x.pdf"},
      {L"\\\\server\\freigabe\\x.pdf", L"\\\\?\\UNC\\server\\freigabe\\x.pdf"},
      {L"\\\\?\\C:\\schon\\lang.pdf", L"\\\\?\\C:\\schon\\lang.pdf"},
      {L"\\\\.\\pipe\\p", L"\\\\.\\pipe\\p"},
      {lang, L"\\\\?\\" + lang},
      {L"x.pdf", L"\\\\?\\" + hier + (hier.back() == L'\\' ? L"" : L"\\") + L"x.pdf"},
      {L"", L""},
  };
  for (const auto& f : faelle) EXPECT_EQ(paginor::langer_pfad(f.pfad), f.form) << text(f.pfad);
}

// A folder path of more than 300 characters, both modes, images inside it too.
TEST(WindowsPfade, OrdnerUeber300Zeichen) {
  test::TempOrdner t;
  fs::path tief = t.pfad();
  while (tief.native().size() <= 300) {
    tief /= std::wstring(60, L'o');
    ASSERT_TRUE(CreateDirectoryW(paginor::langer_pfad(tief).c_str(), nullptr)) << GetLastError();
  }
  const std::string ordner = text(tief);
  ASSERT_GT(ordner.size(), 300u);
  const std::string bild = ordner + "\\bild.png";
  test::schreiben(fs::path(paginor::langer_pfad(pfad(bild))),
                  test::png_bauen(test::muster(16, 12)));

  const std::string sammel = ordner + "\\sammel.pdf";
  EXPECT_EQ(paginor::to_pdf({bild, bild}, sammel, true), std::vector<std::string>{sammel});
  EXPECT_EQ(test::pdfinfo(sammel).seiten, 2);
  EXPECT_EQ(paginor::to_pdf({bild}, ordner, false),
            std::vector<std::string>{ordner + "\\bild.pdf"});
  EXPECT_TRUE(test::qpdf_ok(ordner + "\\bild.pdf"));
  EXPECT_TRUE(zwischenreste(tief).empty());
}

// The name rule on a file system that ignores letter case: Foto.pdf exists once Foto.png is
// published, so foto.jpg must not take "foto.pdf".
TEST(WindowsNamen, GrossKleinschreibungZaehltNicht) {
  test::TempOrdner t;
  const std::string a = png(t, "Foto.png");
  const std::string b = t / "foto.jpg";
  test::schreiben(pfad(b), test::jpeg_bauen(test::muster(16, 12)));
  const std::string aus = t / "aus";
  fs::create_directory(pfad(aus));
  const auto namen = paginor::to_pdf({a, b}, aus, false);
  ASSERT_EQ(namen.size(), 2u);
  EXPECT_EQ(namen[0], aus + "\\Foto.pdf");
  EXPECT_EQ(namen[1], aus + "\\foto_2.pdf");
  EXPECT_TRUE(test::qpdf_ok(namen[1]));
}

#ifdef PAGINOR_MIT_FENSTER
// A development run keeps everything beside its own executable and creates nothing.
TEST(WindowsOrdner, EntwicklungslaufNimmtDenEigenenOrdner) {
  const fs::path eigen = eigener_ordner();
  ASSERT_TRUE(eigen.is_absolute());
  ASSERT_TRUE(fs::exists(eigen / "windows_test.exe")) << eigen.string();
  test::TempOrdner t;
  _wputenv_s(L"APPDATA", t.pfad().c_str());
  EXPECT_EQ(paginor::_mf_datadir("Paginor"), eigen);
  EXPECT_EQ(paginor::_mf_docdir("Paginor"), eigen);
  EXPECT_TRUE(fs::is_empty(t.pfad()));
}
#endif

}  // namespace
