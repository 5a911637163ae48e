// The installed program's per-user folders on Windows, under Wine: APPDATA read as UTF-16, the
// Documents folder in the user's profile, and the fallback to the data folder.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "paginor.h"
#include "paginor_engine.h"
#include "werkzeug.h"

namespace {

namespace fs = std::filesystem;

struct Umgebung {
  explicit Umgebung(const wchar_t* name) : name(name) {
    if (const wchar_t* v = _wgetenv(name)) alt = v, gesetzt = true;
  }
  ~Umgebung() { _wputenv_s(name, gesetzt ? alt.c_str() : L""); }
  void operator=(const fs::path& p) { _wputenv_s(name, p.c_str()); }
  const wchar_t* name;
  std::wstring alt;
  bool gesetzt = false;
};

TEST(WindowsOrdnerPaket, DatenUnterAppdataDokumenteImProfil) {
  test::TempOrdner t;
  const fs::path appdata = t.pfad() / L"Roaming J\u00fcrgen";
  const fs::path profil = t.pfad() / L"Profil \u00d8ystein";
  fs::create_directories(appdata);
  fs::create_directories(profil);
  Umgebung a(L"APPDATA"), u(L"USERPROFILE");
  a = appdata;
  u = profil;

  EXPECT_EQ(paginor::_mf_datadir("Paginor"), appdata / "Morrowfen" / "Paginor");
  EXPECT_TRUE(fs::is_directory(appdata / "Morrowfen" / "Paginor"));
  EXPECT_EQ(paginor::_mf_docdir("Paginor"), profil / "Documents" / "Morrowfen" / "Paginor");
  EXPECT_TRUE(fs::is_directory(profil / "Documents" / "Morrowfen" / "Paginor"));

  // A second start finds both and changes nothing.
  paginor::settle_folders();
  EXPECT_EQ(paginor::APP_DIR, appdata / "Morrowfen" / "Paginor");
  EXPECT_EQ(paginor::DOC_DIR, profil / "Documents" / "Morrowfen" / "Paginor");
}

TEST(WindowsOrdnerPaket, DokumenteNichtMoeglichGibtDenDatenordner) {
  test::TempOrdner t;
  const fs::path appdata = t.pfad() / "AppData";
  fs::create_directories(appdata);
  // A file where the profile's Documents folder would be: it cannot be created.
  const fs::path profil = t.pfad() / "Profil";
  fs::create_directories(profil);
  test::schreiben(profil / "Documents", std::string("keine Ordner"));
  Umgebung a(L"APPDATA"), u(L"USERPROFILE");
  a = appdata;
  u = profil;
  EXPECT_EQ(paginor::_mf_docdir("Paginor"), appdata / "Morrowfen" / "Paginor");
}

TEST(WindowsOrdnerPaket, DatenordnerNichtMoeglichIstEinFehler) {
  test::TempOrdner t;
  test::schreiben(t.pfad() / "Morrowfen", std::string("eine Datei"));
  Umgebung a(L"APPDATA");
  a = t.pfad();
  try {
    paginor::_mf_datadir("Paginor");
    FAIL() << "kein Fehler";
  } catch (const paginor::Fehler& e) {
    EXPECT_NE(std::string(e.what()).find("Datenordner kann nicht angelegt werden"),
              std::string::npos)
        << e.what();
  }
}

}  // namespace
