// The program's start-up run as a process, in both run modes: start_main.cpp, the real start-up
// closing what it shows as soon as its event loop runs.
#include <QProcess>
#include <QTest>
#include <filesystem>

#include "werkzeug.h"

namespace fs = std::filesystem;

namespace {

struct Ende {
  bool fertig = false;
  QProcess::ExitStatus art = QProcess::CrashExit;
  int status = -1;
  QString fehlerausgabe;
};

// Runs `programm` with HOME and APPDATA set as given (APPDATA left out when empty) and the
// display variables `anzeige` (name=value, on top of a clean slate).
Ende starten(const QString& programm, const fs::path& home, const QString& appdata,
             const QStringList& anzeige) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "APPDATA"})
    env.remove(v);
  env.insert("HOME", QString::fromStdString(home.string()));
  if (!appdata.isEmpty()) env.insert("APPDATA", appdata);
  for (const QString& a : anzeige) env.insert(a.section('=', 0, 0), a.section('=', 1));

  QProcess p;
  p.setProcessEnvironment(env);
  p.start(programm, {});
  Ende e;
  if (!p.waitForStarted(10000)) return e;
  e.fertig = p.waitForFinished(30000);
  if (!e.fertig) {
    p.kill();
    p.waitForFinished();
  }
  e.art = p.exitStatus();
  e.status = p.exitCode();
  e.fehlerausgabe = QString::fromLocal8Bit(p.readAllStandardError());
  return e;
}

const QString entwicklung = PAGINOR_DEVELOPMENT_EXE;
const QString paket = PAGINOR_PACKAGED_EXE;
const QStringList offscreen{"QT_QPA_PLATFORM=offscreen"};

bool leer(const fs::path& p) { return fs::is_directory(p) && fs::is_empty(p); }

}  // namespace

class StartTest : public QObject {
  Q_OBJECT

 private slots:
  void das_gebaute_programm_startet_und_schliesst_ohne_ordner_anzulegen() {
    test::TempOrdner t;
    const fs::path home = t.pfad() / "home";
    fs::create_directory(home);
    test::schreiben(t.pfad() / "appdata", std::string("x"));  // a development run never looks
    const Ende e = starten(entwicklung, home, QString::fromStdString(t / "appdata"), offscreen);
    QVERIFY(e.fertig);
    QCOMPARE(e.art, QProcess::NormalExit);
    QCOMPARE(e.status, 0);
    QVERIFY(leer(home));
  }

  void das_paketprogramm_legt_beim_start_beide_ordner_an() {
    test::TempOrdner t;
    const fs::path home = t.pfad() / "home";
    fs::create_directory(home);
    for (int start = 1; start <= 2; ++start) {  // the second start finds them
      const Ende e = starten(paket, home, {}, offscreen);
      QVERIFY(e.fertig);
      QCOMPARE(e.art, QProcess::NormalExit);
      QCOMPARE(e.status, 0);
      QVERIFY(leer(home / ".config" / "Morrowfen" / "Paginor"));
      QVERIFY(leer(home / "Documents" / "Morrowfen" / "Paginor"));
    }
  }

  void ohne_datenordner_endet_der_start_mit_meldung_und_status_1_data() {
    QTest::addColumn<QStringList>("anzeige");
    QTest::newRow("mit Anzeige: Meldungsfenster") << offscreen;
    QTest::newRow("ohne Anzeige") << QStringList{};
    QTest::newRow("Anzeige nicht erreichbar") << QStringList{"DISPLAY=:97"};
  }
  void ohne_datenordner_endet_der_start_mit_meldung_und_status_1() {
    QFETCH(QStringList, anzeige);
    test::TempOrdner t;
    const fs::path home = t.pfad() / "home";
    fs::create_directory(home);
    test::schreiben(t.pfad() / "appdata", std::string("eine Datei, kein Ordner"));
    const Ende e = starten(paket, home, QString::fromStdString(t / "appdata"), anzeige);
    QVERIFY(e.fertig);
    QCOMPARE(e.art, QProcess::NormalExit);  // no abort, no crash
    QCOMPARE(e.status, 1);
    QVERIFY2(e.fehlerausgabe.contains(
                 "paginor: " + QString::fromStdString(t / "appdata") +
                 "/Morrowfen/Paginor: Datenordner kann nicht angelegt werden (ein Teil des Pfades ist kein Ordner)\n"),
             qPrintable(e.fehlerausgabe));
    QVERIFY(leer(home));  // the documents folder comes after the data folder: not made either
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
    const Ende e = starten(PAGINOR_EXE, home, {}, display);
    QVERIFY(e.fertig);
    QCOMPARE(e.art, QProcess::NormalExit);  // not Qt's abort()
    QCOMPARE(e.status, 1);
    const QString cli = PAGINOR_CLI;
    QVERIFY2(e.fehlerausgabe.endsWith(
                 "paginor: Das Fenster braucht eine grafische Sitzung (X11 oder Wayland); ohne sie "
                 "wandelt die Befehlszeile um: " + cli + " -o AUSGABE.pdf BILD...\n"
                 "paginor: the window needs a graphical session (X11 or Wayland); without one, use "
                 "the command line: " + cli + " -o OUT.pdf IMAGE...\n"),
             qPrintable(e.fehlerausgabe));
  }
};

QTEST_GUILESS_MAIN(StartTest)
#include "start_test.moc"
