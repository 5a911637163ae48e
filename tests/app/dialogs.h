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

class DialogAnswers {
 public:
  using Answer = std::function<void(QWidget*)>;

  // One answer per modal widget expected, in order. A modal widget beyond these is closed
  // (rejected) and counted, so that a test never hangs on a box it did not expect. An answer
  // that leaves its widget open has it rejected too.
  explicit DialogAnswers(std::vector<Answer> answers) : answers_(std::move(answers)) {
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
    timer_.start();
  }
  ~DialogAnswers() { timer_.stop(); }

  int shown() const { return shown_; }            // modal widgets seen
  int unexpected() const { return unexpected_; }  // of them, beyond the answers given
  const QStringList& classes() const { return classes_; }

 private:
  void poll() {
    QWidget* w = QApplication::activeModalWidget();
    if (!w || (last_ == w && w->isVisible()) || running_) return;
    running_ = true;
    last_ = w;
    classes_ << w->metaObject()->className();
    const int n = shown_++;
    if (n < int(answers_.size()))
      answers_[n](w);
    else
      ++unexpected_;
    if (last_ && last_->isVisible())
      if (auto* d = qobject_cast<QDialog*>(last_.data())) d->reject();
    running_ = false;
  }

  std::vector<Answer> answers_;
  QTimer timer_;
  QPointer<QWidget> last_;
  int shown_ = 0;
  int unexpected_ = 0;
  bool running_ = false;
  QStringList classes_;
};

// Types `name` into a file dialog's name field and presses Enter, as a user does. The dialog
// reads its folder in the background and may reset the field while it does, and it enables its
// accept button only once it knows the typed files: so type again until the text stays, and
// press Enter once the button is enabled.
inline void type_name(QWidget* w, const QString& name) {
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
inline void press_button(QWidget* w, QMessageBox::StandardButton b) {
  auto* box = qobject_cast<QMessageBox*>(w);
  QVERIFY(box);
  QAbstractButton* k = box->button(b);
  QVERIFY(k);
  QTest::mouseClick(k, Qt::LeftButton);
}

// What a message box showed.
struct Box {
  QString title, text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
};

// An answer that notes in `seen` what the message box shows and presses its OK.
inline std::function<void(QWidget*)> read_box(Box& seen) {
  return [&seen](QWidget* w) {
    auto* box = qobject_cast<QMessageBox*>(w);
    QVERIFY(box);
    seen = {box->windowTitle(), box->text(), box->icon()};
    press_button(w, QMessageBox::Ok);
  };
}

}  // namespace test
