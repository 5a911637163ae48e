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
#include <functional>

#include "dialogs.h"
#include "bilder.h"
#include "window.h"
#include "paginor.h"
#include "paginor_engine.h"
#include "qpfad.h"
#include "werkzeug.h"

namespace fs = std::filesystem;
using test::DialogAnswers;
using test::qs;
using test::Window;

// Drives the program's window through Qt Test: a test builds its own Window, fills the list,
// clicks buttons by their text, then compares rows, selection, message boxes and files on disk
// with what it expects. A click that opens a dialog blocks in that dialog's event loop, so the
// DialogAnswers must be armed before the click; its counters are read once the click has returned.
// Theme and translations are set once for the whole run, and the last slot redirects Qt's
// settings, so slot order matters. QList<int> is declared here as a meta type for the test data
// columns.
Q_DECLARE_METATYPE(QList<int>)

namespace {

// A small PNG at `p`.
void png(const fs::path& p, int w = 24, int h = 16) {
  // The default size is landscape; tests that check page sizes pass their own, such as 30 by 20.
  test::schreiben(p, test::png_bauen(test::muster(w, h)));
}

// The file names a file dialog currently lists in its folder, once it has read them.
QStringList listed_names(QFileDialog* d, int at_least) {
  // "listView" is an object name inside Qt's own widget-based file dialog. With a native dialog
  // there would be no such child, and the result would be an empty list.
  auto* view = d->findChild<QListView*>("listView");
  auto* model = d->findChild<QFileSystemModel*>();
  if (!view || !model) return {};
  QStringList names;
  QElapsedTimer t;
  t.start();
  // The model reads the folder in the background and delivers rows through the event loop, so the
  // wait has to come before the first count. The loop ends at `at_least` names or after 3 seconds;
  // on a timeout the caller gets what was there and its comparison fails instead of the test
  // hanging.
  do {
    QTest::qWait(20);
    names.clear();
    // Asked for again in each pass, because a QModelIndex must not be kept across event loop turns
    // in which the model can change.
    const QModelIndex root = view->rootIndex();
    for (int r = 0; r < model->rowCount(root); ++r)
      names << model->index(r, 0, root).data().toString();
  } while (names.size() < at_least && t.elapsed() < 3000);
  // Makes the result independent of the dialog's own sorting. The sort is case-sensitive, so
  // "IMG_0001.JPG" comes before "b.png".
  names.sort();
  return names;
}

// Calls `on_paint` for every paint event of the widget it watches.
class PaintWatch : public QObject {
 public:
  explicit PaintWatch(std::function<void()> on_paint) : on_paint_(std::move(on_paint)) {}
  // The callback runs before the widget handles the event. Returning false passes the event on;
  // true would swallow it and the widget would not be painted.
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) on_paint_();
    return false;
  }

 private:
  std::function<void()> on_paint_;
};

}  // namespace

// Qt Test runs the private slots in the order they are declared. A slot whose name ends in _data
// fills the table for the slot of the same name without that ending, which then runs once per row.
class AppTest : public QObject {
  Q_OBJECT

 private slots:
  // Runs once before the other slots; if it fails, Qt Test runs none of them. The colour checks
  // rely on the theme, and the checks for "Abbrechen" on the translations.
  void initTestCase() {
    paginor::apply_theme(*qApp);
    QVERIFY2(paginor::load_translations(*qApp), "qtbase_de missing");
  }

  void a_fresh_start_shows_an_empty_list_and_the_toggle_on() {
    Window f;
    QCOMPARE(f.root.windowTitle(), QString::fromUtf8("Paginor 1.1.1 \u2014 Morrowfen"));
    QCOMPARE(f.root.size(), QSize(820, 600));
    // Minimum and maximum are Qt's defaults, which shows that 820 by 600 is a starting size and
    // not a fixed one.
    QCOMPARE(f.root.minimumSize(), QSize(0, 0));
    QCOMPARE(f.root.maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
    QCOMPARE(f.app.list->count(), 0);
    QVERIFY(f.app.single);
    QVERIFY(f.toggle());
    QVERIFY(f.toggle()->isChecked());
    QCOMPARE(f.toggle()->text(), QString("Ein Sammel-PDF (sonst je Bild ein PDF)"));
    QCOMPARE(f.app.root, &f.root);

    // The list box: its own two colours, no scroll bars, nothing to edit or drag.
    QCOMPARE(f.app.list->palette().color(QPalette::Base), QColor("#1b1f2a"));
    QCOMPARE(f.app.list->palette().color(QPalette::Text), QColor("#e6ecf5"));
    // The palette says what the list was given, not what gets drawn, as a style can override it.
    // So one pixel is checked as well; the list is empty, so its centre shows plain background.
    const QImage image = f.app.list->grab().toImage();
    QCOMPARE(image.pixelColor(image.width() / 2, image.height() / 2), QColor("#1b1f2a"));
    QCOMPARE(f.app.list->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(f.app.list->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(f.app.list->editTriggers(), QAbstractItemView::NoEditTriggers);
    QCOMPARE(f.app.list->dragDropMode(), QAbstractItemView::NoDragDrop);
    QVERIFY(!f.app.list->acceptDrops());

    // Five buttons with their roles, and the hint.
    const QList<QPair<QString, QString>> buttons = {{"Bilder hinzufuegen", "secondary"},
                                                    {"Nach oben", "secondary"},
                                                    {"Nach unten", "secondary"},
                                                    {"Entfernen", "danger"},
                                                    {"PDF erstellen", "success"}};
    // Comparing the count first makes an additional button fail the test, which the lookups by
    // text below would not notice.
    QCOMPARE(f.root.findChildren<QPushButton*>().size(), buttons.size());
    for (const auto& [text, role] : buttons) {
      QVERIFY2(f.button(text), qPrintable(text));
      QCOMPARE(f.button(text)->property("role").toString(), role);
    }
    auto labels = f.root.findChildren<QLabel*>();
    QCOMPARE(labels.size(), 1);
    QCOMPARE(labels[0]->text(), QString("Reihenfolge oben = Seitenreihenfolge im PDF."));
    QCOMPARE(labels[0]->property("role").toString(), QString("secondary"));
  }

  void the_controls_lie_in_their_order_with_their_margins() {
    Window f;
    // Translates a widget's position into window coordinates, so controls in different parent
    // widgets can be compared with each other.
    auto place = [&](QWidget* w) { return QRect(w->mapTo(&f.root, QPoint(0, 0)), w->size()); };
    const QRect add = place(f.button("Bilder hinzufuegen"));
    const QRect up = place(f.button("Nach oben"));
    const QRect down = place(f.button("Nach unten"));
    const QRect rem = place(f.button("Entfernen"));
    const QRect list = place(f.app.list);
    const QRect toggle = place(f.toggle());
    const QRect make = place(f.button("PDF erstellen"));
    const QRect hint = place(f.root.findChild<QLabel*>());

    // Row 1: 12 left, 8 top; "Nach oben" and "Entfernen" carry 4 on each side.
    QCOMPARE(add.topLeft(), QPoint(12, 8));
    // QRect::right() is the last pixel inside the rectangle, so + 1 is the first one past it and +
    // 4 the margin. A button at 12 with a width of 100 has right() 111, and its neighbour must
    // start at 116.
    QCOMPARE(up.left(), add.right() + 1 + 4);
    QCOMPARE(down.left(), up.right() + 1 + 4);
    QCOMPARE(rem.left(), down.right() + 1 + 4);
    for (const QRect& r : {up, down, rem}) QCOMPARE(r.top(), add.top());
    // The buttons share a top edge but may differ in height; the tallest one decides where the row
    // ends.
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
    // bottom() is inclusive too: in a window 600 high the last pixel row is 599.
    QCOMPARE(hint.bottom(), 600 - 1);

    // The list asks for 16 rows and takes all the spare room as the window grows.
    QVERIFY(f.app.list->sizeHint().height() >= 16 * f.app.list->fontMetrics().lineSpacing());
    // From 820 by 600 to 1000 by 800 the window gains 180 in width and 200 in height, and the list
    // must take both in full. The new layout arrives through events, hence the retrying comparison
    // first; once the height fits, the width can be read directly.
    f.root.resize(1000, 800);
    QTRY_COMPARE(f.app.list->height(), list.height() + 200);
    QCOMPARE(f.app.list->width(), list.width() + 180);
    QCOMPARE(place(f.button("Bilder hinzufuegen")).topLeft(), QPoint(12, 8));
  }

  void the_button_roles_have_their_colours() {
    Window f;
    auto colour = [&](const QString& text) {
      // Samples the button at half height and 6 pixels from its left edge, past the border and
      // away from the middle, where label text would distort the colour.
      const QImage b = f.button(text)->grab().toImage();
      return b.pixelColor(6, b.height() / 2);
    };
    const QColor danger = colour("Entfernen");
    const QColor success = colour("PDF erstellen");
    const QColor secondary = colour("Nach oben");
    // Ratios instead of exact values leave room for a change of shade. A red of 200 passes with a
    // green of 53 (200 > 106) but fails with 110 (200 < 220).
    QVERIFY2(danger.red() > 2 * danger.green(), qPrintable(danger.name()));
    QVERIFY2(success.green() > 2 * success.red(), qPrintable(success.name()));
    QVERIFY2(std::abs(secondary.red() - secondary.green()) < 30, qPrintable(secondary.name()));
    QVERIFY(secondary.lightness() < 100);  // dark, like the rest of the window
  }

  void the_toggle_is_bound_to_single_and_drawn_as_a_switch() {
    Window f;
    f.fill({"/x/a.png"});
    // Comparing two points of the same picture needs no exact colours, but it does depend on the
    // switch's geometry: if its size or position inside the widget changes, x = 10 and x = 34 have
    // to be chosen anew.
    auto knob_right = [&] {
      const QImage b = f.toggle()->grab().toImage();
      const int y = b.height() / 2;
      // The knob is the light disc: compare the track's two ends.
      return b.pixelColor(34, y).lightness() > b.pixelColor(10, y).lightness();
    };
    QVERIFY(knob_right());
    QTest::mouseClick(f.toggle(), Qt::LeftButton);
    QVERIFY(!f.app.single);
    QVERIFY(!f.toggle()->isChecked());
    QVERIFY(!knob_right());
    QTest::mouseClick(f.toggle(), Qt::LeftButton);
    QVERIFY(f.app.single);
    QVERIFY(knob_right());
    QCOMPARE(f.rows(), QStringList{"/x/a.png"});  // switching runs nothing
  }

  void add_shows_the_image_dialog_and_appends_the_choice() {
    test::TempOrdner t;
    // The files hold a single letter and no image data: the dialog selects by name, and the rows
    // are expected to be added without the content being decoded.
    for (const char* n : {"IMG_0001.JPG", "b.png", "c.TIFF", "d.jpeg", "e.bmp", "f.webp", "g.Webp"})
      test::schreiben(t.pfad() / n, std::string("x"));
    for (const char* n : {"notiz.txt", "h.gif", "i.pdf"})
      test::schreiben(t.pfad() / n, std::string("x"));

    Window f;
    f.fill({"/schon/da.png"});
    QStringList shown, chosen;
    DialogAnswers a({[&](QWidget* w) {
      auto* d = qobject_cast<QFileDialog*>(w);
      // A failed check inside an answer leaves just the lambda. DialogAnswers then rejects the
      // dialog that is still open, the click returns, and the slot goes on with the failure
      // recorded.
      QVERIFY(d);
      // The dialog exists only while the click is running, so the connection is made here.
      // `chosen` belongs to the test and outlives the dialog.
      QObject::connect(d, &QFileDialog::filesSelected, [&](const QStringList& l) { chosen = l; });
      QCOMPARE(d->nameFilters(), QStringList{"Bilder (*.jpg *.jpeg *.png *.bmp *.tiff *.webp)"});
      QCOMPARE(d->fileMode(), QFileDialog::ExistingFiles);
      QCOMPARE(d->acceptMode(), QFileDialog::AcceptOpen);
      // German standard buttons: Qt's translations are loaded.
      auto* box = d->findChild<QDialogButtonBox*>();
      QVERIFY(box);
      QCOMPARE(box->button(QDialogButtonBox::Cancel)->text(), QString("Abbrechen"));
      d->setDirectory(qs(t.pfad()));
      shown = listed_names(d, 7);
      // Several names go into the one field as quoted strings separated by spaces, which Qt's
      // dialog accepts in ExistingFiles mode.
      test::type_name(d, "\"IMG_0001.JPG\" \"b.png\" \"c.TIFF\"");
    }});
    f.click("Bilder hinzufuegen");
    QCOMPARE(a.shown(), 1);
    QCOMPARE(a.unexpected(), 0);
    // Upper-case names match too; nothing else is offered.
    QCOMPARE(shown, (QStringList{"IMG_0001.JPG", "b.png", "c.TIFF", "d.jpeg", "e.bmp", "f.webp",
                                 "g.Webp"}));
    // Appended after the rows present, in the order the dialog returns them (which depends on
    // whether its folder model had finished loading when the names were typed).
    QStringList three = chosen;
    // Sorts a copy, because `chosen` must keep the dialog's order for the comparison with the rows
    // below.
    three.sort();
    QCOMPARE(three, (QStringList{qs(t.pfad() / "IMG_0001.JPG"), qs(t.pfad() / "b.png"),
                                 qs(t.pfad() / "c.TIFF")}));
    QCOMPARE(f.rows(), QStringList{"/schon/da.png"} + chosen);
  }

  void the_same_file_added_twice_is_listed_twice_and_cancel_changes_nothing() {
    test::TempOrdner t;
    png(t.pfad() / "a.png");
    Window f;
    for (int i = 0; i < 2; ++i) {
      // A new object per pass starts counting at zero with an unused answer. The previous one is
      // gone by then, so two timers never poll the same dialog.
      DialogAnswers a({[&](QWidget* w) {
        qobject_cast<QFileDialog*>(w)->setDirectory(qs(t.pfad()));
        test::type_name(w, "a.png");
      }});
      f.click("Bilder hinzufuegen");
      QCOMPARE(a.shown(), 1);
    }
    const QStringList two{qs(t.pfad() / "a.png"), qs(t.pfad() / "a.png")};
    QCOMPARE(f.rows(), two);

    DialogAnswers cancel({[&](QWidget* w) { qobject_cast<QDialog*>(w)->reject(); }});
    f.click("Bilder hinzufuegen");
    QCOMPARE(cancel.shown(), 1);
    QCOMPARE(f.rows(), two);
  }

  void remove_rows_data() {
    QTest::addColumn<QList<int>>("selection");
    QTest::addColumn<QStringList>("after");
    QTest::newRow("nothing selected") << QList<int>{} << QStringList{"a", "b", "c", "d", "e"};
    QTest::newRow("one in the middle") << QList<int>{2} << QStringList{"a", "b", "d", "e"};
    // Catches a removal that goes from front to back without adjusting the indices: after row 0 is
    // gone, index 2 is "d", and index 4 no longer exists, which would leave b, c, e instead of b,
    // d.
    QTest::newRow("scattered") << QList<int>{0, 2, 4} << QStringList{"b", "d"};
    QTest::newRow("adjacent") << QList<int>{3, 4} << QStringList{"a", "b", "c"};
    QTest::newRow("alle") << QList<int>{0, 1, 2, 3, 4} << QStringList{};
  }
  void remove_rows() {
    QFETCH(QList<int>, selection);
    QFETCH(QStringList, after);
    Window f;
    f.fill({"a", "b", "c", "d", "e"});
    f.select(selection);
    // With no answers armed, a dialog that appears regardless is rejected and counted, so the test
    // fails at shown() instead of blocking.
    DialogAnswers a({});
    f.click("Entfernen");
    QCOMPARE(f.rows(), after);
    QCOMPARE(a.shown(), 0);  // no question, no message
  }

  void move_rows_data() {
    QTest::addColumn<QList<int>>("selection");
    QTest::addColumn<QStringList>("clicks");
    QTest::addColumn<QStringList>("after");
    QTest::addColumn<QList<int>>("selected");
    const QString up = "Nach oben", down = "Nach unten";
    QTest::newRow("down on row 0")
        << QList<int>{0} << QStringList{down} << QStringList{"b", "a", "c"} << QList<int>{1};
    // The selection has to follow the moved row: "a" goes from 0 to 1 to 2. If it stayed on row 0,
    // the second click would move "b" back down and restore a, b, c.
    QTest::newRow("down twice moves on")
        << QList<int>{0} << QStringList{down, down} << QStringList{"b", "c", "a"} << QList<int>{2};
    QTest::newRow("third row up twice")
        << QList<int>{2} << QStringList{up, up} << QStringList{"c", "a", "b"} << QList<int>{0};
    QTest::newRow("top row up stays")
        << QList<int>{0} << QStringList{up} << QStringList{"a", "b", "c"} << QList<int>{0};
    QTest::newRow("bottom row down stays")
        << QList<int>{2} << QStringList{down} << QStringList{"a", "b", "c"} << QList<int>{2};
    QTest::newRow("nothing selected, up")
        << QList<int>{} << QStringList{up} << QStringList{"a", "b", "c"} << QList<int>{};
    QTest::newRow("nothing selected, down")
        << QList<int>{} << QStringList{down} << QStringList{"a", "b", "c"} << QList<int>{};
    // Only the topmost selected row moves; its new row joins the selection, none is cleared.
    QTest::newRow("two selected, down")
        << QList<int>{0, 2} << QStringList{down} << QStringList{"b", "a", "c"} << QList<int>{1, 2};
    // "b" moves from 1 to 0 and takes its selection along, while "c" stays selected at 2. Row 1
    // now holds the unselected "a", hence {0, 2}.
    QTest::newRow("two selected, up")
        << QList<int>{1, 2} << QStringList{up} << QStringList{"b", "a", "c"} << QList<int>{0, 2};
    // When the topmost selected row cannot move, nothing moves: "b" is not tried in its place.
    QTest::newRow("two selected, topmost at the edge")
        << QList<int>{0, 1} << QStringList{up} << QStringList{"a", "b", "c"} << QList<int>{0, 1};
  }
  void move_rows() {
    QFETCH(QList<int>, selection);
    QFETCH(QStringList, clicks);
    QFETCH(QStringList, after);
    QFETCH(QList<int>, selected);
    Window f;
    f.fill({"a", "b", "c"});
    f.select(selection);
    DialogAnswers a({});
    // The selection is not set again between clicks, so a second click works on what the first one
    // left.
    for (const QString& k : clicks) f.click(k);
    QCOMPARE(f.rows(), after);
    QCOMPARE(f.selected(), selected);
    QCOMPARE(a.shown(), 0);
  }

  void move_called_directly_with_d() {
    Window f;
    f.fill({"a", "b", "c"});
    f.select({1});
    // The argument is the step: 1 moves down, -1 up. "b" goes from row 1 to 2, then with two steps
    // back through 1 to 0, and the selection goes with it.
    f.app.move(1);
    QCOMPARE(f.rows(), (QStringList{"a", "c", "b"}));
    f.app.move(-1);
    f.app.move(-1);
    QCOMPARE(f.rows(), (QStringList{"b", "a", "c"}));
    QCOMPARE(f.selected(), QList<int>{0});
  }

  void closing_with_rows_asks_nothing() {
    Window f;
    f.fill({"/x/a.png", "/x/b.png"});
    DialogAnswers a({});
    // close() returns false when the window refuses the close event, so a veto would show up here
    // even without a question.
    QVERIFY(f.root.close());
    QVERIFY(!f.root.isVisible());
    QCOMPARE(a.shown(), 0);
  }

  void make_with_an_empty_list_asks_for_images_and_opens_no_dialog() {
    for (bool single : {true, false}) {
      Window f;
      // A new window starts in collected mode, so one click switches to one PDF per image.
      if (!single) QTest::mouseClick(f.toggle(), Qt::LeftButton);
      DialogAnswers a({[](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        QVERIFY(box);
        QCOMPARE(box->windowTitle(), QString("Bilder"));
        QCOMPARE(box->text(), QString("Bitte zuerst Bilder hinzufuegen."));
        QCOMPARE(box->icon(), QMessageBox::Information);
        QCOMPARE(box->button(QMessageBox::Ok)->text(), QString("OK"));
        test::press_button(w, QMessageBox::Ok);
      }});
      f.click("PDF erstellen");
      // Exactly one modal widget: the message came up, and no save or folder dialog followed it.
      QCOMPARE(a.shown(), 1);
      QCOMPARE(a.unexpected(), 0);
      QCOMPARE(f.app.single, single);
    }
  }

  void the_save_dialog_has_its_settings_and_cancel_writes_nothing() {
    test::TempOrdner t;
    png(t.pfad() / "a.png");
    Window f;
    f.fill({qs(t.pfad() / "a.png")});
    DialogAnswers a({[&](QWidget* w) {
      auto* d = qobject_cast<QFileDialog*>(w);
      QVERIFY(d);
      QCOMPARE(d->acceptMode(), QFileDialog::AcceptSave);
      QCOMPARE(d->defaultSuffix(), QString("pdf"));
      QCOMPARE(d->nameFilters(), QStringList{"PDF (*.pdf)"});
      QCOMPARE(d->findChild<QLineEdit*>("fileNameEdit")->text(), QString("bilder.pdf"));
      QCOMPARE(d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->text(),
               QString("Abbrechen"));
      // Points the dialog at the temp folder before cancelling, so that a PDF written there in
      // spite of the cancel would show up in the listing below.
      d->setDirectory(qs(t.pfad()));
      d->reject();
    }});
    f.click("PDF erstellen");
    QCOMPARE(a.shown(), 1);
    QCOMPARE(a.unexpected(), 0);  // silent
    QCOMPARE(test::inhalt(t.pfad()), std::vector<std::string>{"a.png"});
    QCOMPARE(f.rows(), QStringList{qs(t.pfad() / "a.png")});
  }

  void the_folder_dialog_is_called_zielordner_and_cancel_writes_nothing() {
    test::TempOrdner t;
    png(t.pfad() / "a.png");
    Window f;
    f.fill({qs(t.pfad() / "a.png")});
    QTest::mouseClick(f.toggle(), Qt::LeftButton);
    DialogAnswers a({[&](QWidget* w) {
      auto* d = qobject_cast<QFileDialog*>(w);
      QVERIFY(d);
      QCOMPARE(d->windowTitle(), QString("Zielordner"));
      QCOMPARE(d->fileMode(), QFileDialog::Directory);
      d->setDirectory(qs(t.pfad()));
      d->reject();
    }});
    f.click("PDF erstellen");
    QCOMPARE(a.shown(), 1);
    QCOMPARE(a.unexpected(), 0);
    QCOMPARE(test::inhalt(t.pfad()), std::vector<std::string>{"a.png"});
    QVERIFY(!f.app.single);
  }

  void an_unreadable_row_shows_the_engine_message_and_writes_nothing() {
    for (bool single : {true, false}) {
      test::TempOrdner t;
      // A folder of its own, empty at the start, so that is_empty() below also reveals partial
      // output.
      const fs::path dest = t.pfad() / "ziel";
      fs::create_directory(dest);
      png(t.pfad() / "a.png");
      png(t.pfad() / "b.png");
      test::schreiben(t.pfad() / "kaputt.jpg", std::string("kein Bild, nur Text\n"));
      // The unreadable file comes last on purpose: an engine that wrote as it went would already
      // have left PDFs for a.png and b.png when it reached the failure.
      const QStringList rows{qs(t.pfad() / "a.png"), qs(t.pfad() / "b.png"),
                             qs(t.pfad() / "kaputt.jpg")};
      Window f;
      f.fill(rows);
      f.select({1});
      if (!single) QTest::mouseClick(f.toggle(), Qt::LeftButton);

      std::vector<std::string> files;
      for (const QString& z : rows) files.push_back(z.toStdString());
      const std::string out = single ? (dest / "x.pdf").string() : dest.string();
      // The expected text is obtained with the same files, destination and mode as the click will
      // use, so the test does not depend on the wording. The check below rules out an empty text,
      // with which the comparison would prove nothing.
      const QString expected = QString::fromStdString(test::fehlermeldung(files, out, single));
      QVERIFY(!expected.isEmpty());

      // read_box keeps a reference to this object, so it is declared before the DialogAnswers and
      // destroyed after it.
      test::Box box;
      DialogAnswers a({[&](QWidget* w) {
                         qobject_cast<QFileDialog*>(w)->setDirectory(qs(dest));
                         if (single)
                           test::type_name(w, "x.pdf");
                         else
                           static_cast<QDialog*>(w)->accept();
                       },
                       test::read_box(box)});
      f.click("PDF erstellen");
      QCOMPARE(a.shown(), 2);
      QCOMPARE(a.unexpected(), 0);
      QCOMPARE(box.title, QString("Fehler"));
      QCOMPARE(box.icon, QMessageBox::Critical);
      QCOMPARE(box.text, expected);
      QVERIFY(fs::is_empty(dest));
      QCOMPARE(f.rows(), rows);
      QCOMPARE(f.selected(), QList<int>{1});
      QCOMPARE(f.app.single, single);
    }
  }

  void a_collected_pdf_through_the_window() {
    test::TempOrdner t;
    png(t.pfad() / "a.png", 30, 20);
    png(t.pfad() / "b.png", 20, 30);
    Window f;
    // a.png is listed twice and must give two pages, so duplicates are not merged. The two image
    // sizes are mirrored, so a wrong page order would show in the page sizes.
    const QStringList rows{qs(t.pfad() / "a.png"), qs(t.pfad() / "b.png"), qs(t.pfad() / "a.png")};
    f.fill(rows);
    test::Box box;
    DialogAnswers a({[&](QWidget* w) {
                       qobject_cast<QFileDialog*>(w)->setDirectory(qs(t.pfad()));
                       test::type_name(w, "sammlung");  // no extension typed: ".pdf" is added
                     },
                     test::read_box(box)});
    f.click("PDF erstellen");
    QCOMPARE(a.shown(), 2);
    QCOMPARE(a.unexpected(), 0);
    const fs::path pdf = t.pfad() / "sammlung.pdf";
    QCOMPARE(box.title, QString("Fertig"));
    QCOMPARE(box.icon, QMessageBox::Information);
    QCOMPARE(box.text, qs(pdf));
    const test::PdfInfo info = test::pdfinfo(pdf.string());
    QCOMPARE(info.seiten, 3);
    QCOMPARE(info.groessen[0], (std::pair<double, double>{30, 20}));
    QCOMPARE(info.groessen[1], (std::pair<double, double>{20, 30}));
    QCOMPARE(f.rows(), rows);
    QVERIFY(f.app.single);
  }

  // The engine blocks the event loop, so the window must be painted before it runs: else the
  // closed dialog stays drawn over it for the whole job. The collected PDF appears only when the
  // engine is done, so a paint while it is still missing is a paint before the job.
  void the_window_is_painted_after_the_dialog_closes_and_before_the_engine_runs() {
    test::TempOrdner t;
    png(t.pfad() / "a.png");
    const fs::path pdf = t.pfad() / "a.pdf";
    Window f;
    f.fill({qs(t.pfad() / "a.png")});
    bool closed = false;
    QList<bool> pdf_there_at_paint;  // for each paint of the window after the dialog closed
    // Paints while the file dialog is still open do not count. For later ones the list notes
    // whether the PDF existed at that moment.
    PaintWatch watch([&] {
      if (closed) pdf_there_at_paint << fs::exists(pdf);
    });
    f.root.installEventFilter(&watch);
    test::Box box;
    DialogAnswers a({[&](QWidget* w) {
                       auto* d = qobject_cast<QFileDialog*>(w);
                       // finished is emitted while the dialog closes, before its exec() returns,
                       // so the flag is set before the window's code can go on to the engine.
                       QObject::connect(d, &QDialog::finished, [&] { closed = true; });
                       d->setDirectory(qs(t.pfad()));
                       test::type_name(w, "a.pdf");
                     },
                     test::read_box(box)});
    f.click("PDF erstellen");
    // Shows that the job did run; otherwise a missing PDF at the first paint would mean nothing.
    QCOMPARE(box.title, QString("Fertig"));
    QVERIFY(!pdf_there_at_paint.isEmpty());
    // Only the first paint has to come before the job; later ones, for example around the message
    // box, may well find the PDF.
    QCOMPARE(pdf_there_at_paint.front(), false);
  }

  void one_pdf_per_image_through_the_window_reports_the_count() {
    struct Case {
      std::vector<std::string> images;  // relative to the temp folder
      std::vector<std::string> pdfs;
    };
    // Images from different folders can share a name: a/x.png becomes x.pdf, and b/x.png, whose
    // name is then taken, becomes x_2.pdf.
    const std::vector<Case> cases = {
        {{"a/x.png", "b/x.png", "c/y.png"}, {"x.pdf", "x_2.pdf", "y.pdf"}},
        {{"a/x.png"}, {"x.pdf"}},  // one image: still "1 PDFs in"
    };
    for (const Case& c : cases) {
      test::TempOrdner t;
      const fs::path dest = t.pfad() / "ziel";
      fs::create_directory(dest);
      Window f;
      QStringList rows;
      for (const std::string& b : c.images) {
        fs::create_directories((t.pfad() / b).parent_path());
        png(t.pfad() / b);
        rows << qs(t.pfad() / b);
      }
      f.fill(rows);
      QTest::mouseClick(f.toggle(), Qt::LeftButton);
      QString chosen;
      test::Box box;
      DialogAnswers a({[&](QWidget* w) {
                         auto* d = qobject_cast<QFileDialog*>(w);
                         d->setDirectory(qs(dest));
                         chosen = d->directory().absolutePath();
                         // QFileDialog declares accept() as protected, while in QDialog it is
                         // public, so the call goes through the base class and still reaches the
                         // override.
                         static_cast<QDialog*>(d)->accept();
                       },
                       test::read_box(box)});
      f.click("PDF erstellen");
      QCOMPARE(a.shown(), 2);
      QCOMPARE(box.title, QString("Fertig"));
      QCOMPARE(box.icon, QMessageBox::Information);
      // The number reported is that of the rows, so two images with the same name count as two.
      QCOMPARE(box.text, QString::number(c.images.size()) + " PDFs in " + qs(dest));
      QCOMPARE(test::inhalt(dest), c.pdfs);
      for (const std::string& p : c.pdfs) QCOMPARE(test::pdfinfo((dest / p).string()).seiten, 1);
      QCOMPARE(f.rows(), rows);
      QVERIFY(!f.app.single);
    }
  }

  // Last: it points Qt's settings at a folder that is gone when the test ends.
  void qts_dialogs_leave_no_settings_with_the_user() {
    const QString user = qEnvironmentVariable("XDG_CONFIG_HOME");
    // With the variable unset, the path below would become /QtProject.conf in the root folder. As
    // the next line deletes the file, the variable must name a folder whose Qt settings may be
    // lost.
    QVERIFY(!user.isEmpty());
    // Dialogs from earlier slots may have left this file behind; with it gone, its presence at the
    // end can only come from the dialog below.
    QFile::remove(user + "/QtProject.conf");
    QTemporaryDir run_folder;
    paginor::keep_no_settings(run_folder.path());
    {
      QFileDialog d;
      // A timer of 0 fires as soon as exec() runs its event loop. Calling reject() directly before
      // exec() would not end the dialog, and the test would block.
      QTimer::singleShot(0, &d, &QDialog::reject);
      d.exec();
    }  // the dialog writes its history when it is destroyed
    QVERIFY(!QFile::exists(user + "/QtProject.conf"));
    // The counterpart to the check above: settings were in fact written, just to the other folder,
    // so the first check does not pass merely because nothing was saved.
    QVERIFY(QFile::exists(run_folder.path() + "/QtProject.conf"));
  }
};

// Creates the QApplication that qApp refers to in initTestCase and runs the slots. The class with
// Q_OBJECT sits in a .cpp file, so moc's output has to be included after it.
QTEST_MAIN(AppTest)
#include "app_test.moc"
