// The program's start-up run as a process, in both run modes: start_main.cpp, the real start-up
// closing what it shows as soon as its event loop runs.
#include <QProcess>
#include <QTest>
#include <filesystem>

#include "werkzeug.h"

namespace fs = std::filesystem;

namespace {

struct Outcome {
  bool done = false;
  QProcess::ExitStatus exit_status = QProcess::CrashExit;
  int status = -1;
  QString stderr_text;
};

// Runs `program` with `args`, HOME and APPDATA set as given (APPDATA left out when empty) and
// the display variables `display` (name=value, on top of a clean slate; other variables too).
Outcome run_program(const QString& program, const fs::path& home, const QString& appdata,
                    const QStringList& display, const QStringList& args = {}) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "APPDATA"}) env.remove(v);
  env.insert("HOME", QString::fromStdString(home.string()));
  if (!appdata.isEmpty()) env.insert("APPDATA", appdata);
  for (const QString& a : display) env.insert(a.section('=', 0, 0), a.section('=', 1));

  QProcess p;
  p.setProcessEnvironment(env);
  p.start(program, args);
  Outcome e;
  if (!p.waitForStarted(10000)) return e;
  e.done = p.waitForFinished(30000);
  if (!e.done) {
    p.kill();
    p.waitForFinished();
  }
  e.exit_status = p.exitStatus();
  e.status = p.exitCode();
  e.stderr_text = QString::fromLocal8Bit(p.readAllStandardError());
  return e;
}

const QString development = PAGINOR_DEVELOPMENT_EXE;
const QString packaged = PAGINOR_PACKAGED_EXE;
const QString dialogs = PAGINOR_DIALOGS_EXE;
const QStringList offscreen{"QT_QPA_PLATFORM=offscreen"};

bool empty_folder(const fs::path& p) { return fs::is_directory(p) && fs::is_empty(p); }

}  // namespace

class StartTest : public QObject {
  Q_OBJECT

 private slots:
  void the_development_program_starts_and_closes_without_making_folders() {
    test::TempOrdner t;
    const fs::path home = t.pfad() / "home";
    fs::create_directory(home);
    test::schreiben(t.pfad() / "appdata", std::string("x"));  // a development run never looks
    const Outcome e =
        run_program(development, home, QString::fromStdString(t / "appdata"), offscreen);
    QVERIFY(e.done);
    QCOMPARE(e.exit_status, QProcess::NormalExit);
    QCOMPARE(e.status, 0);
    QVERIFY(empty_folder(home));
  }

  void the_packaged_program_makes_both_folders_at_start() {
    test::TempOrdner t;
    const fs::path home = t.pfad() / "home";
    fs::create_directory(home);
    for (int start = 1; start <= 2; ++start) {  // the second start finds them
      const Outcome e = run_program(packaged, home, {}, offscreen);
      QVERIFY(e.done);
      QCOMPARE(e.exit_status, QProcess::NormalExit);
      QCOMPARE(e.status, 0);
      QVERIFY(empty_folder(home / ".config" / "Morrowfen" / "Paginor"));
      QVERIFY(empty_folder(home / "Documents" / "Morrowfen" / "Paginor"));
    }
  }

  // Qt's file dialogs keep their history in the user's settings (QtProject.conf in the config
  // folder) unless start-up sends them elsewhere: the real start-up, then the open dialog (an
  // image picked), the save dialog and the folder dialog, each cancelled, leave nothing behind.
  void the_file_dialogs_leave_nothing_in_home_or_the_config_folder() {
    test::TempOrdner t;
    const fs::path home = t.pfad() / "home", config = t.pfad() / "config";
    fs::create_directory(home);
    fs::create_directory(config);
    test::schreiben(t.pfad() / "bild.png", std::string("x"));
    const Outcome e = run_program(
        dialogs, home, {},
        {"QT_QPA_PLATFORM=offscreen", "XDG_CONFIG_HOME=" + QString::fromStdString(config.string())},
        {QString::fromStdString((t / "bild.png"))});
    QVERIFY(e.done);
    QCOMPARE(e.exit_status, QProcess::NormalExit);
    QVERIFY2(e.status == 0,
             qPrintable("status " + QString::number(e.status) + ": " + e.stderr_text));
    QVERIFY(empty_folder(home));
    QVERIFY2(empty_folder(config),
             qPrintable(QString::fromStdString(config.string()) + " not empty"));
  }

  // Nothing of the run is made in the temporary folder, not even for a moment: a folder made
  // there (Qt's settings in a QTemporaryDir) would stay behind whenever the window is killed or
  // crashes. strace sees every folder the program makes; the run opens all three dialogs.
  void the_window_makes_nothing_in_the_temporary_folder() {
    if (QProcess::execute("strace", {"-V"}) != 0) QSKIP("needs strace");
    test::TempOrdner t;
    const fs::path home = t.pfad() / "home", tmp = t.pfad() / "tmp";
    fs::create_directory(home);
    fs::create_directory(tmp);
    // As in a desktop session, which has one: without it Qt makes its own in the temporary folder.
    const fs::path laufzeit = t.pfad() / "run";
    fs::create_directory(laufzeit);
    fs::permissions(laufzeit, fs::perms::owner_all);
    test::schreiben(t.pfad() / "bild.png", std::string("x"));
    const QString log = QString::fromStdString(t / "strace.log");
    const Outcome e = run_program("strace", home, {},
                                  {"QT_QPA_PLATFORM=offscreen", "ASAN_OPTIONS=detect_leaks=0",
                                   "TMPDIR=" + QString::fromStdString(tmp.string()),
                                   "XDG_RUNTIME_DIR=" + QString::fromStdString(laufzeit.string())},
                                  {"-f", "-o", log, "-e", "trace=mkdir,mkdirat", dialogs,
                                   QString::fromStdString(t / "bild.png")});
    QVERIFY(e.done);
    QVERIFY2(e.status == 0,
             qPrintable("status " + QString::number(e.status) + ": " + e.stderr_text));
    const std::vector<uint8_t> roh = test::lesen(t.pfad() / "strace.log");
    const std::string made(roh.begin(), roh.end());
    QVERIFY2(made.find(tmp.string()) == std::string::npos, made.c_str());
    QVERIFY(empty_folder(tmp));
  }

  void without_a_data_folder_start_up_ends_with_a_message_and_status_1_data() {
    QTest::addColumn<QStringList>("display");
    QTest::newRow("with a display: message box") << offscreen;
    QTest::newRow("without a display") << QStringList{};
    QTest::newRow("display unreachable") << QStringList{"DISPLAY=:97"};
  }
  void without_a_data_folder_start_up_ends_with_a_message_and_status_1() {
    QFETCH(QStringList, display);
    test::TempOrdner t;
    const fs::path home = t.pfad() / "home";
    fs::create_directory(home);
    test::schreiben(t.pfad() / "appdata", std::string("eine Datei, kein Ordner"));
    const Outcome e = run_program(packaged, home, QString::fromStdString(t / "appdata"), display);
    QVERIFY(e.done);
    QCOMPARE(e.exit_status, QProcess::NormalExit);  // no abort, no crash
    QCOMPARE(e.status, 1);
    QVERIFY2(e.stderr_text.contains("paginor: " + QString::fromStdString(t / "appdata") +
                                    "/Morrowfen/Paginor: Datenordner kann nicht angelegt werden "
                                    "(ein Teil des Pfades ist kein Ordner)\n"),
             qPrintable(e.stderr_text));
    QVERIFY(
        empty_folder(home));  // the documents folder comes after the data folder: not made either
  }

  // The real program, so that the command line it points to is the paginor-cli beside it.
  void without_a_display_the_program_says_what_it_needs_and_ends_with_status_1_data() {
    QTest::addColumn<QStringList>("display");
    QTest::newRow("no display variable") << QStringList{};
    QTest::newRow("empty display variables") << QStringList{"DISPLAY=", "WAYLAND_DISPLAY="};
    QTest::newRow("a display that is not there") << QStringList{"DISPLAY=:97"};
  }
  void without_a_display_the_program_says_what_it_needs_and_ends_with_status_1() {
    QFETCH(QStringList, display);
    test::TempOrdner t;
    const fs::path home = t.pfad() / "home";
    fs::create_directory(home);
    const Outcome e = run_program(PAGINOR_EXE, home, {}, display);
    QVERIFY(e.done);
    QCOMPARE(e.exit_status, QProcess::NormalExit);  // not Qt's abort()
    QCOMPARE(e.status, 1);
    const QString cli = PAGINOR_CLI;
    QVERIFY2(e.stderr_text.endsWith(
                 "paginor: Das Fenster braucht eine grafische Sitzung (X11 oder Wayland); ohne sie "
                 "wandelt die Befehlszeile um: " +
                 cli +
                 " -o AUSGABE.pdf BILD...\n"
                 "paginor: the window needs a graphical session (X11 or Wayland); without one, use "
                 "the command line: " +
                 cli + " -o OUT.pdf IMAGE...\n"),
             qPrintable(e.stderr_text));
  }
};

QTEST_GUILESS_MAIN(StartTest)
#include "start_test.moc"
