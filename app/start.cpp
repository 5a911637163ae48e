// main's body: the folders first, then Qt, the window and the event loop.
#include <QApplication>
#include <QIcon>
#include <QMessageBox>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "paginor.h"
#include "paginor_engine.h"
#include "platform.h"

namespace paginor {

namespace {

void show_startup_failure(const std::string& message, bool close_at_once) {
  QMessageBox box(QMessageBox::Critical, "Fehler", QString::fromStdString(message),
                  QMessageBox::Ok);
  if (close_at_once) QTimer::singleShot(0, &box, &QMessageBox::reject);
  box.exec();
}

// Qt ends the process with abort() when its platform can't be started (no display). In the
// failure path we have said what went wrong on stderr already; end with our status instead.
void fatal_to_exit(QtMsgType type, const QMessageLogContext&, const QString& msg) {
  std::fprintf(stderr, "%s\n", msg.toLocal8Bit().constData());
  if (type == QtFatalMsg) std::_Exit(1);
}

}  // namespace

int startup_failed(const std::string& message, char* program, bool close_at_once) {
  std::fprintf(stderr, "paginor: %s\n", message.c_str());
  if (QApplication::instance()) {
    show_startup_failure(message, close_at_once);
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
  show_startup_failure(message, close_at_once);
  return 1;
}

void keep_no_settings(const QString& folder) {
  // Qt's dialogs open QSettings(UserScope, "QtProject"), which is NativeFormat: INI files on
  // Linux and macOS, moved by setPath; the Windows registry, which setPath cannot move.
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder);
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder);
}

int run(int argc, char** argv, bool close_at_once) {
  // Qt gets the program name only: the program reads no command-line argument.
  static char fallback_name[] = "paginor";
  char* program = argc > 0 && argv[0] ? argv[0] : fallback_name;

  try {
    settle_folders();
  } catch (const std::exception& e) {
    return startup_failed(e.what(), program, close_at_once);
  }

  const QTemporaryDir qt_settings;
  keep_no_settings(qt_settings.path());

  static int qt_argc = 1;
  static char* qt_argv[] = {program, nullptr};
  QApplication app(qt_argc, qt_argv);
  QGuiApplication::setDesktopFileName("paginor");
  apply_theme(app);
  load_translations(app);

  QWidget root;
  root.setWindowIcon(QIcon::fromTheme("paginor"));  // installed by the package
  App window(&root);
  root.show();
  if (close_at_once) QTimer::singleShot(0, &root, &QWidget::close);
  return app.exec();
}

}  // namespace paginor
