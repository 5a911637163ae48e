// The real window as the tests drive it: App on a shown root widget, found by its texts.
#pragma once

#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QWidget>
#include <algorithm>

#include "paginor.h"
#include "toggle.h"

namespace test {

struct Window {
  QWidget root;
  // Must stay below `root`: it is built with root's address and has to be destroyed first.
  paginor::App app{&root};

  Window() {
    // Clicks need a window that is really on screen. The result of the wait is dropped, so a
    // timeout doesn't fail the test here.
    root.show();
    (void)QTest::qWaitForWindowExposed(&root);
  }

  QPushButton* button(const QString& text) {
    for (QPushButton* b : root.findChildren<QPushButton*>())
      if (b->text() == text) return b;
    return nullptr;
  }
  paginor::Toggle* toggle() { return root.findChild<paginor::Toggle*>(); }

  // Returns only after any modal dialog it opens has closed, so the answers must be set up before.
  // A missing button ends just this method, not the calling test.
  void click(const QString& text) {
    QPushButton* b = button(text);
    QVERIFY2(b, qPrintable("no button " + text));
    QTest::mouseClick(b, Qt::LeftButton);
  }

  QStringList rows() const {
    QStringList z;
    for (int r = 0; r < app.list->count(); ++r) z << app.list->item(r)->text();
    return z;
  }
  void fill(const QStringList& z) {
    app.list->clear();
    app.list->addItems(z);
  }
  QList<int> selected() const {
    QList<int> m;
    for (int r = 0; r < app.list->count(); ++r)
      if (app.list->item(r)->isSelected()) m << r;
    return m;
  }
  void select(const QList<int>& rows) {
    app.list->clearSelection();
    // Each row must exist: item() gives null outside the list.
    for (int r : rows) app.list->item(r)->setSelected(true);
  }
};

}  // namespace test
