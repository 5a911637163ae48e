// Answering the real dialogs and message boxes of the window from inside a test: the test arms
// the answers, presses a button (which blocks in the dialog's own event loop), and each answer
// runs inside that loop as soon as the next modal widget is up, checks it and closes it.
#pragma once

#include <QApplication>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>
#include <vector>

namespace test {

class Antworten {
 public:
  using Antwort = std::function<void(QWidget*)>;

  // One answer per modal widget expected, in order. A modal widget beyond these is closed
  // (rejected) and counted, so that a test never hangs on a box it did not expect. An answer
  // that leaves its widget open has it rejected too.
  explicit Antworten(std::vector<Antwort> folge) : folge_(std::move(folge)) {
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
    timer_.start();
  }
  ~Antworten() { timer_.stop(); }

  int gezeigt() const { return gezeigt_; }            // modal widgets seen
  int unerwartet() const { return unerwartet_; }      // of them, beyond the answers given
  const QStringList& klassen() const { return klassen_; }

 private:
  void poll() {
    QWidget* w = QApplication::activeModalWidget();
    if (!w || (letzter_ == w && w->isVisible()) || laeuft_) return;
    laeuft_ = true;
    letzter_ = w;
    klassen_ << w->metaObject()->className();
    const int n = gezeigt_++;
    if (n < int(folge_.size()))
      folge_[n](w);
    else
      ++unerwartet_;
    if (letzter_ && letzter_->isVisible())
      if (auto* d = qobject_cast<QDialog*>(letzter_.data())) d->reject();
    laeuft_ = false;
  }

  std::vector<Antwort> folge_;
  QTimer timer_;
  QPointer<QWidget> letzter_;
  int gezeigt_ = 0;
  int unerwartet_ = 0;
  bool laeuft_ = false;
  QStringList klassen_;
};

// Types `name` into a file dialog's name field and presses Enter, as a user does. The dialog
// reads its folder in the background and may reset the field while it does, and it enables its
// accept button only once it knows the typed files: so type again until the text stays, and
// press Enter once the button is enabled.
inline void eintippen(QWidget* w, const QString& name) {
  auto* edit = w->findChild<QLineEdit*>("fileNameEdit");
  auto* box = w->findChild<QDialogButtonBox*>("buttonBox");
  QVERIFY(edit && box);
  QPushButton* ok = nullptr;
  for (QAbstractButton* b : box->buttons())
    if (box->buttonRole(b) == QDialogButtonBox::AcceptRole) ok = qobject_cast<QPushButton*>(b);
  QVERIFY(ok);
  QElapsedTimer t;
  t.start();
  do {
    edit->clear();
    QTest::keyClicks(edit, name);
    QTest::qWait(30);
  } while ((edit->text() != name || !ok->isEnabled()) && t.elapsed() < 5000);
  QCOMPARE(edit->text(), name);
  QVERIFY(ok->isEnabled());
  QTest::keyClick(edit, Qt::Key_Return);
}

// Clicks the standard button `b` of a message box.
inline void klicken(QWidget* w, QMessageBox::StandardButton b) {
  auto* box = qobject_cast<QMessageBox*>(w);
  QVERIFY(box);
  QAbstractButton* k = box->button(b);
  QVERIFY(k);
  QTest::mouseClick(k, Qt::LeftButton);
}

}  // namespace test
