// The window: the controls in their order from top to bottom, and one method per button.
#include <QBoxLayout>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFileDialog>
#include <QFrame>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <new>
#include <string>
#include <vector>

#include "paginor.h"
#include "paginor_engine.h"
#include "toggle.h"

namespace paginor {

namespace {

const char* const title = "Paginor 1.1.1 \u2014 Morrowfen";
const char* const image_filter = "Bilder (*.jpg *.jpeg *.png *.bmp *.tiff *.webp)";
const char* const pdf_filter = "PDF (*.pdf)";

// The list box: a plain list with its own two colours that asks for `rows` text rows of height
// and, like the rest of the window, nothing of its own beyond selecting rows.
class PageList : public QListWidget {
 public:
  PageList(int rows, QWidget* parent) : QListWidget(parent), rows_(rows) {
    QPalette p = palette();
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
      p.setColor(g, QPalette::Base, QColor("#1b1f2a"));
      p.setColor(g, QPalette::Text, QColor("#e6ecf5"));
    }
    setPalette(p);
    // The same two colours again in the sheet, since the application's style sheet would
    // otherwise decide the list's look; rows get a little air.
    setStyleSheet(
        "QListWidget { background: #1b1f2a; color: #e6ecf5; border: none; outline: none; }"
        "QListWidget::item { background: transparent; color: #e6ecf5; padding: 3px 6px; }"
        "QListWidget::item:selected { background: #3d7eff; color: #ffffff; }");
    setAlternatingRowColors(false);
    setFrameShape(QFrame::NoFrame);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setDragDropMode(QAbstractItemView::NoDragDrop);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  }

  QSize sizeHint() const override {
    const int row = fontMetrics().lineSpacing() + 6;  // the rows' padding in the sheet above
    const int h = rows_ * row + 2 * frameWidth();
    return {QListWidget::sizeHint().width(), h};
  }

 private:
  int rows_;
};

// Puts `w` into `into` with the given outer margins, as a nested layout of its own, so that
// every control carries exactly its own margins and the layouts add none (spacing 0).
void place(QBoxLayout* into, QWidget* w, QMargins m, int stretch = 0,
           Qt::Alignment align = Qt::Alignment()) {
  auto* box = new QHBoxLayout;
  box->setContentsMargins(m);
  box->setSpacing(0);
  box->addWidget(w, 1, align);
  into->addLayout(box, stretch);
}

QFrame* row_frame(QWidget* parent) {
  auto* f = new QFrame(parent);
  auto* row = new QHBoxLayout(f);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  return f;
}

QPushButton* button(const char* text, const char* role, QWidget* parent) {
  auto* b = new QPushButton(QString::fromUtf8(text), parent);
  b->setProperty("role", role);
  b->setAutoDefault(false);
  b->setCursor(Qt::PointingHandCursor);
  return b;
}

}  // namespace

App::App(QWidget* root) : root(root) {
  root->setWindowTitle(QString::fromUtf8(title));
  root->resize(820, 600);

  auto* column = new QVBoxLayout(root);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  // The window sets no minimum size: the layout must not impose its own either.
  column->setSizeConstraint(QLayout::SetNoConstraint);

  // 1: the row of list buttons
  QFrame* top = row_frame(root);
  auto* top_row = static_cast<QHBoxLayout*>(top->layout());
  QPushButton* add_b = button("Bilder hinzufuegen", "secondary", top);
  QPushButton* up_b = button("Nach oben", "secondary", top);
  QPushButton* down_b = button("Nach unten", "secondary", top);
  QPushButton* remove_b = button("Entfernen", "danger", top);
  top_row->addWidget(add_b);
  place(top_row, up_b, {4, 0, 4, 0});
  top_row->addWidget(down_b);
  place(top_row, remove_b, {4, 0, 4, 0});
  top_row->addStretch(1);
  place(column, top, {12, 8, 12, 8});

  // 2: the page list
  list = new PageList(16, root);
  place(column, list, {12, 8, 12, 8}, 1);

  // 3: the row with the one-PDF toggle
  QFrame* mode = row_frame(root);
  auto* toggle = new Toggle("Ein Sammel-PDF (sonst je Bild ein PDF)", mode);
  toggle->setChecked(single);
  mode->layout()->addWidget(toggle);
  static_cast<QHBoxLayout*>(mode->layout())->addStretch(1);
  place(column, mode, {12, 0, 12, 0});

  // 4: the create button
  QPushButton* make_b = button("PDF erstellen", "success", root);
  place(column, make_b, {12, 8, 12, 8}, 0, Qt::AlignLeft);

  // 5: the hint
  auto* hint = new QLabel("Reihenfolge oben = Seitenreihenfolge im PDF.", root);
  hint->setProperty("role", "secondary");
  place(column, hint, {14, 0, 14, 0}, 0, Qt::AlignLeft);

  QObject::connect(add_b, &QPushButton::clicked, root, [this] { add(); });
  QObject::connect(up_b, &QPushButton::clicked, root, [this] { move(-1); });
  QObject::connect(down_b, &QPushButton::clicked, root, [this] { move(1); });
  QObject::connect(remove_b, &QPushButton::clicked, root, [this] { remove(); });
  QObject::connect(toggle, &Toggle::toggled, root, [this](bool on) { single = on; });
  QObject::connect(make_b, &QPushButton::clicked, root, [this] { make(); });
}

void App::add() {
  const QStringList chosen =
      QFileDialog::getOpenFileNames(root, QString(), QString(), image_filter);
  for (const QString& f : chosen) list->addItem(f);
}

void App::remove() {
  std::vector<int> rows;
  for (const QModelIndex& i : list->selectionModel()->selectedRows()) rows.push_back(i.row());
  std::sort(rows.rbegin(), rows.rend());  // highest first, so the others keep their positions
  for (int r : rows) delete list->takeItem(r);
}

void App::move(int d) {
  const QModelIndexList selected = list->selectionModel()->selectedRows();
  if (selected.isEmpty()) return;
  int i = selected.front().row();
  for (const QModelIndex& s : selected) i = std::min(i, s.row());
  const int j = i + d;
  if (j < 0 || j >= list->count()) return;

  QListWidgetItem* item = list->takeItem(i);
  const QString text = item->text();
  delete item;
  list->insertItem(j, text);
  list->item(j)->setSelected(true);  // added to the selection; nothing else is cleared
}

void App::make() {
  std::vector<std::string> items;
  for (int r = 0; r < list->count(); ++r) items.push_back(list->item(r)->text().toStdString());

  if (items.empty()) {
    QMessageBox::information(root, "Bilder", "Bitte zuerst Bilder hinzufuegen.");
    return;
  }

  QString out;
  if (single) {
    QFileDialog save(root);
    save.setAcceptMode(QFileDialog::AcceptSave);
    save.setFileMode(QFileDialog::AnyFile);
    save.setNameFilter(pdf_filter);
    save.setDefaultSuffix("pdf");
    save.selectFile("bilder.pdf");
    if (save.exec() != QDialog::Accepted || save.selectedFiles().isEmpty()) return;
    out = save.selectedFiles().front();
    if (out.isEmpty()) return;
  } else {
    out = QFileDialog::getExistingDirectory(root, "Zielordner");
    if (out.isEmpty()) return;
  }

  // The engine blocks the event loop until it returns. Paint the whole window first, so that
  // the closed dialog does not stay drawn over it meanwhile: the window system's pending
  // events (the dialog's hiding, exposures) are handled, input stays queued until afterwards.
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  root->repaint();

  QString done;
  QString failure;
  try {
    const std::vector<std::string> res = to_pdf(items, out.toStdString(), single);
    done = single ? out : QString::number(res.size()) + " PDFs in " + out;
  } catch (const std::exception& e) {
    // The engine says every failure as a sentence for the user, running out of memory included.
    failure = QString::fromUtf8(e.what());
  } catch (...) {
    failure = "Unbekannter Fehler.";
  }
  if (failure.isEmpty())
    QMessageBox::information(root, "Fertig", done);
  else
    QMessageBox::critical(root, "Fehler", failure);
}

}  // namespace paginor
