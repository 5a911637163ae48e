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
#include "qpfad.h"
#include "werkzeug.h"

#ifndef PAGINOR_TEST_PACKAGED
#error PAGINOR_TEST_PACKAGED must be 0 or 1
#endif

namespace fs = std::filesystem;
using test::DialogAnswers;
using test::qs;

namespace {

// Every path below `dir`, relative, sorted: what a folder holds, to see that nothing changed.
std::vector<std::string> tree(const fs::path& dir) {
  std::vector<std::string> n;
  // Folders are listed as well as files, so an empty folder that start-up made shows up too.
  for (const auto& e : fs::recursive_directory_iterator(dir))
    n.push_back(fs::relative(e.path(), dir).string());
  // The iterator's order is unspecified; sorting makes two listings comparable with ==. The order
  // is by bytes, capitals first: "Quer.pdf" comes before "alles.pdf".
  std::sort(n.begin(), n.end());
  return n;
}

// HOME and APPDATA for one case, restored afterwards.
class Environment {
 public:
  // An `appdata` of nullopt removes APPDATA, while "" sets it to an empty value; the cases need
  // both. The old values are read in the initialiser list, before the body overwrites them.
  Environment(const fs::path& home, std::optional<std::string> appdata)
      : home_(qgetenv("HOME")),
        appdata_(qgetenv("APPDATA")),
        had_appdata_(qEnvironmentVariableIsSet("APPDATA")) {
    qputenv("HOME", QByteArray::fromStdString(home.string()));
    if (appdata)
      qputenv("APPDATA", QByteArray::fromStdString(*appdata));
    else
      qunsetenv("APPDATA");
  }
  ~Environment() {
    qputenv("HOME", home_);
    // qgetenv gives an empty array for an unset variable and for an empty one, so the flag decides
    // whether APPDATA is put back or removed.
    if (had_appdata_)
      qputenv("APPDATA", appdata_);
    else
      qunsetenv("APPDATA");
  }

 private:
  QByteArray home_, appdata_;
  bool had_appdata_;
};

// The folder of the running test executable, which is what a development run must name. It needs
// the application object that QTEST_MAIN makes.
fs::path own_folder() { return fs::path(QCoreApplication::applicationDirPath().toStdString()); }

// Gives the text of the Fehler that `f` throws, or an empty string when `f` returns normally, so a
// missing error fails the comparison with the expected text. Any other exception passes through.
// Only the packaged cases call it, hence maybe_unused.
[[maybe_unused]] QString message_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const paginor::Fehler& e) {
    return QString::fromUtf8(e.what());
  }
  return {};
}

}  // namespace

// Each case builds its own temporary folder and Environment, then calls settle_folders() where it
// reads APP_DIR and DOC_DIR, because those globals still hold the previous case's paths until
// then.
class FoldersTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    // The #if below picks the cases by the macro, but the behaviour comes from the linked mode. If
    // the two disagree, this fails and Qt Test runs none of the cases.
    QCOMPARE(paginor::packaged_run(), bool(PAGINOR_TEST_PACKAGED));
    paginor::apply_theme(*qApp);
    paginor::load_translations(*qApp);
  }

#if PAGINOR_TEST_PACKAGED

  void with_appdata_both_folders_appear_and_a_second_start_changes_nothing() {
    test::TempOrdner t;
    const fs::path home = t.pfad() / "home", appdata = t.pfad() / "appdata";
    fs::create_directories(home);
    fs::create_directories(appdata);
    // Declared after `t`, so it is destroyed first: the variables are restored before the
    // temporary folder's destructor runs.
    Environment u(home, appdata.string());

    paginor::settle_folders();
    QCOMPARE(paginor::APP_DIR, appdata / "Morrowfen" / "Paginor");
    QCOMPARE(paginor::DOC_DIR, home / "Documents" / "Morrowfen" / "Paginor");
    QVERIFY(fs::is_directory(paginor::APP_DIR));
    QVERIFY(fs::is_directory(paginor::DOC_DIR));
    const std::vector<std::string> before = tree(t.pfad());
    // The complete listing also catches a stray folder, such as a .config under home although
    // APPDATA is set.
    QCOMPARE(before,
             (std::vector<std::string>{"appdata", "appdata/Morrowfen", "appdata/Morrowfen/Paginor",
                                       "home", "home/Documents", "home/Documents/Morrowfen",
                                       "home/Documents/Morrowfen/Paginor"}));
    // A folder's time changes when an entry is added to it or removed, so this also notices a file
    // that the second start makes and deletes again, which the listing can't show.
    const auto stamp = fs::last_write_time(paginor::APP_DIR);

    paginor::settle_folders();
    QCOMPARE(paginor::APP_DIR, appdata / "Morrowfen" / "Paginor");
    QCOMPARE(paginor::DOC_DIR, home / "Documents" / "Morrowfen" / "Paginor");
    QCOMPARE(tree(t.pfad()), before);
    QVERIFY(fs::last_write_time(paginor::APP_DIR) == stamp);
  }

  void without_appdata_the_data_folder_is_under_config_data() {
    QTest::addColumn<bool>("is_set");
    QTest::newRow("APPDATA unset") << false;
    QTest::newRow("APPDATA empty") << true;
  }
  void without_appdata_the_data_folder_is_under_config() {
    QFETCH(bool, is_set);
    test::TempOrdner t;
    // Both rows must end at the same place: an empty APPDATA counts as none, instead of giving a
    // path relative to the current folder.
    Environment u(t.pfad(), is_set ? std::optional<std::string>("") : std::nullopt);
    QCOMPARE(paginor::_mf_datadir("Paginor"), t.pfad() / ".config" / "Morrowfen" / "Paginor");
    QVERIFY(fs::is_directory(t.pfad() / ".config" / "Morrowfen" / "Paginor"));
  }

  void each_tool_gets_its_folder_under_the_maker_umlauts_too() {
    test::TempOrdner t;
    const fs::path home = t.pfad() / "J\u00fcrgen M\u00fcller";
    fs::create_directory(home);
    Environment u(home, std::nullopt);
    // The tool's name is the last part of the path, so "Anderes" and "Paginor" sit side by side
    // under the same maker folder.
    QCOMPARE(paginor::_mf_datadir("Anderes"), home / ".config" / "Morrowfen" / "Anderes");
    QCOMPARE(paginor::_mf_docdir("Anderes"), home / "Documents" / "Morrowfen" / "Anderes");
    QCOMPARE(paginor::_mf_datadir("Paginor"), home / ".config" / "Morrowfen" / "Paginor");
    QVERIFY(fs::is_directory(home / "Documents" / "Morrowfen" / "Anderes"));
  }

  void a_file_named_documents_makes_doc_dir_fall_back_to_the_data_folder() {
    test::TempOrdner t;
    // No folder can be made below a regular file, so Documents/Morrowfen/Paginor is impossible
    // while .config beside it still works.
    test::schreiben(t.pfad() / "Documents", std::string("meins"));
    Environment u(t.pfad(), std::nullopt);
    paginor::settle_folders();
    QCOMPARE(paginor::APP_DIR, t.pfad() / ".config" / "Morrowfen" / "Paginor");
    QCOMPARE(paginor::DOC_DIR, paginor::APP_DIR);
    QCOMPARE(test::lesen(t.pfad() / "Documents").size(), std::size_t(5));  // left as it was
  }

  void a_data_folder_that_cannot_be_made_stops_start_up() {
    test::TempOrdner t;
    const fs::path appdata = t.pfad() / "appdata";
    test::schreiben(appdata, std::string("keine Ordner hier"));
    Environment u(t.pfad(), appdata.string());
    const QString expected =
        qs(appdata / "Morrowfen" / "Paginor") +
        ": Datenordner kann nicht angelegt werden (ein Teil des Pfades ist kein Ordner)";
    // The error names the whole folder wanted, not the part in the way, and settle_folders() lets
    // it through unchanged.
    QCOMPARE(message_of([] { paginor::_mf_datadir("Paginor"); }), expected);
    QCOMPARE(message_of([] { paginor::settle_folders(); }), expected);
    // The documents folder doesn't need the data folder while it can be made itself...
    QCOMPARE(paginor::_mf_docdir("Paginor"), t.pfad() / "Documents" / "Morrowfen" / "Paginor");
    // ...but its fallback fails the same way.
    fs::remove_all(t.pfad() / "Documents");
    // The successful call above made Documents as a folder; it had to go before a file could take
    // its name. Now both places are blocked.
    test::schreiben(t.pfad() / "Documents", std::string("x"));
    QCOMPARE(message_of([] { paginor::_mf_docdir("Paginor"); }), expected);

    // Start-up says so in a box "Fehler" and ends with status 1.
    test::Box box;
    // The answer has to be in place before startup_failed(), which opens the box itself.
    DialogAnswers a({test::read_box(box)});
    QCOMPARE(paginor::startup_failed(expected.toStdString()), 1);
    QCOMPARE(a.shown(), 1);
    QCOMPARE(box.title, QString("Fehler"));
    QCOMPARE(box.icon, QMessageBox::Critical);
    QCOMPARE(box.text, expected);
  }

#else

  void a_development_run_names_its_own_folder_and_makes_nothing() {
    test::TempOrdner t;
    const fs::path home = t.pfad() / "home", appdata = t.pfad() / "appdata";
    fs::create_directories(home);
    test::schreiben(appdata, std::string("nicht einmal ein Ordner"));  // not even looked at
    Environment u(home, appdata.string());
    paginor::settle_folders();
    QVERIFY(paginor::APP_DIR.is_absolute());
    QCOMPARE(paginor::APP_DIR, own_folder());
    QCOMPARE(paginor::DOC_DIR, own_folder());
    // The tool's name plays no part in a development run: another name gives the same folder.
    QCOMPARE(paginor::_mf_datadir("Anderes"), own_folder());
    QCOMPARE(paginor::_mf_docdir("Anderes"), own_folder());
    QCOMPARE(tree(t.pfad()), (std::vector<std::string>{"appdata", "home"}));
    QVERIFY(fs::is_empty(home));
  }

#endif

  // The whole job as the user does it, after start-up settled the folders: both kinds of PDF
  // written through the window, and nothing put into the program's own folders.
  void a_whole_job_after_start_up() {
    test::TempOrdner t;
    const fs::path home = t.pfad() / "home", appdata = t.pfad() / "appdata",
                   images = t.pfad() / "bilder", dest = t.pfad() / "ziel";
    for (const fs::path& d : {home, appdata, images, dest}) fs::create_directories(d);
    Environment u(home, appdata.string());
    test::schreiben(images / "Quer.PNG", test::png_bauen(test::muster(40, 30)));
    test::schreiben(images / "hoch.png", test::png_bauen(test::muster(30, 40)));
    // Stored as 48 x 32 pixels; orientation 6 means a quarter turn for display, so its page must
    // come out 32 wide and 48 high.
    test::JpegArt sideways;  // a phone photo stored sideways: EXIF orientation 6
    sideways.app1 = test::exif_app1(test::exif_bauen(6));
    test::schreiben(images / "Foto.JPG", test::jpeg_bauen(test::muster(48, 32), sideways));
    // Taken before the folders are settled and the window exists, so that anything either writes
    // counts. A packaged run doesn't use the list: its folders are new and are checked for being
    // empty.
    const auto own_before =
        paginor::packaged_run() ? std::vector<std::string>{} : tree(own_folder());

    paginor::settle_folders();
    test::Window f;

    {
      // The function runs while the dialog is open, inside f.click() below. A QVERIFY that fails
      // in it leaves only this function, not the test case, though the case is still marked as
      // failed.
      DialogAnswers add({[&](QWidget* w) {
        auto* d = qobject_cast<QFileDialog*>(w);
        QVERIFY(d);
        if (paginor::packaged_run()) {  // the dialogs don't start in the program's folders
          QVERIFY(d->directory().absolutePath() != qs(paginor::APP_DIR));
          QVERIFY(d->directory().absolutePath() != qs(paginor::DOC_DIR));
        }
        // The folder is set first because the names typed next are relative to it. Quotes around
        // each name are how the dialog takes several files at once.
        d->setDirectory(qs(images));
        test::type_name(w, "\"Quer.PNG\" \"hoch.png\" \"Foto.JPG\"");
      }});
      f.click("Bilder hinzufuegen");
      QCOMPARE(add.classes(), QStringList{"QFileDialog"});
    }
    // The dialog returns typed names in an order that depends on whether its folder model had
    // finished loading (it hadn't, under the sanitizers); the job below takes them in this order.
    const QStringList order{qs(images / "Quer.PNG"), qs(images / "hoch.png"),
                            qs(images / "Foto.JPG")};
    // Sorted copies compare the rows regardless of order, yet still notice a missing or doubled
    // one. fill() then sets the order that the page sizes below rely on.
    QStringList arrived = f.rows(), expected = order;
    arrived.sort();
    expected.sort();
    QCOMPARE(arrived, expected);
    f.fill(order);

    test::Box box;
    {
      // The answers are used in turn: the save dialog first, then the box that reports the result.
      DialogAnswers a({[&](QWidget* w) {
                         qobject_cast<QFileDialog*>(w)->setDirectory(qs(dest));
                         test::type_name(w, "alles.pdf");
                       },
                       test::read_box(box)});
      f.click("PDF erstellen");
      QCOMPARE(a.shown(), 2);
    }
    QCOMPARE(box.title + ": " + box.text, "Fertig: " + qs(dest / "alles.pdf"));
    const test::PdfInfo info = test::pdfinfo((dest / "alles.pdf").string());
    QCOMPARE(info.seiten, 3);
    // Pages follow the rows, one unit per pixel: 40 x 30, 30 x 40, then the turned photo as 32 x
    // 48.
    QCOMPARE(info.groessen, (std::vector<std::pair<double, double>>{{40, 30}, {30, 40}, {32, 48}}));

    // Switches from one collected PDF to one per image, so the same button now asks for a folder.
    QTest::mouseClick(f.toggle(), Qt::LeftButton);
    {
      DialogAnswers a({[&](QWidget* w) {
                         qobject_cast<QFileDialog*>(w)->setDirectory(qs(dest));
                         // QFileDialog::accept is protected; through QDialog it is public and,
                         // being virtual, still runs the dialog's own version. No name is typed:
                         // the folder just set is the choice.
                         static_cast<QDialog*>(w)->accept();
                       },
                       test::read_box(box)});
      f.click("PDF erstellen");
      QCOMPARE(a.shown(), 2);
    }
    QCOMPARE(box.title + ": " + box.text, "Fertig: 3 PDFs in " + qs(dest));
    // Each PDF takes its image's name without the extension, whatever its case: Quer.PNG gives
    // Quer.pdf. The collected alles.pdf from the first job must still be there.
    QCOMPARE(tree(dest),
             (std::vector<std::string>{"Foto.pdf", "Quer.pdf", "alles.pdf", "hoch.pdf"}));
    QCOMPARE(test::pdfinfo((dest / "Foto.pdf").string()).groessen,
             (std::vector<std::pair<double, double>>{{32, 48}}));
    QCOMPARE(test::pdfinfo((dest / "Quer.pdf").string()).groessen,
             (std::vector<std::pair<double, double>>{{40, 30}}));
    QCOMPARE(test::pdfinfo((dest / "hoch.pdf").string()).seiten, 1);

    if (paginor::packaged_run()) {
      // is_empty throws on a missing path, so this also needs both folders to exist.
      QVERIFY(fs::is_empty(paginor::APP_DIR));
      QVERIFY(fs::is_empty(paginor::DOC_DIR));
    } else {
      // The program's own folder holds at least the test executable and can't be empty, so it is
      // compared with the earlier listing.
      QCOMPARE(tree(own_folder()), own_before);
      QVERIFY(fs::is_empty(home));
    }
  }
};

QTEST_MAIN(FoldersTest)
#include "folders_test.moc"
