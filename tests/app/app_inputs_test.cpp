// Awkward input to the window: paths with umlauts, spaces and names as long as the file system
// allows, hundreds of rows, the same file many times. Each row reaches the engine unchanged and
// the job ends with the right box. Runs on the offscreen platform.
#include <QFileDialog>
#include <QMessageBox>
#include <QTest>
#include <filesystem>

#include "dialogs.h"
#include "bilder.h"
#include "heif_bauen.h"
#include "window.h"
#include "paginor.h"
#include "paginor_dateien.h"
#include "qpfad.h"
#include "werkzeug.h"

namespace fs = std::filesystem;
using test::DialogAnswers;
using test::qs;
using test::Window;

namespace {

using paginor::pfad;

void png(const fs::path& p) { test::schreiben(p, test::png_bauen(test::muster(12, 8))); }

// Answers the folder dialog with `dest`, then reads the box that follows.
struct FolderThenBox {
  test::Box box;
  DialogAnswers answers;
  explicit FolderThenBox(const fs::path& dest)
      : answers({[dest](QWidget* w) {
                   auto* d = qobject_cast<QFileDialog*>(w);
                   d->setDirectory(qs(dest));
                   static_cast<QDialog*>(d)->accept();
                 },
                 test::read_box(box)}) {}
};

}  // namespace

class AppInputsTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { paginor::apply_theme(*qApp); }

  void umlauts_spaces_and_long_names_arrive_unchanged() {
    test::TempOrdner t;
    const fs::path folder = t.pfad() / pfad("Übersicht der Größen – März");
    const fs::path dest = t.pfad() / pfad("Zielordner mit Ä");
    fs::create_directories(folder);
    fs::create_directories(dest);
    // 251 bytes of stem: with ".pdf" the PDF's name is 255 bytes, the most ext4 and tmpfs allow.
    std::string long_stem;
    while (long_stem.size() < 251) long_stem += "Bäume ";
    long_stem.resize(251);
    const std::vector<std::string> names = {"Grüße aus Köln.png", "  zwei  Leerzeichen .png",
                                            long_stem + ".png", "Ölfarbe.tiff.png"};
    QStringList rows;
    for (const std::string& n : names) {
      png(folder / pfad(n));
      rows << qs(folder / pfad(n));
    }
    Window f;
    f.fill(rows);
    QTest::mouseClick(f.toggle(), Qt::LeftButton);
    FolderThenBox a(dest);
    f.click("PDF erstellen");
    QCOMPARE(a.answers.shown(), 2);
    QCOMPARE(a.box.title, QString("Fertig"));
    QCOMPARE(a.box.text, "4 PDFs in " + qs(dest));
    QCOMPARE(test::inhalt(dest),
             (std::vector<std::string>{"  zwei  Leerzeichen .pdf", long_stem + ".pdf",
                                       "Grüße aus Köln.pdf", "Ölfarbe.tiff.pdf"}));
    QCOMPARE(f.rows(), rows);
  }

  void a_name_too_long_ends_with_the_message_and_the_list_stays() {
    test::TempOrdner t;
    // 251 bytes of stem fit as "x.png" and "x.pdf", not with the "_2" that the taken name needs.
    const std::string stem(251, 'n');
    png(t.pfad() / (stem + ".png"));
    const fs::path dest = t.pfad() / "ziel";
    fs::create_directory(dest);
    test::schreiben(dest / (stem + ".pdf"), std::string("schon da"));
    Window f;
    const QStringList rows{qs(t.pfad() / (stem + ".png"))};
    f.fill(rows);
    QTest::mouseClick(f.toggle(), Qt::LeftButton);
    FolderThenBox a(dest);
    f.click("PDF erstellen");
    QCOMPARE(a.box.title, QString("Fehler"));
    QVERIFY2(a.box.text.startsWith(qs(dest / (stem + "_2.pdf")) + ": "), qPrintable(a.box.text));
    QVERIFY2(a.box.text.contains("Name zu lang"), qPrintable(a.box.text));
    QCOMPARE(test::inhalt(dest), std::vector<std::string>{stem + ".pdf"});
    QCOMPARE(f.rows(), rows);
  }

  void hundreds_of_rows_of_one_file_become_hundreds_of_pdfs() {
    test::TempOrdner t;
    png(t.pfad() / "x.png");
    png(t.pfad() / "y.png");
    const fs::path dest = t.pfad() / "ziel";
    fs::create_directory(dest);
    QStringList rows;
    for (int i = 0; i < 300; ++i) rows << qs(t.pfad() / (i % 3 == 2 ? "y.png" : "x.png"));
    Window f;
    f.fill(rows);
    QCOMPARE(f.app.list->count(), 300);

    QTest::mouseClick(f.toggle(), Qt::LeftButton);
    {
      FolderThenBox a(dest);
      f.click("PDF erstellen");
      QCOMPARE(a.box.title, QString("Fertig"));
      QCOMPARE(a.box.text, "300 PDFs in " + qs(dest));
    }
    const std::vector<std::string> pdfs = test::inhalt(dest);
    QCOMPARE(pdfs.size(), std::size_t(300));
    QVERIFY(fs::exists(dest / "x.pdf") && fs::exists(dest / "x_200.pdf") &&
            !fs::exists(dest / "x_201.pdf"));
    QVERIFY(fs::exists(dest / "y.pdf") && fs::exists(dest / "y_100.pdf") &&
            !fs::exists(dest / "y_101.pdf"));
    QCOMPARE(f.rows(), rows);

    // The same rows as one collected PDF: 300 pages.
    QTest::mouseClick(f.toggle(), Qt::LeftButton);
    QVERIFY(f.app.single);
    test::Box box;
    DialogAnswers b({[&](QWidget* w) {
                       qobject_cast<QFileDialog*>(w)->setDirectory(qs(t.pfad()));
                       test::type_name(w, "alle");
                     },
                     test::read_box(box)});
    f.click("PDF erstellen");
    QCOMPARE(box.text, qs(t.pfad() / "alle.pdf"));
    QCOMPARE(test::pdfinfo((t.pfad() / "alle.pdf").string()).seiten, 300);
  }
  void a_heic_typed_into_the_image_dialog_is_listed_and_converts() {
    // The dialog's filter offers JPEG, PNG, BMP, TIFF and WebP; a phone photo's name typed in
    // is taken all the same, and the engine tells it by its content.
    const std::vector<uint8_t> heic = test::heif_bauen(test::muster(48, 32), {.orientierung = 6});
    if (heic.empty()) QSKIP("libheif has no HEVC encoder here: the HEIC fixture can't be made");
    test::TempOrdner t;
    test::schreiben(t.pfad() / "IMG_0001.HEIC", heic);
    Window f;
    {
      DialogAnswers add({[&](QWidget* w) {
        qobject_cast<QFileDialog*>(w)->setDirectory(qs(t.pfad()));
        test::type_name(w, "IMG_0001.HEIC");
      }});
      f.click("Bilder hinzufuegen");
    }
    QCOMPARE(f.rows(), QStringList{qs(t.pfad() / "IMG_0001.HEIC")});
    test::Box box;
    DialogAnswers make({[&](QWidget* w) {
                          qobject_cast<QFileDialog*>(w)->setDirectory(qs(t.pfad()));
                          test::type_name(w, "foto");
                        },
                        test::read_box(box)});
    f.click("PDF erstellen");
    QCOMPARE(box.title, QString("Fertig"));
    QCOMPARE(box.text, qs(t.pfad() / "foto.pdf"));
    const test::PdfInfo info = test::pdfinfo((t.pfad() / "foto.pdf").string());
    QCOMPARE(info.seiten, 1);
    QCOMPARE(info.groessen[0].first, 32.0);  // turned upright by its irot
  }

  void a_save_name_typed_as_a_listed_image_shows_the_engines_refusal_and_keeps_the_image() {
    test::TempOrdner t;
    png(t.pfad() / "foto1.png");
    png(t.pfad() / "foto2.png");
    const std::vector<uint8_t> before = test::lesen(t.pfad() / "foto1.png");
    Window f;
    const QStringList rows{qs(t.pfad() / "foto1.png"), qs(t.pfad() / "foto2.png")};
    f.fill(rows);
    QString text, title;
    DialogAnswers a({[&](QWidget* w) {
                       auto* d = qobject_cast<QFileDialog*>(w);
                       d->setDirectory(qs(t.pfad()));
                       // As if the dialog's question whether to replace the file had been answered
                       // yes (a box inside the dialog's accept, which the answers can't reach).
                       d->setOption(QFileDialog::DontConfirmOverwrite);
                       test::type_name(w, "foto1.png");
                     },
                     [&](QWidget* w) {
                       auto* box = qobject_cast<QMessageBox*>(w);
                       QVERIFY(box);
                       title = box->windowTitle();
                       text = box->text();
                       test::press_button(w, QMessageBox::Ok);
                     }});
    f.click("PDF erstellen");
    QCOMPARE(a.unexpected(), 0);
    QCOMPARE(title, QString("Fehler"));
    QCOMPARE(text, qs(t.pfad() / "foto1.png") +
                       ": ist eines der Bilder der Liste; das PDF wuerde es ersetzen, bitte "
                       "einen anderen Namen waehlen");
    QCOMPARE(test::lesen(t.pfad() / "foto1.png"), before);
    QCOMPARE(std::distance(fs::directory_iterator(t.pfad()), fs::directory_iterator()), 2);
    QCOMPARE(f.rows(), rows);
  }
};

QTEST_MAIN(AppInputsTest)
#include "app_inputs_test.moc"
