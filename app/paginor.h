// The desktop application: start-up, the per-user folders and the window `App`.
//
// Start-up order (run() below, which is all main does):
//   1. settle_folders(): APP_DIR, then DOC_DIR, before any Qt object exists.
//   2. the QApplication with the dark theme and Qt's German translations;
//   3. the root window and App built on it;
//   4. the event loop, until the user closes the window.
#pragma once

#include <filesystem>
#include <string>

#include <QString>

class QApplication;
class QListWidget;
class QWidget;

namespace paginor {

// ---- run mode -------------------------------------------------------------------------------
// True in the installed program (the package build links run_mode_packaged.cpp), false in every
// other build, such as build/bin/paginor run in place (run_mode_development.cpp). Each executable
// links exactly one of the two files.
bool packaged_run();

// ---- per-user folders -----------------------------------------------------------------------
// Packaged run: $APPDATA/Morrowfen/<tool>, or ~/.config/Morrowfen/<tool> when APPDATA is unset
// or empty; created with its parents. Throws Fehler "<folder>: Datenordner kann nicht angelegt
// werden (<cause>)" when that fails.
// Development run: the absolute folder of the program's own executable; creates nothing.
std::filesystem::path _mf_datadir(const std::string& tool);

// Packaged run: ~/Documents/Morrowfen/<tool>, created with its parents; when that fails with an
// operating-system error, _mf_datadir(tool) instead (which may throw).
// Development run: the same as _mf_datadir.
std::filesystem::path _mf_docdir(const std::string& tool);

// Settled once by settle_folders() at start-up, before the window exists; never changed after.
inline std::filesystem::path APP_DIR;
inline std::filesystem::path DOC_DIR;

// APP_DIR = _mf_datadir("Paginor"), then DOC_DIR = _mf_docdir("Paginor"). Throws Fehler.
void settle_folders();

// ---- start-up -------------------------------------------------------------------------------
// Fusion with our dark palette and the button roles "secondary", "danger" and "success" (set as
// the dynamic property "role" on a QPushButton; "secondary" on a QLabel dims its text).
void apply_theme(QApplication& app);

// Qt's own German translations (standard buttons of dialogs and message boxes) and the German
// locale. Returns false when the translation file is missing; the program then runs in English
// buttons rather than not at all.
bool load_translations(QApplication& app);

// Says why start-up stopped: "paginor: <message>" on stderr, then the message box "Fehler" with
// `message` when a display is there (making the QApplication for it unless one exists; Qt's
// own fatal errors while doing so end the process with status 1 too). Returns 1.
int startup_failed(const std::string& message, char* program = nullptr);

// Qt's own dialogs keep their history and last folder in the user's "QtProject" settings
// (~/.config/QtProject.conf). The program keeps no settings, so Qt's go to `folder`: run() gives
// a folder in which nothing can be made (nowhere_folder), so that they are never written and no
// folder for them is left behind however the program ends. (On Windows Qt would write them to the
// registry, which this does not move; our Windows build of Qt has its file dialog keep none.)
void keep_no_settings(const QString& folder);

// main's body. Reads no command-line argument. Returns the exit status: 0 after the window is
// closed, 1 when start-up stops because the data folder can't be created (said on stderr and,
// where a display is there, in a message box), and 1 when there is no display to show the
// window on (no DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM, or a display that can't be
// reached): stderr then says so in German and English and points to paginor-cli.
int run(int argc, char** argv);

// ---- the window -----------------------------------------------------------------------------
// The window's contents and its five actions. `list` is the only store of the page list (one
// image path per row, top row = first page); `single` follows the one-PDF toggle.
// App must outlive the event loop; the widgets belong to `root`.
class App {
 public:
  explicit App(QWidget* root);
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  void add();        // "Bilder hinzufuegen": appends the chosen files
  void remove();     // "Entfernen": deletes the selected rows
  void move(int d);  // "Nach oben" (-1) / "Nach unten" (+1): moves the topmost selected row
  void make();       // "PDF erstellen": asks where, runs the engine, reports the outcome

  QWidget* root;
  QListWidget* list;
  bool single = true;
};

}  // namespace paginor
