// Awkward input to the window: paths with umlauts, spaces and names as long as the file system
// allows, hundreds of rows, the same file many times. Each row reaches the engine unchanged and
// the job ends with the right box. Runs on the offscreen platform.
#include <QFileDialog>
#include <QMessageBox>
#include <QTest>
#include <filesystem>

#include "dialogs.h"
#include "bilder.h"
#include "window.h"
#include "paginor.h"
#include "werkzeug.h"

namespace fs = std::filesystem;
using test::Antworten;
using test::Fenster;

namespace {

QString qs(const fs::path& p) {
  const std::u8string u = p.u8string();
  return QString::fromUtf8(reinterpret_cast<const char*>(u.data()), qsizetype(u.size()));
}

fs::path u8(const std::string& s) { return fs::path(std::u8string(s.begin(), s.end())); }

void png(const fs::path& p) { test::schreiben(p, test::png_bauen(test::muster(12, 8))); }

std::vector<std::string> dateien_in(const fs::path& dir) {
  std::vector<std::string> n;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::u8string u = e.path().filename().u8string();
    n.emplace_back(u.begin(), u.end());
  }
  std::sort(n.begin(), n.end());
  return n;
}

// Answers the folder dialog with `ziel`, then reads the box that follows.
struct Ablauf {
  QString titel, text;
  Antworten antworten;
  explicit Ablauf(const fs::path& ziel)
      : antworten({[ziel](QWidget* w) {
                     auto* d = qobject_cast<QFileDialog*>(w);
                     d->setDirectory(qs(ziel));
                     static_cast<QDialog*>(d)->accept();
                   },
                   [this](QWidget* w) {
                     auto* box = qobject_cast<QMessageBox*>(w);
                     QVERIFY(box);
                     titel = box->windowTitle();
                     text = box->text();
                     test::klicken(w, QMessageBox::Ok);
                   }}) {}
};

}  // namespace

class EingabenTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { paginor::apply_theme(*qApp); }

  void umlaute_leerzeichen_und_lange_namen_kommen_unveraendert_an() {
    test::TempOrdner t;
    const fs::path ordner = t.pfad() / u8("Übersicht der Größen – März");
    const fs::path ziel = t.pfad() / u8("Zielordner mit Ä");
    fs::create_directories(ordner);
    fs::create_directories(ziel);
    // 251 bytes of stem: with ".pdf" the PDF's name is 255 bytes, the most ext4 and tmpfs allow.
    std::string lang;
    while (lang.size() < 251) lang += "Bäume ";
    lang.resize(251);
    const std::vector<std::string> namen = {"Grüße aus Köln.png", "  zwei  Leerzeichen .png",
                                            lang + ".png", "Ölfarbe.tiff.png"};
    QStringList zeilen;
    for (const std::string& n : namen) {
      png(ordner / u8(n));
      zeilen << qs(ordner / u8(n));
    }
    Fenster f;
    f.fuellen(zeilen);
    QTest::mouseClick(f.schalter(), Qt::LeftButton);
    Ablauf a(ziel);
    f.klick("PDF erstellen");
    QCOMPARE(a.antworten.gezeigt(), 2);
    QCOMPARE(a.titel, QString("Fertig"));
    QCOMPARE(a.text, "4 PDFs in " + qs(ziel));
    QCOMPARE(dateien_in(ziel), (std::vector<std::string>{"  zwei  Leerzeichen .pdf", lang + ".pdf",
                                                          "Grüße aus Köln.pdf", "Ölfarbe.tiff.pdf"}));
    QCOMPARE(f.zeilen(), zeilen);
  }

  void ein_zu_langer_name_endet_mit_der_meldung_und_die_liste_bleibt() {
    test::TempOrdner t;
    // 251 bytes of stem fit as "x.png" and "x.pdf", not with the "_2" that the taken name needs.
    const std::string stamm(251, 'n');
    png(t.pfad() / (stamm + ".png"));
    const fs::path ziel = t.pfad() / "ziel";
    fs::create_directory(ziel);
    test::schreiben(ziel / (stamm + ".pdf"), std::string("schon da"));
    Fenster f;
    const QStringList zeilen{qs(t.pfad() / (stamm + ".png"))};
    f.fuellen(zeilen);
    QTest::mouseClick(f.schalter(), Qt::LeftButton);
    Ablauf a(ziel);
    f.klick("PDF erstellen");
    QCOMPARE(a.titel, QString("Fehler"));
    QVERIFY2(a.text.startsWith(qs(ziel / (stamm + "_2.pdf")) + ": "), qPrintable(a.text));
    QVERIFY2(a.text.contains("Name zu lang"), qPrintable(a.text));
    QCOMPARE(dateien_in(ziel), std::vector<std::string>{stamm + ".pdf"});
    QCOMPARE(f.zeilen(), zeilen);
  }

  void hunderte_zeilen_derselben_datei_werden_hunderte_pdfs() {
    test::TempOrdner t;
    png(t.pfad() / "x.png");
    png(t.pfad() / "y.png");
    const fs::path ziel = t.pfad() / "ziel";
    fs::create_directory(ziel);
    QStringList zeilen;
    for (int i = 0; i < 300; ++i) zeilen << qs(t.pfad() / (i % 3 == 2 ? "y.png" : "x.png"));
    Fenster f;
    f.fuellen(zeilen);
    QCOMPARE(f.app.list->count(), 300);

    QTest::mouseClick(f.schalter(), Qt::LeftButton);
    {
      Ablauf a(ziel);
      f.klick("PDF erstellen");
      QCOMPARE(a.titel, QString("Fertig"));
      QCOMPARE(a.text, "300 PDFs in " + qs(ziel));
    }
    const std::vector<std::string> pdfs = dateien_in(ziel);
    QCOMPARE(pdfs.size(), std::size_t(300));
    QVERIFY(fs::exists(ziel / "x.pdf") && fs::exists(ziel / "x_200.pdf") && !fs::exists(ziel / "x_201.pdf"));
    QVERIFY(fs::exists(ziel / "y.pdf") && fs::exists(ziel / "y_100.pdf") && !fs::exists(ziel / "y_101.pdf"));
    QCOMPARE(f.zeilen(), zeilen);

    // The same rows as one collected PDF: 300 pages.
    QTest::mouseClick(f.schalter(), Qt::LeftButton);
    QVERIFY(f.app.single);
    QString text;
    Antworten b({[&](QWidget* w) {
                   qobject_cast<QFileDialog*>(w)->setDirectory(qs(t.pfad()));
                   test::eintippen(w, "alle");
                 },
                 [&](QWidget* w) {
                   text = qobject_cast<QMessageBox*>(w)->text();
                   test::klicken(w, QMessageBox::Ok);
                 }});
    f.klick("PDF erstellen");
    QCOMPARE(text, qs(t.pfad() / "alle.pdf"));
    QCOMPARE(test::pdfinfo((t.pfad() / "alle.pdf").string()).seiten, 300);
  }
  void a_save_name_typed_as_a_listed_image_shows_the_engines_refusal_and_keeps_the_image() {
    test::TempOrdner t;
    png(t.pfad() / "foto1.png");
    png(t.pfad() / "foto2.png");
    const std::vector<uint8_t> vorher = test::lesen(t.pfad() / "foto1.png");
    Fenster f;
    const QStringList zeilen{qs(t.pfad() / "foto1.png"), qs(t.pfad() / "foto2.png")};
    f.fuellen(zeilen);
    QString text, titel;
    Antworten a({[&](QWidget* w) {
                   auto* d = qobject_cast<QFileDialog*>(w);
                   d->setDirectory(qs(t.pfad()));
                   // As if the dialog's question whether to replace the file had been answered
                   // yes (a box inside the dialog's accept, which the answers can't reach).
                   d->setOption(QFileDialog::DontConfirmOverwrite);
                   test::eintippen(w, "foto1.png");
                 },
                 [&](QWidget* w) {
                   auto* box = qobject_cast<QMessageBox*>(w);
                   QVERIFY(box);
                   titel = box->windowTitle();
                   text = box->text();
                   test::klicken(w, QMessageBox::Ok);
                 }});
    f.klick("PDF erstellen");
    QCOMPARE(a.unerwartet(), 0);
    QCOMPARE(titel, QString("Fehler"));
    QCOMPARE(text, qs(t.pfad() / "foto1.png") +
                       ": ist eines der Bilder der Liste; das PDF wuerde es ersetzen, bitte "
                       "einen anderen Namen waehlen");
    QCOMPARE(test::lesen(t.pfad() / "foto1.png"), vorher);
    QCOMPARE(dateien_in(t.pfad()), (std::vector<std::string>{"foto1.png", "foto2.png"}));
    QCOMPARE(f.zeilen(), zeilen);
  }
};

QTEST_MAIN(EingabenTest)
#include "app_inputs_test.moc"
