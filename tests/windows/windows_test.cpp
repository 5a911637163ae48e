// Windows behaviour of the engine and of the development run, under Wine.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "bilder.h"
#include "paginor.h"
#include "paginor_engine.h"
#include "paginor_dateien.h"
#include "system/platform.h"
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
// exit status.
int cli(const std::vector<std::wstring>& args) {
  const fs::path exe = eigener_ordner() / "paginor-cli.exe";
  std::wstring zeile = L"\"" + exe.wstring() + L"\"";
  for (const auto& a : args) zeile += L" \"" + a + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, zeile.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                      &pi))
    return -1;
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(pi.hProcess, &status);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  return static_cast<int>(status);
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

// Publishing without replacing is MoveFileExW without MOVEFILE_REPLACE_EXISTING: of two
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

  // Replacing the collected PDF replaces it (MOVEFILE_REPLACE_EXISTING), leaving no temporary file.
  paginor::to_pdf({bild}, t / "x.pdf", true);
  EXPECT_TRUE(test::qpdf_ok(t / "x.pdf"));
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

}  // namespace
