// The per-user folders and a whole job through the window, in one run mode: this file is built
// twice, with PAGINOR_TEST_PACKAGED 1 (linked with the packaged mode) and 0 (development mode).
// HOME and APPDATA point into temporary folders for every case.
#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QTest>
#include <filesystem>
#include <optional>

#include "dialogs.h"
#include "bilder.h"
#include "window.h"
#include "paginor.h"
#include "paginor_engine.h"
#include "werkzeug.h"

#ifndef PAGINOR_TEST_PACKAGED
#error PAGINOR_TEST_PACKAGED must be 0 or 1
#endif

namespace fs = std::filesystem;
using test::Antworten;

namespace {

QString qs(const fs::path& p) { return QString::fromStdString(p.string()); }

// Every path below `dir`, relative, sorted: what a folder holds, to see that nothing changed.
std::vector<std::string> inhalt(const fs::path& dir) {
  std::vector<std::string> n;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    n.push_back(fs::relative(e.path(), dir).string());
  std::sort(n.begin(), n.end());
  return n;
}

// HOME and APPDATA for one case, restored afterwards.
class Umgebung {
 public:
  Umgebung(const fs::path& home, std::optional<std::string> appdata)
      : home_(qgetenv("HOME")), appdata_(qgetenv("APPDATA")), had_appdata_(qEnvironmentVariableIsSet("APPDATA")) {
    qputenv("HOME", QByteArray::fromStdString(home.string()));
    if (appdata)
      qputenv("APPDATA", QByteArray::fromStdString(*appdata));
    else
      qunsetenv("APPDATA");
  }
  ~Umgebung() {
    qputenv("HOME", home_);
    if (had_appdata_)
      qputenv("APPDATA", appdata_);
    else
      qunsetenv("APPDATA");
  }

 private:
  QByteArray home_, appdata_;
  bool had_appdata_;
};

fs::path eigener_ordner() { return fs::path(QCoreApplication::applicationDirPath().toStdString()); }

[[maybe_unused]] QString meldung_von(const std::function<void()>& f) {
  try {
    f();
  } catch (const paginor::Fehler& e) {
    return QString::fromUtf8(e.what());
  }
  return {};
}

}  // namespace

class OrdnerTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    QCOMPARE(paginor::packaged_run(), bool(PAGINOR_TEST_PACKAGED));
    paginor::apply_theme(*qApp);
    paginor::load_translations(*qApp);
  }

#if PAGINOR_TEST_PACKAGED

  void mit_appdata_entstehen_beide_ordner_und_ein_zweiter_start_aendert_nichts() {
    test::TempOrdner t;
    const fs::path home = t.pfad() / "home", appdata = t.pfad() / "appdata";
    fs::create_directories(home);
    fs::create_directories(appdata);
    Umgebung u(home, appdata.string());

    paginor::settle_folders();
    QCOMPARE(paginor::APP_DIR, appdata / "Morrowfen" / "Paginor");
    QCOMPARE(paginor::DOC_DIR, home / "Documents" / "Morrowfen" / "Paginor");
    QVERIFY(fs::is_directory(paginor::APP_DIR));
    QVERIFY(fs::is_directory(paginor::DOC_DIR));
    const std::vector<std::string> vorher = inhalt(t.pfad());
    QCOMPARE(vorher, (std::vector<std::string>{"appdata", "appdata/Morrowfen", "appdata/Morrowfen/Paginor",
                                                "home", "home/Documents", "home/Documents/Morrowfen",
                                                "home/Documents/Morrowfen/Paginor"}));
    const auto zeit = fs::last_write_time(paginor::APP_DIR);

    paginor::settle_folders();
    QCOMPARE(paginor::APP_DIR, appdata / "Morrowfen" / "Paginor");
    QCOMPARE(paginor::DOC_DIR, home / "Documents" / "Morrowfen" / "Paginor");
    QCOMPARE(inhalt(t.pfad()), vorher);
    QVERIFY(fs::last_write_time(paginor::APP_DIR) == zeit);
  }

  void ohne_appdata_liegt_der_datenordner_unter_config_data() {
    QTest::addColumn<bool>("gesetzt");
    QTest::newRow("APPDATA nicht gesetzt") << false;
    QTest::newRow("APPDATA leer") << true;
  }
  void ohne_appdata_liegt_der_datenordner_unter_config() {
    QFETCH(bool, gesetzt);
    test::TempOrdner t;
    Umgebung u(t.pfad(), gesetzt ? std::optional<std::string>("") : std::nullopt);
    QCOMPARE(paginor::_mf_datadir("Paginor"), t.pfad() / ".config" / "Morrowfen" / "Paginor");
    QVERIFY(fs::is_directory(t.pfad() / ".config" / "Morrowfen" / "Paginor"));
  }

  void jedes_werkzeug_bekommt_seinen_ordner_beim_hersteller_auch_mit_umlauten() {
    test::TempOrdner t;
    const fs::path home = t.pfad() / "J\u00fcrgen M\u00fcller";
    fs::create_directory(home);
    Umgebung u(home, std::nullopt);
    QCOMPARE(paginor::_mf_datadir("Anderes"), home / ".config" / "Morrowfen" / "Anderes");
    QCOMPARE(paginor::_mf_docdir("Anderes"), home / "Documents" / "Morrowfen" / "Anderes");
    QCOMPARE(paginor::_mf_datadir("Paginor"), home / ".config" / "Morrowfen" / "Paginor");
    QVERIFY(fs::is_directory(home / "Documents" / "Morrowfen" / "Anderes"));
  }

  void eine_datei_namens_documents_laesst_doc_dir_auf_den_datenordner_fallen() {
    test::TempOrdner t;
    test::schreiben(t.pfad() / "Documents", std::string("meins"));
    Umgebung u(t.pfad(), std::nullopt);
    paginor::settle_folders();
    QCOMPARE(paginor::APP_DIR, t.pfad() / ".config" / "Morrowfen" / "Paginor");
    QCOMPARE(paginor::DOC_DIR, paginor::APP_DIR);
    QCOMPARE(test::lesen(t.pfad() / "Documents").size(), std::size_t(5));  // left as it was
  }

  void ein_datenordner_der_nicht_angelegt_werden_kann_haelt_den_start_an() {
    test::TempOrdner t;
    const fs::path appdata = t.pfad() / "appdata";
    test::schreiben(appdata, std::string("keine Ordner hier"));
    Umgebung u(t.pfad(), appdata.string());
    const QString erwartet = qs(appdata / "Morrowfen" / "Paginor") +
                             ": Datenordner kann nicht angelegt werden (ein Teil des Pfades ist kein Ordner)";
    QCOMPARE(meldung_von([] { paginor::_mf_datadir("Paginor"); }), erwartet);
    QCOMPARE(meldung_von([] { paginor::settle_folders(); }), erwartet);
    // The documents folder doesn't need the data folder while it can be made itself...
    QCOMPARE(paginor::_mf_docdir("Paginor"), t.pfad() / "Documents" / "Morrowfen" / "Paginor");
    // ...but its fallback fails the same way.
    fs::remove_all(t.pfad() / "Documents");
    test::schreiben(t.pfad() / "Documents", std::string("x"));
    QCOMPARE(meldung_von([] { paginor::_mf_docdir("Paginor"); }), erwartet);

    // Start-up says so in a box "Fehler" and ends with status 1.
    QString titel, text;
    Antworten a({[&](QWidget* w) {
      auto* box = qobject_cast<QMessageBox*>(w);
      QVERIFY(box);
      titel = box->windowTitle();
      text = box->text();
      QCOMPARE(box->icon(), QMessageBox::Critical);
      test::klicken(w, QMessageBox::Ok);
    }});
    QCOMPARE(paginor::startup_failed(erwartet.toStdString()), 1);
    QCOMPARE(a.gezeigt(), 1);
    QCOMPARE(titel, QString("Fehler"));
    QCOMPARE(text, erwartet);
  }

#else

  void ein_entwicklungslauf_nennt_den_eigenen_ordner_und_legt_nichts_an() {
    test::TempOrdner t;
    const fs::path home = t.pfad() / "home", appdata = t.pfad() / "appdata";
    fs::create_directories(home);
    test::schreiben(appdata, std::string("nicht einmal ein Ordner"));  // not even looked at
    Umgebung u(home, appdata.string());
    paginor::settle_folders();
    QVERIFY(paginor::APP_DIR.is_absolute());
    QCOMPARE(paginor::APP_DIR, eigener_ordner());
    QCOMPARE(paginor::DOC_DIR, eigener_ordner());
    QCOMPARE(paginor::_mf_datadir("Anderes"), eigener_ordner());
    QCOMPARE(paginor::_mf_docdir("Anderes"), eigener_ordner());
    QCOMPARE(inhalt(t.pfad()), (std::vector<std::string>{"appdata", "home"}));
    QVERIFY(fs::is_empty(home));
  }

#endif

  // The whole job as the user does it, after start-up settled the folders: both kinds of PDF
  // written through the window, and nothing put into the program's own folders.
  void ein_ganzer_auftrag_nach_dem_start() {
    test::TempOrdner t;
    const fs::path home = t.pfad() / "home", appdata = t.pfad() / "appdata", bilder = t.pfad() / "bilder",
                   ziel = t.pfad() / "ziel";
    for (const fs::path& d : {home, appdata, bilder, ziel}) fs::create_directories(d);
    Umgebung u(home, appdata.string());
    test::schreiben(bilder / "Quer.PNG", test::png_bauen(test::muster(40, 30)));
    test::schreiben(bilder / "hoch.png", test::png_bauen(test::muster(30, 40)));
    test::JpegArt seitlich;  // a phone photo stored sideways: EXIF orientation 6
    seitlich.app1 = test::exif_app1(test::exif_bauen(6));
    test::schreiben(bilder / "Foto.JPG", test::jpeg_bauen(test::muster(48, 32), seitlich));
    const auto ordner_vorher = paginor::packaged_run() ? std::vector<std::string>{} : inhalt(eigener_ordner());

    paginor::settle_folders();
    test::Fenster f;

    {
    Antworten hinzu({[&](QWidget* w) {
      auto* d = qobject_cast<QFileDialog*>(w);
      QVERIFY(d);
      if (paginor::packaged_run()) {  // the dialogs don't start in the program's folders
        QVERIFY(d->directory().absolutePath() != qs(paginor::APP_DIR));
        QVERIFY(d->directory().absolutePath() != qs(paginor::DOC_DIR));
      }
      d->setDirectory(qs(bilder));
      test::eintippen(w, "\"Quer.PNG\" \"hoch.png\" \"Foto.JPG\"");
    }});
    f.klick("Bilder hinzufuegen");
    QCOMPARE(hinzu.klassen(), QStringList{"QFileDialog"});
    }
    // The dialog returns typed names in an order that depends on whether its folder model had
    // finished loading (it hadn't, under the sanitizers); the job below takes them in this order.
    const QStringList reihe{qs(bilder / "Quer.PNG"), qs(bilder / "hoch.png"), qs(bilder / "Foto.JPG")};
    QStringList gekommen = f.zeilen(), erwartet = reihe;
    gekommen.sort();
    erwartet.sort();
    QCOMPARE(gekommen, erwartet);
    f.fuellen(reihe);

    QString fertig;
    auto box_lesen = [&](QWidget* w) {
      auto* box = qobject_cast<QMessageBox*>(w);
      QVERIFY(box);
      fertig = box->windowTitle() + ": " + box->text();
      test::klicken(w, QMessageBox::Ok);
    };
    {
      Antworten a({[&](QWidget* w) {
                     qobject_cast<QFileDialog*>(w)->setDirectory(qs(ziel));
                     test::eintippen(w, "alles.pdf");
                   },
                   box_lesen});
      f.klick("PDF erstellen");
      QCOMPARE(a.gezeigt(), 2);
    }
    QCOMPARE(fertig, "Fertig: " + qs(ziel / "alles.pdf"));
    const test::PdfInfo info = test::pdfinfo((ziel / "alles.pdf").string());
    QCOMPARE(info.seiten, 3);
    QCOMPARE(info.groessen, (std::vector<std::pair<double, double>>{{40, 30}, {30, 40}, {32, 48}}));

    QTest::mouseClick(f.schalter(), Qt::LeftButton);
    {
      Antworten a({[&](QWidget* w) {
                     qobject_cast<QFileDialog*>(w)->setDirectory(qs(ziel));
                     static_cast<QDialog*>(w)->accept();
                   },
                   box_lesen});
      f.klick("PDF erstellen");
      QCOMPARE(a.gezeigt(), 2);
    }
    QCOMPARE(fertig, "Fertig: 3 PDFs in " + qs(ziel));
    QCOMPARE(inhalt(ziel), (std::vector<std::string>{"Foto.pdf", "Quer.pdf", "alles.pdf", "hoch.pdf"}));
    QCOMPARE(test::pdfinfo((ziel / "Foto.pdf").string()).groessen,
             (std::vector<std::pair<double, double>>{{32, 48}}));
    QCOMPARE(test::pdfinfo((ziel / "Quer.pdf").string()).groessen,
             (std::vector<std::pair<double, double>>{{40, 30}}));
    QCOMPARE(test::pdfinfo((ziel / "hoch.pdf").string()).seiten, 1);

    if (paginor::packaged_run()) {
      QVERIFY(fs::is_empty(paginor::APP_DIR));
      QVERIFY(fs::is_empty(paginor::DOC_DIR));
    } else {
      QCOMPARE(inhalt(eigener_ordner()), ordner_vorher);
      QVERIFY(fs::is_empty(home));
    }
  }
};

QTEST_MAIN(OrdnerTest)
#include "folders_test.moc"
