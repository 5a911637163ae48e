// The window driven as a user drives it: buttons pressed with the mouse, the real file dialogs
// and message boxes answered as they come up. Runs on the offscreen platform.
#include <QAbstractItemView>
#include <QApplication>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLabel>
#include <QListView>
#include <QMessageBox>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QFile>
#include <QTest>
#include <filesystem>

#include "dialogs.h"
#include "bilder.h"
#include "window.h"
#include "paginor.h"
#include "paginor_engine.h"
#include "werkzeug.h"

namespace fs = std::filesystem;
using test::Antworten;
using test::Fenster;

Q_DECLARE_METATYPE(QList<int>)

namespace {

QString qs(const fs::path& p) { return QString::fromStdString(p.string()); }

// A small PNG at `p`.
void png(const fs::path& p, int w = 24, int h = 16) {
  test::schreiben(p, test::png_bauen(test::muster(w, h)));
}

// The file names a file dialog currently lists in its folder, once it has read them.
QStringList gezeigte_namen(QFileDialog* d, int mindestens) {
  auto* view = d->findChild<QListView*>("listView");
  auto* model = d->findChild<QFileSystemModel*>();
  if (!view || !model) return {};
  QStringList names;
  QElapsedTimer t;
  t.start();
  do {
    QTest::qWait(20);
    names.clear();
    const QModelIndex root = view->rootIndex();
    for (int r = 0; r < model->rowCount(root); ++r)
      names << model->index(r, 0, root).data().toString();
  } while (names.size() < mindestens && t.elapsed() < 3000);
  names.sort();
  return names;
}

std::vector<std::string> dateien_in(const fs::path& dir) {
  std::vector<std::string> n;
  for (const auto& e : fs::directory_iterator(dir)) n.push_back(e.path().filename().string());
  std::sort(n.begin(), n.end());
  return n;
}

// What the engine itself says for this job, to compare with the box.
QString engine_meldung(const std::vector<std::string>& files, const std::string& out, bool single) {
  try {
    paginor::to_pdf(files, out, single);
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  }
  return {};
}

}  // namespace

class FensterTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    paginor::apply_theme(*qApp);
    QVERIFY2(paginor::load_translations(*qApp), "qtbase_de fehlt");
  }

  void ein_frischer_start_zeigt_eine_leere_liste_und_den_schalter_an() {
    Fenster f;
    QCOMPARE(f.root.windowTitle(), QString::fromUtf8("Paginor 1.1.1 \u2014 Morrowfen"));
    QCOMPARE(f.root.size(), QSize(820, 600));
    QCOMPARE(f.root.minimumSize(), QSize(0, 0));
    QCOMPARE(f.root.maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
    QCOMPARE(f.app.list->count(), 0);
    QVERIFY(f.app.single);
    QVERIFY(f.schalter());
    QVERIFY(f.schalter()->isChecked());
    QCOMPARE(f.schalter()->text(), QString("Ein Sammel-PDF (sonst je Bild ein PDF)"));
    QCOMPARE(f.app.root, &f.root);

    // The list box: its own two colours, no scroll bars, nothing to edit or drag.
    QCOMPARE(f.app.list->palette().color(QPalette::Base), QColor("#1b1f2a"));
    QCOMPARE(f.app.list->palette().color(QPalette::Text), QColor("#e6ecf5"));
    const QImage bild = f.app.list->grab().toImage();
    QCOMPARE(bild.pixelColor(bild.width() / 2, bild.height() / 2), QColor("#1b1f2a"));
    QCOMPARE(f.app.list->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(f.app.list->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(f.app.list->editTriggers(), QAbstractItemView::NoEditTriggers);
    QCOMPARE(f.app.list->dragDropMode(), QAbstractItemView::NoDragDrop);
    QVERIFY(!f.app.list->acceptDrops());

    // Five buttons with their roles, and the hint.
    const QList<QPair<QString, QString>> knoepfe = {{"Bilder hinzufuegen", "secondary"},
                                                    {"Nach oben", "secondary"},
                                                    {"Nach unten", "secondary"},
                                                    {"Entfernen", "danger"},
                                                    {"PDF erstellen", "success"}};
    QCOMPARE(f.root.findChildren<QPushButton*>().size(), knoepfe.size());
    for (const auto& [text, rolle] : knoepfe) {
      QVERIFY2(f.knopf(text), qPrintable(text));
      QCOMPARE(f.knopf(text)->property("role").toString(), rolle);
    }
    auto labels = f.root.findChildren<QLabel*>();
    QCOMPARE(labels.size(), 1);
    QCOMPARE(labels[0]->text(), QString("Reihenfolge oben = Seitenreihenfolge im PDF."));
    QCOMPARE(labels[0]->property("role").toString(), QString("secondary"));
  }

  void die_bedienelemente_liegen_in_ihrer_reihenfolge_mit_ihren_raendern() {
    Fenster f;
    auto lage = [&](QWidget* w) { return QRect(w->mapTo(&f.root, QPoint(0, 0)), w->size()); };
    const QRect add = lage(f.knopf("Bilder hinzufuegen"));
    const QRect up = lage(f.knopf("Nach oben"));
    const QRect down = lage(f.knopf("Nach unten"));
    const QRect rem = lage(f.knopf("Entfernen"));
    const QRect list = lage(f.app.list);
    const QRect toggle = lage(f.schalter());
    const QRect make = lage(f.knopf("PDF erstellen"));
    const QRect hint = lage(f.root.findChild<QLabel*>());

    // Row 1: 12 left, 8 top; "Nach oben" and "Entfernen" carry 4 on each side.
    QCOMPARE(add.topLeft(), QPoint(12, 8));
    QCOMPARE(up.left(), add.right() + 1 + 4);
    QCOMPARE(down.left(), up.right() + 1 + 4);
    QCOMPARE(rem.left(), down.right() + 1 + 4);
    for (const QRect& r : {up, down, rem}) QCOMPARE(r.top(), add.top());
    const int row1_bottom = std::max({add.bottom(), up.bottom(), down.bottom(), rem.bottom()});

    // The list: 12 on each side, 8 above and below, under row 1's 8.
    QCOMPARE(list.left(), 12);
    QCOMPARE(list.width(), 820 - 24);
    QCOMPARE(list.top(), row1_bottom + 1 + 8 + 8);

    // The toggle row: 12 left, no margin above or below; the button: 12 left, 8 above and below.
    QCOMPARE(toggle.left(), 12);
    QCOMPARE(toggle.top(), list.bottom() + 1 + 8);
    QCOMPARE(make.left(), 12);
    QCOMPARE(make.top(), toggle.bottom() + 1 + 8);
    QVERIFY(make.width() < 300);  // at the left edge, not stretched

    // The hint: 14 left, right under the button's 8, down to the window's edge.
    QCOMPARE(hint.left(), 14);
    QCOMPARE(hint.top(), make.bottom() + 1 + 8);
    QCOMPARE(hint.bottom(), 600 - 1);

    // The list asks for 16 rows and takes all the spare room as the window grows.
    QVERIFY(f.app.list->sizeHint().height() >= 16 * f.app.list->fontMetrics().lineSpacing());
    f.root.resize(1000, 800);
    QTRY_COMPARE(f.app.list->height(), list.height() + 200);
    QCOMPARE(f.app.list->width(), list.width() + 180);
    QCOMPARE(lage(f.knopf("Bilder hinzufuegen")).topLeft(), QPoint(12, 8));
  }

  void die_knopfrollen_haben_ihre_farben() {
    Fenster f;
    auto farbe = [&](const QString& text) {
      const QImage b = f.knopf(text)->grab().toImage();
      return b.pixelColor(6, b.height() / 2);
    };
    const QColor danger = farbe("Entfernen");
    const QColor success = farbe("PDF erstellen");
    const QColor secondary = farbe("Nach oben");
    QVERIFY2(danger.red() > 2 * danger.green(), qPrintable(danger.name()));
    QVERIFY2(success.green() > 2 * success.red(), qPrintable(success.name()));
    QVERIFY2(std::abs(secondary.red() - secondary.green()) < 30, qPrintable(secondary.name()));
    QVERIFY(secondary.lightness() < 100);  // dark, like the rest of the window
  }

  void der_schalter_ist_an_single_gebunden_und_als_rundschalter_gezeichnet() {
    Fenster f;
    f.fuellen({"/x/a.png"});
    auto knopf_rechts = [&] {
      const QImage b = f.schalter()->grab().toImage();
      const int y = b.height() / 2;
      // The knob is the light disc: compare the track's two ends.
      return b.pixelColor(34, y).lightness() > b.pixelColor(10, y).lightness();
    };
    QVERIFY(knopf_rechts());
    QTest::mouseClick(f.schalter(), Qt::LeftButton);
    QVERIFY(!f.app.single);
    QVERIFY(!f.schalter()->isChecked());
    QVERIFY(!knopf_rechts());
    QTest::mouseClick(f.schalter(), Qt::LeftButton);
    QVERIFY(f.app.single);
    QVERIFY(knopf_rechts());
    QCOMPARE(f.zeilen(), QStringList{"/x/a.png"});  // switching runs nothing
  }

  void hinzufuegen_zeigt_den_bilderdialog_und_haengt_die_wahl_an() {
    test::TempOrdner t;
    for (const char* n : {"IMG_0001.JPG", "b.png", "c.TIFF", "d.jpeg", "e.bmp", "f.webp", "g.Webp"})
      test::schreiben(t.pfad() / n, std::string("x"));
    for (const char* n : {"notiz.txt", "h.gif", "i.pdf"})
      test::schreiben(t.pfad() / n, std::string("x"));

    Fenster f;
    f.fuellen({"/schon/da.png"});
    QStringList gezeigt, gewaehlt;
    Antworten a({[&](QWidget* w) {
      auto* d = qobject_cast<QFileDialog*>(w);
      QVERIFY(d);
      QObject::connect(d, &QFileDialog::filesSelected, [&](const QStringList& l) { gewaehlt = l; });
      QCOMPARE(d->nameFilters(), QStringList{"Bilder (*.jpg *.jpeg *.png *.bmp *.tiff *.webp)"});
      QCOMPARE(d->fileMode(), QFileDialog::ExistingFiles);
      QCOMPARE(d->acceptMode(), QFileDialog::AcceptOpen);
      // German standard buttons: Qt's translations are loaded.
      auto* box = d->findChild<QDialogButtonBox*>();
      QVERIFY(box);
      QCOMPARE(box->button(QDialogButtonBox::Cancel)->text(), QString("Abbrechen"));
      d->setDirectory(qs(t.pfad()));
      gezeigt = gezeigte_namen(d, 7);
      test::eintippen(d, "\"IMG_0001.JPG\" \"b.png\" \"c.TIFF\"");
    }});
    f.klick("Bilder hinzufuegen");
    QCOMPARE(a.gezeigt(), 1);
    QCOMPARE(a.unerwartet(), 0);
    // Upper-case names match too; nothing else is offered.
    QCOMPARE(gezeigt, (QStringList{"IMG_0001.JPG", "b.png", "c.TIFF", "d.jpeg", "e.bmp", "f.webp",
                                   "g.Webp"}));
    // Appended after the rows present, in the order the dialog returns them (which depends on
    // whether its folder model had finished loading when the names were typed).
    QStringList drei = gewaehlt;
    drei.sort();
    QCOMPARE(drei, (QStringList{qs(t.pfad() / "IMG_0001.JPG"), qs(t.pfad() / "b.png"),
                                qs(t.pfad() / "c.TIFF")}));
    QCOMPARE(f.zeilen(), QStringList{"/schon/da.png"} + gewaehlt);
  }

  void dieselbe_datei_zweimal_hinzugefuegt_steht_zweimal_da_und_abbrechen_aendert_nichts() {
    test::TempOrdner t;
    png(t.pfad() / "a.png");
    Fenster f;
    for (int i = 0; i < 2; ++i) {
      Antworten a({[&](QWidget* w) {
        qobject_cast<QFileDialog*>(w)->setDirectory(qs(t.pfad()));
        test::eintippen(w, "a.png");
      }});
      f.klick("Bilder hinzufuegen");
      QCOMPARE(a.gezeigt(), 1);
    }
    const QStringList zwei{qs(t.pfad() / "a.png"), qs(t.pfad() / "a.png")};
    QCOMPARE(f.zeilen(), zwei);

    Antworten abbruch({[&](QWidget* w) { qobject_cast<QDialog*>(w)->reject(); }});
    f.klick("Bilder hinzufuegen");
    QCOMPARE(abbruch.gezeigt(), 1);
    QCOMPARE(f.zeilen(), zwei);
  }

  void entfernen_data() {
    QTest::addColumn<QList<int>>("auswahl");
    QTest::addColumn<QStringList>("danach");
    QTest::newRow("nichts markiert") << QList<int>{} << QStringList{"a", "b", "c", "d", "e"};
    QTest::newRow("eine mittlere") << QList<int>{2} << QStringList{"a", "b", "d", "e"};
    QTest::newRow("verstreute") << QList<int>{0, 2, 4} << QStringList{"b", "d"};
    QTest::newRow("nebeneinander") << QList<int>{3, 4} << QStringList{"a", "b", "c"};
    QTest::newRow("alle") << QList<int>{0, 1, 2, 3, 4} << QStringList{};
  }
  void entfernen() {
    QFETCH(QList<int>, auswahl);
    QFETCH(QStringList, danach);
    Fenster f;
    f.fuellen({"a", "b", "c", "d", "e"});
    f.markieren(auswahl);
    Antworten a({});
    f.klick("Entfernen");
    QCOMPARE(f.zeilen(), danach);
    QCOMPARE(a.gezeigt(), 0);  // no question, no message
  }

  void verschieben_data() {
    QTest::addColumn<QList<int>>("auswahl");
    QTest::addColumn<QStringList>("klicks");
    QTest::addColumn<QStringList>("danach");
    QTest::addColumn<QList<int>>("markiert");
    const QString up = "Nach oben", down = "Nach unten";
    QTest::newRow("nach unten auf zeile 0")
        << QList<int>{0} << QStringList{down} << QStringList{"b", "a", "c"} << QList<int>{1};
    QTest::newRow("zweimal nach unten wandert weiter")
        << QList<int>{0} << QStringList{down, down} << QStringList{"b", "c", "a"} << QList<int>{2};
    QTest::newRow("dritte zeile zweimal nach oben")
        << QList<int>{2} << QStringList{up, up} << QStringList{"c", "a", "b"} << QList<int>{0};
    QTest::newRow("oberste nach oben bleibt")
        << QList<int>{0} << QStringList{up} << QStringList{"a", "b", "c"} << QList<int>{0};
    QTest::newRow("unterste nach unten bleibt")
        << QList<int>{2} << QStringList{down} << QStringList{"a", "b", "c"} << QList<int>{2};
    QTest::newRow("nichts markiert, nach oben")
        << QList<int>{} << QStringList{up} << QStringList{"a", "b", "c"} << QList<int>{};
    QTest::newRow("nichts markiert, nach unten")
        << QList<int>{} << QStringList{down} << QStringList{"a", "b", "c"} << QList<int>{};
    // Only the topmost selected row moves; its new row joins the selection, none is cleared.
    QTest::newRow("zwei markiert, nach unten")
        << QList<int>{0, 2} << QStringList{down} << QStringList{"b", "a", "c"} << QList<int>{1, 2};
    QTest::newRow("zwei markiert, nach oben")
        << QList<int>{1, 2} << QStringList{up} << QStringList{"b", "a", "c"} << QList<int>{0, 2};
    QTest::newRow("zwei markiert, oberste am rand")
        << QList<int>{0, 1} << QStringList{up} << QStringList{"a", "b", "c"} << QList<int>{0, 1};
  }
  void verschieben() {
    QFETCH(QList<int>, auswahl);
    QFETCH(QStringList, klicks);
    QFETCH(QStringList, danach);
    QFETCH(QList<int>, markiert);
    Fenster f;
    f.fuellen({"a", "b", "c"});
    f.markieren(auswahl);
    Antworten a({});
    for (const QString& k : klicks) f.klick(k);
    QCOMPARE(f.zeilen(), danach);
    QCOMPARE(f.markiert(), markiert);
    QCOMPARE(a.gezeigt(), 0);
  }

  void move_von_hand_mit_d() {
    Fenster f;
    f.fuellen({"a", "b", "c"});
    f.markieren({1});
    f.app.move(1);
    QCOMPARE(f.zeilen(), (QStringList{"a", "c", "b"}));
    f.app.move(-1);
    f.app.move(-1);
    QCOMPARE(f.zeilen(), (QStringList{"b", "a", "c"}));
    QCOMPARE(f.markiert(), QList<int>{0});
  }

  void schliessen_mit_eintraegen_fragt_nicht() {
    Fenster f;
    f.fuellen({"/x/a.png", "/x/b.png"});
    Antworten a({});
    QVERIFY(f.root.close());
    QVERIFY(!f.root.isVisible());
    QCOMPARE(a.gezeigt(), 0);
  }

  void erstellen_mit_leerer_liste_bittet_um_bilder_und_oeffnet_keinen_dialog() {
    for (bool single : {true, false}) {
      Fenster f;
      if (!single) QTest::mouseClick(f.schalter(), Qt::LeftButton);
      Antworten a({[](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        QVERIFY(box);
        QCOMPARE(box->windowTitle(), QString("Bilder"));
        QCOMPARE(box->text(), QString("Bitte zuerst Bilder hinzufuegen."));
        QCOMPARE(box->icon(), QMessageBox::Information);
        QCOMPARE(box->button(QMessageBox::Ok)->text(), QString("OK"));
        test::klicken(w, QMessageBox::Ok);
      }});
      f.klick("PDF erstellen");
      QCOMPARE(a.gezeigt(), 1);
      QCOMPARE(a.unerwartet(), 0);
      QCOMPARE(f.app.single, single);
    }
  }

  void der_speicherdialog_hat_seine_einstellungen_und_abbrechen_schreibt_nichts() {
    test::TempOrdner t;
    png(t.pfad() / "a.png");
    Fenster f;
    f.fuellen({qs(t.pfad() / "a.png")});
    Antworten a({[&](QWidget* w) {
      auto* d = qobject_cast<QFileDialog*>(w);
      QVERIFY(d);
      QCOMPARE(d->acceptMode(), QFileDialog::AcceptSave);
      QCOMPARE(d->defaultSuffix(), QString("pdf"));
      QCOMPARE(d->nameFilters(), QStringList{"PDF (*.pdf)"});
      QCOMPARE(d->findChild<QLineEdit*>("fileNameEdit")->text(), QString("bilder.pdf"));
      QCOMPARE(d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->text(),
               QString("Abbrechen"));
      d->setDirectory(qs(t.pfad()));
      d->reject();
    }});
    f.klick("PDF erstellen");
    QCOMPARE(a.gezeigt(), 1);
    QCOMPARE(a.unerwartet(), 0);  // silent
    QCOMPARE(dateien_in(t.pfad()), std::vector<std::string>{"a.png"});
    QCOMPARE(f.zeilen(), QStringList{qs(t.pfad() / "a.png")});
  }

  void der_ordnerdialog_heisst_zielordner_und_abbrechen_schreibt_nichts() {
    test::TempOrdner t;
    png(t.pfad() / "a.png");
    Fenster f;
    f.fuellen({qs(t.pfad() / "a.png")});
    QTest::mouseClick(f.schalter(), Qt::LeftButton);
    Antworten a({[&](QWidget* w) {
      auto* d = qobject_cast<QFileDialog*>(w);
      QVERIFY(d);
      QCOMPARE(d->windowTitle(), QString("Zielordner"));
      QCOMPARE(d->fileMode(), QFileDialog::Directory);
      d->setDirectory(qs(t.pfad()));
      d->reject();
    }});
    f.klick("PDF erstellen");
    QCOMPARE(a.gezeigt(), 1);
    QCOMPARE(a.unerwartet(), 0);
    QCOMPARE(dateien_in(t.pfad()), std::vector<std::string>{"a.png"});
    QVERIFY(!f.app.single);
  }

  void ein_unlesbarer_eintrag_zeigt_die_meldung_der_engine_und_schreibt_nichts() {
    for (bool single : {true, false}) {
      test::TempOrdner t;
      const fs::path ziel = t.pfad() / "ziel";
      fs::create_directory(ziel);
      png(t.pfad() / "a.png");
      png(t.pfad() / "b.png");
      test::schreiben(t.pfad() / "kaputt.jpg", std::string("kein Bild, nur Text\n"));
      const QStringList zeilen{qs(t.pfad() / "a.png"), qs(t.pfad() / "b.png"),
                               qs(t.pfad() / "kaputt.jpg")};
      Fenster f;
      f.fuellen(zeilen);
      f.markieren({1});
      if (!single) QTest::mouseClick(f.schalter(), Qt::LeftButton);

      std::vector<std::string> files;
      for (const QString& z : zeilen) files.push_back(z.toStdString());
      const std::string out = single ? (ziel / "x.pdf").string() : ziel.string();
      const QString erwartet = engine_meldung(files, out, single);
      QVERIFY(!erwartet.isEmpty());

      QString text;
      Antworten a({[&](QWidget* w) {
                     qobject_cast<QFileDialog*>(w)->setDirectory(qs(ziel));
                     if (single)
                       test::eintippen(w, "x.pdf");
                     else
                       static_cast<QDialog*>(w)->accept();
                   },
                   [&](QWidget* w) {
                     auto* box = qobject_cast<QMessageBox*>(w);
                     QVERIFY(box);
                     QCOMPARE(box->windowTitle(), QString("Fehler"));
                     QCOMPARE(box->icon(), QMessageBox::Critical);
                     text = box->text();
                     test::klicken(w, QMessageBox::Ok);
                   }});
      f.klick("PDF erstellen");
      QCOMPARE(a.gezeigt(), 2);
      QCOMPARE(a.unerwartet(), 0);
      QCOMPARE(text, erwartet);
      QVERIFY(fs::is_empty(ziel));
      QCOMPARE(f.zeilen(), zeilen);
      QCOMPARE(f.markiert(), QList<int>{1});
      QCOMPARE(f.app.single, single);
    }
  }

  void ein_sammel_pdf_durch_das_fenster() {
    test::TempOrdner t;
    png(t.pfad() / "a.png", 30, 20);
    png(t.pfad() / "b.png", 20, 30);
    Fenster f;
    const QStringList zeilen{qs(t.pfad() / "a.png"), qs(t.pfad() / "b.png"), qs(t.pfad() / "a.png")};
    f.fuellen(zeilen);
    QString text;
    Antworten a({[&](QWidget* w) {
                   qobject_cast<QFileDialog*>(w)->setDirectory(qs(t.pfad()));
                   test::eintippen(w, "sammlung");  // no extension typed: ".pdf" is added
                 },
                 [&](QWidget* w) {
                   auto* box = qobject_cast<QMessageBox*>(w);
                   QVERIFY(box);
                   QCOMPARE(box->windowTitle(), QString("Fertig"));
                   QCOMPARE(box->icon(), QMessageBox::Information);
                   text = box->text();
                   test::klicken(w, QMessageBox::Ok);
                 }});
    f.klick("PDF erstellen");
    QCOMPARE(a.gezeigt(), 2);
    QCOMPARE(a.unerwartet(), 0);
    const fs::path pdf = t.pfad() / "sammlung.pdf";
    QCOMPARE(text, qs(pdf));
    const test::PdfInfo info = test::pdfinfo(pdf.string());
    QCOMPARE(info.seiten, 3);
    QCOMPARE(info.groessen[0], (std::pair<double, double>{30, 20}));
    QCOMPARE(info.groessen[1], (std::pair<double, double>{20, 30}));
    QCOMPARE(f.zeilen(), zeilen);
    QVERIFY(f.app.single);
  }

  void je_bild_ein_pdf_durch_das_fenster_meldet_die_anzahl() {
    struct Fall {
      std::vector<std::string> bilder;  // relative to the temp folder
      std::vector<std::string> pdfs;
    };
    const std::vector<Fall> faelle = {
        {{"a/x.png", "b/x.png", "c/y.png"}, {"x.pdf", "x_2.pdf", "y.pdf"}},
        {{"a/x.png"}, {"x.pdf"}},  // one image: still "1 PDFs in"
    };
    for (const Fall& fall : faelle) {
      test::TempOrdner t;
      const fs::path ziel = t.pfad() / "ziel";
      fs::create_directory(ziel);
      Fenster f;
      QStringList zeilen;
      for (const std::string& b : fall.bilder) {
        fs::create_directories((t.pfad() / b).parent_path());
        png(t.pfad() / b);
        zeilen << qs(t.pfad() / b);
      }
      f.fuellen(zeilen);
      QTest::mouseClick(f.schalter(), Qt::LeftButton);
      QString gewaehlt, text;
      Antworten a({[&](QWidget* w) {
                     auto* d = qobject_cast<QFileDialog*>(w);
                     d->setDirectory(qs(ziel));
                     gewaehlt = d->directory().absolutePath();
                     static_cast<QDialog*>(d)->accept();
                   },
                   [&](QWidget* w) {
                     auto* box = qobject_cast<QMessageBox*>(w);
                     QVERIFY(box);
                     QCOMPARE(box->windowTitle(), QString("Fertig"));
                     QCOMPARE(box->icon(), QMessageBox::Information);
                     text = box->text();
                     test::klicken(w, QMessageBox::Ok);
                   }});
      f.klick("PDF erstellen");
      QCOMPARE(a.gezeigt(), 2);
      QCOMPARE(text, QString::number(fall.bilder.size()) + " PDFs in " + qs(ziel));
      QCOMPARE(dateien_in(ziel), fall.pdfs);
      for (const std::string& p : fall.pdfs) QCOMPARE(test::pdfinfo((ziel / p).string()).seiten, 1);
      QCOMPARE(f.zeilen(), zeilen);
      QVERIFY(!f.app.single);
    }
  }

  // Last: it points Qt's settings at a folder that is gone when the test ends.
  void qts_dialoge_hinterlassen_keine_einstellungen_beim_benutzer() {
    const QString benutzer = qEnvironmentVariable("XDG_CONFIG_HOME");
    QVERIFY(!benutzer.isEmpty());
    QFile::remove(benutzer + "/QtProject.conf");
    QTemporaryDir lauf;
    paginor::keep_no_settings(lauf.path());
    {
      QFileDialog d;
      QTimer::singleShot(0, &d, &QDialog::reject);
      d.exec();
    }  // the dialog writes its history when it is destroyed
    QVERIFY(!QFile::exists(benutzer + "/QtProject.conf"));
    QVERIFY(QFile::exists(lauf.path() + "/QtProject.conf"));
  }
};

QTEST_MAIN(FensterTest)
#include "app_test.moc"
