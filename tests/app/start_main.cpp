// The program's main for the start-up tests: the real start-up, and whatever it shows (the
// window, or the box saying why it stopped) is closed as soon as the event loop runs, so that a
// test can start it as a process and see it end.
#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QTimer>
#include <QWidget>

#include "paginor.h"

namespace {

// Closes the modal box, else every window shown; tries again on the next turn of the event
// loop while nothing is shown yet.
void close_what_is_shown() {
  if (auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
    box->reject();
    return;
  }
  bool closed = false;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible()) closed = w->close() || closed;
  if (!closed) QTimer::singleShot(0, close_what_is_shown);
}

// Runs whenever start-up makes its QApplication.
void close_at_once() { QTimer::singleShot(0, close_what_is_shown); }

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(close_at_once)

int main(int argc, char** argv) { return paginor::run(argc, argv); }
