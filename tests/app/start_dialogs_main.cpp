// The program's main for the start-up test of Qt's settings: the real start-up, after which the
// window opens each of its file dialogs once, as a user would: the open dialog picks the image
// given as the only argument, the save dialog and the folder dialog are cancelled. Then it ends,
// with status 0 when exactly these three dialogs came up, 3 otherwise (a message box instead,
// say). For the start-up tests only (never installed).
#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <cstdio>

#include "paginor.h"
#include "toggle.h"

namespace {

QString image;
QStringList seen;  // one entry per modal widget: "open", "save", "folder <title>" or its class
QPointer<QWidget> answered;

// Runs inside each dialog's own event loop: picks the image in the open dialog, cancels the
// others.
void answer() {
  QWidget* w = QApplication::activeModalWidget();
  if (!w || !w->isVisible() || w == answered) return;
  answered = w;
  auto* d = qobject_cast<QFileDialog*>(w);
  if (!d) {
    seen << w->metaObject()->className();
    w->close();
  } else if (d->acceptMode() == QFileDialog::AcceptSave) {
    seen << "save";
    d->reject();
  } else if (d->fileMode() == QFileDialog::Directory) {
    seen << "folder " + d->windowTitle();
    d->reject();
  } else {
    seen << "open";
    // Typed into the name field, as a user would: a file picked with selectFile before the
    // dialog has listed its folder in the background stays unselected, and accept() then does
    // nothing (seen often beside the engine's tests, which mount file systems).
    if (auto* name = d->findChild<QLineEdit*>("fileNameEdit")) name->setText(image);
    static_cast<QDialog*>(d)->accept();  // QFileDialog::accept checks the file exists
  }
}

QWidget* window() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible() && w->findChild<paginor::Toggle*>()) return w;
  return nullptr;
}

void press(QWidget* root, const QString& text) {
  for (QPushButton* b : root->findChildren<QPushButton*>())
    if (b->text() == text) b->click();  // returns when the dialog it opens has closed
}

void drive() {
  QWidget* root = window();
  if (!root) {
    QCoreApplication::exit(3);
    return;
  }
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &answer);
  poll.start(10);
  press(root, "Bilder hinzufuegen");
  press(root, "PDF erstellen");  // one collected PDF: the save dialog
  root->findChild<paginor::Toggle*>()->click();
  press(root, "PDF erstellen");  // one PDF per image: the folder dialog
  const bool as_expected = seen == QStringList{"open", "save", "folder Zielordner"};
  if (!as_expected) std::fprintf(stderr, "dialogs: %s\n", qPrintable(seen.join(", ")));
  QCoreApplication::exit(as_expected ? 0 : 3);
}

// Called when run() makes the QApplication; drive() runs once its event loop does.
void arm() { QTimer::singleShot(0, &drive); }
Q_COREAPP_STARTUP_FUNCTION(arm)

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) image = QString::fromLocal8Bit(argv[1]);
  return paginor::run(argc, argv);
}
