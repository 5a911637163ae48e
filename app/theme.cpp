// The dark look: Fusion with a palette of ours, and three button roles in a small style sheet.
// Everything takes the palette's colours except the page list, which sets its own (app.cpp).
#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QPalette>
#include <QStyleFactory>
#include <QTranslator>

#include "paginor.h"

namespace paginor {

namespace {

// The selectors match the dynamic property "role", so buttons without one, such as those in
// message boxes, keep the plain Fusion look. A pressed button is usually hovered as well and both
// rules weigh the same, so :pressed must stay after :hover to win. The :disabled rule outweighs
// the plain role rules and greys a button of whatever role.
const char* const role_style = R"(
QPushButton[role] {
  border-radius: 6px;
  padding: 6px 16px;
  min-height: 20px;
  border: 1px solid transparent;
}
QPushButton[role]:focus { border: 1px solid #8fb4ff; }
QPushButton[role]:disabled { color: #7a8294; background: #2a2f3b; }

QPushButton[role="secondary"] { background: #343b4b; color: #e6ecf5; border-color: #434b5e; }
QPushButton[role="secondary"]:hover { background: #3d4558; }
QPushButton[role="secondary"]:pressed { background: #2b3140; }

QPushButton[role="danger"] { background: #b83a3a; color: #ffffff; }
QPushButton[role="danger"]:hover { background: #c94747; }
QPushButton[role="danger"]:pressed { background: #9c2f2f; }

QPushButton[role="success"] {
  background: #23965a; color: #ffffff; font-weight: 600; padding: 8px 22px;
}
QPushButton[role="success"]:hover { background: #29a865; }
QPushButton[role="success"]:pressed { background: #1d7f4c; }

QLabel[role="secondary"] { color: #8d97aa; }
)";

}  // namespace

void apply_theme(QApplication& app) {
  // Fusion draws from the palette on every platform, which lets the colours below take effect; the
  // application takes ownership of the style.
  app.setStyle(QStyleFactory::create("Fusion"));

  const QColor window(0x23, 0x27, 0x33);
  const QColor base(0x1b, 0x1f, 0x2a);
  const QColor text(0xe6, 0xec, 0xf5);
  const QColor button(0x31, 0x37, 0x46);
  const QColor highlight(0x3d, 0x7e, 0xff);
  const QColor muted(0x7a, 0x82, 0x94);

  // setColor without a group writes the active, inactive and disabled colours alike, so the
  // disabled overrides have to come after these calls.
  QPalette p;
  p.setColor(QPalette::Window, window);
  p.setColor(QPalette::WindowText, text);
  p.setColor(QPalette::Base, base);
  p.setColor(QPalette::AlternateBase, QColor(0x22, 0x27, 0x34));
  p.setColor(QPalette::ToolTipBase, QColor(0x2e, 0x34, 0x43));
  p.setColor(QPalette::ToolTipText, text);
  p.setColor(QPalette::PlaceholderText, muted);
  p.setColor(QPalette::Text, text);
  p.setColor(QPalette::Button, button);
  p.setColor(QPalette::ButtonText, text);
  p.setColor(QPalette::BrightText, QColor(0xff, 0x6b, 0x6b));
  p.setColor(QPalette::Light, QColor(0x45, 0x4d, 0x60));
  p.setColor(QPalette::Midlight, QColor(0x3a, 0x41, 0x52));
  // Toggle fills its track with Mid when off and with Highlight when on, so changing either colour
  // changes the switch too.
  p.setColor(QPalette::Mid, QColor(0x4a, 0x52, 0x66));
  p.setColor(QPalette::Dark, QColor(0x15, 0x18, 0x20));
  p.setColor(QPalette::Shadow, QColor(0x0c, 0x0e, 0x13));
  p.setColor(QPalette::Highlight, highlight);
  p.setColor(QPalette::HighlightedText, Qt::white);
  p.setColor(QPalette::Link, QColor(0x7d, 0xa9, 0xff));
  p.setColor(QPalette::LinkVisited, QColor(0xb3, 0x9d, 0xff));
  // For example, disabled Text becomes #7a8294 while active Text stays #e6ecf5.
  for (QPalette::ColorRole r : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    p.setColor(QPalette::Disabled, r, muted);
  p.setColor(QPalette::Disabled, QPalette::Highlight, QColor(0x3a, 0x41, 0x52));
  app.setPalette(p);

  app.setStyleSheet(role_style);
}

bool load_translations(QApplication& app) {
  // Set before the file is looked for, so German number and date formats apply even when the
  // translation is missing.
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  // Installing a translator doesn't transfer ownership; as a child of the application it lives as
  // long as it is needed.
  auto* qt = new QTranslator(&app);
  if (!qt->load(QLocale(QLocale::German), "qtbase", "_",
                QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    // Not installed yet, so it can go at once instead of lingering until the application ends.
    delete qt;
    return false;
  }
  app.installTranslator(qt);
  return true;
}

}  // namespace paginor
