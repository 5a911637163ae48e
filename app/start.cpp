// main's body: the folders first, then a check for a display, Qt, the window and the event loop.
#include <QApplication>
#include <QIcon>
#include <QMessageBox>
#include <QSettings>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "paginor.h"
#include "paginor_dateien.h"
#include "paginor_engine.h"
#include "platform.h"

namespace paginor {

namespace {

void show_startup_failure(const std::string& message) {
  QMessageBox box(QMessageBox::Critical, "Fehler", QString::fromStdString(message),
                  QMessageBox::Ok);
  box.exec();
}

// Qt ends the process with abort() when its platform can't be started (no display). In the
// failure path we have said what went wrong on stderr already; end with our status instead.
void fatal_to_exit(QtMsgType type, const QMessageLogContext&, const QString& msg) {
  std::fprintf(stderr, "%s\n", msg.toLocal8Bit().constData());
  if (type == QtFatalMsg) std::_Exit(1);
}

// Says on stderr, in German and English, that the window needs a graphical session, and how to
// convert without one: with paginor-cli, named by its full path when it sits beside this
// program (build/bin/ in a development build).
void say_no_display() {
  std::error_code ec;
  const std::filesystem::path beside = own_executable().parent_path() / "paginor-cli";
  const std::string cli = !beside.parent_path().empty() && std::filesystem::exists(beside, ec)
                              ? text(beside)
                              : "paginor-cli";
  std::fprintf(stderr,
               "paginor: Das Fenster braucht eine grafische Sitzung (X11 oder Wayland); ohne sie "
               "wandelt die Befehlszeile um: %s -o AUSGABE.pdf BILD...\n"
               "paginor: the window needs a graphical session (X11 or Wayland); without one, use "
               "the command line: %s -o OUT.pdf IMAGE...\n",
               cli.c_str(), cli.c_str());
}

// While the QApplication is made: a display that is named but can't be reached ends Qt with
// abort(); say what it needs instead and end with status 1.
void fatal_to_no_display(QtMsgType type, const QMessageLogContext&, const QString& msg) {
  std::fprintf(stderr, "%s\n", msg.toLocal8Bit().constData());
  if (type != QtFatalMsg) return;
  say_no_display();
  std::_Exit(1);
}

}  // namespace

int startup_failed(const std::string& message, char* program) {
  std::fprintf(stderr, "paginor: %s\n", message.c_str());
  if (QApplication::instance()) {
    show_startup_failure(message);
    return 1;
  }
  if (!display_plausible()) return 1;

  qInstallMessageHandler(fatal_to_exit);
  static char fallback_name[] = "paginor";
  int qt_argc = 1;
  char* qt_argv[] = {program ? program : fallback_name, nullptr};
  QApplication app(qt_argc, qt_argv);
  qInstallMessageHandler(nullptr);
  apply_theme(app);
  load_translations(app);
  show_startup_failure(message);
  return 1;
}

void keep_no_settings(const QString& folder) {
  // Qt's dialogs open QSettings(UserScope, "QtProject"), which is NativeFormat: INI files on
  // Linux and macOS, moved by setPath; the Windows registry, which setPath cannot move: there our
  // own build of Qt has the file dialog keep no settings (scripts/windows/qt-patches/).
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder);
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder);
}

int run(int argc, char** argv) {
  // Qt gets the program name only: the program reads no command-line argument.
  static char fallback_name[] = "paginor";
  char* program = argc > 0 && argv[0] ? argv[0] : fallback_name;

  try {
    settle_folders();
  } catch (const std::exception& e) {
    return startup_failed(e.what(), program);
  }

  // Without a display Qt would end in abort() with a message of its own about plugins.
  if (!display_plausible()) {
    say_no_display();
    return 1;
  }

  keep_no_settings(QString::fromStdWString(nowhere_folder().wstring()));

  static int qt_argc = 1;
  static char* qt_argv[] = {program, nullptr};
  qInstallMessageHandler(fatal_to_no_display);
  QApplication app(qt_argc, qt_argv);
  qInstallMessageHandler(nullptr);
  QGuiApplication::setDesktopFileName("paginor");
  apply_theme(app);
  load_translations(app);

  QWidget root;
  root.setWindowIcon(QIcon::fromTheme("paginor"));  // installed by the package
  App window(&root);
  root.show();
  return app.exec();
}

}  // namespace paginor
