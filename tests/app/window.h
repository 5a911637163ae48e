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

struct Fenster {
  QWidget root;
  paginor::App app{&root};

  Fenster() {
    root.show();
    (void)QTest::qWaitForWindowExposed(&root);
  }

  QPushButton* knopf(const QString& text) {
    for (QPushButton* b : root.findChildren<QPushButton*>())
      if (b->text() == text) return b;
    return nullptr;
  }
  paginor::Toggle* schalter() { return root.findChild<paginor::Toggle*>(); }

  void klick(const QString& text) {
    QPushButton* b = knopf(text);
    QVERIFY2(b, qPrintable("kein Knopf " + text));
    QTest::mouseClick(b, Qt::LeftButton);
  }

  QStringList zeilen() const {
    QStringList z;
    for (int r = 0; r < app.list->count(); ++r) z << app.list->item(r)->text();
    return z;
  }
  void fuellen(const QStringList& z) {
    app.list->clear();
    app.list->addItems(z);
  }
  QList<int> markiert() const {
    QList<int> m;
    for (int r = 0; r < app.list->count(); ++r)
      if (app.list->item(r)->isSelected()) m << r;
    return m;
  }
  void markieren(const QList<int>& rows) {
    app.list->clearSelection();
    for (int r : rows) app.list->item(r)->setSelected(true);
  }
};

}  // namespace test
