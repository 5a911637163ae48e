/*
 * Paints the switch and its label by hand, while QAbstractButton supplies clicking, keyboard
 * handling and the checked state. Size hint and painting share the same track measurements, so the
 * two must change together. The only state added here is the hover flag, set by the enter and
 * leave events and read when painting.
 */
#include "toggle.h"

#include <QPainter>
#include <QPainterPath>

namespace paginor {

namespace {
constexpr int track_w = 40;
constexpr int track_h = 22;
constexpr int gap = 10;  // between the switch and the text
}  // namespace

Toggle::Toggle(const QString& text, QWidget* parent) : QAbstractButton(parent) {
  setText(text);
  // Without this a click would never change the state, and toggled, which App listens to, would
  // not fire.
  setCheckable(true);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize Toggle::sizeHint() const {
  const QFontMetrics fm(font());
  const int h = std::max(track_h, fm.height()) + 4;  // room for the focus ring
  // A text 200 wide gives 2 + 40 + 10 + 200 + 2 = 254.
  return {2 + track_w + gap + fm.horizontalAdvance(text()) + 2, h};
}

// Centred vertically: at height 26 the top lies at (26 - 22) / 2 = 2.
QRectF Toggle::track() const { return QRectF(2, (height() - track_h) / 2.0, track_w, track_h); }

void Toggle::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QPalette& pal = palette();
  const bool on = isChecked();
  const bool enabled = isEnabled();

  const QRectF t = track();
  const qreal r = t.height() / 2;

  QColor fill = on ? pal.color(QPalette::Highlight) : pal.color(QPalette::Mid);
  // Hover and press add up: a hovered track is lightened first, then darkened while held down.
  if (hover_ && enabled) fill = fill.lighter(112);
  if (isDown()) fill = fill.darker(110);
  if (!enabled) fill.setAlphaF(0.45);
  p.setPen(Qt::NoPen);
  p.setBrush(fill);
  p.drawRoundedRect(t, r, r);

  if (hasFocus()) {
    QColor ring = pal.color(QPalette::Highlight).lighter(140);
    ring.setAlphaF(0.7);
    p.setPen(QPen(ring, 1.5));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(t.adjusted(-1.5, -1.5, 1.5, 1.5), r + 1.5, r + 1.5);
  }

  const qreal d = t.height() - 6;
  // The knob is 22 - 6 = 16 wide with a margin of 3, so x is 5 when off and 42 - 3 - 16 = 23 when
  // on.
  const qreal x = on ? t.right() - 3 - d : t.left() + 3;
  QColor knob = QColor(0xf5, 0xf7, 0xfb);
  if (!enabled) knob.setAlphaF(0.6);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0, 0, 0, 60));
  p.drawEllipse(QRectF(x, t.top() + 3 + 1, d, d));  // a soft shadow under the knob
  p.setBrush(knob);
  p.drawEllipse(QRectF(x, t.top() + 3, d, d));

  p.setPen(pal.color(enabled ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
  const QRectF label(t.right() + gap, 0, width() - t.right() - gap, height());
  p.drawText(label, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextShowMnemonic, text());
}

void Toggle::enterEvent(QEnterEvent* e) {
  hover_ = true;
  // Schedules the repaint that makes the changed flag visible.
  update();
  QAbstractButton::enterEvent(e);
}

void Toggle::leaveEvent(QEvent* e) {
  hover_ = false;
  update();
  QAbstractButton::leaveEvent(e);
}

}  // namespace paginor
