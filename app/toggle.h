// A check button drawn as a round toggle switch: a pill-shaped track with a round knob that sits
// on the right and takes the highlight colour when on, followed by the button's text.
#pragma once

#include <QAbstractButton>

namespace paginor {

class Toggle : public QAbstractButton {
  Q_OBJECT

 public:
  explicit Toggle(const QString& text, QWidget* parent = nullptr);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;

 private:
  QRectF track() const;
  bool hover_ = false;
};

}  // namespace paginor
