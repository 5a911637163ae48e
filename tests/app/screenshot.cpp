// Takes the README's picture of the window: the real App with a few rows, one selected,
// photographed on the X server it runs on (make screenshot runs it under Xvfb).
//   paginor_screenshot OUT.png
#include <QApplication>
#include <QListWidget>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <cstdio>

#include "paginor.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("Aufruf: paginor_screenshot AUSGABE.png\n", stderr);
    return 2;
  }
  const QString out = QString::fromLocal8Bit(argv[1]);
  int qt_argc = 1;
  QApplication app(qt_argc, argv);
  paginor::apply_theme(app);
  paginor::load_translations(app);

  QWidget root;
  paginor::App window(&root);
  for (const char* f :
       {"/home/eva/Scans/Rechnung_2024-03.jpg", "/home/eva/Scans/Mietvertrag_Seite1.png",
        "/home/eva/Scans/Mietvertrag_Seite2.png", "/home/eva/Bilder/IMG_0412.JPG",
        "/home/eva/Bilder/Quittung Baumarkt.webp"})
    window.list->addItem(f);
  window.list->item(1)->setSelected(true);
  root.show();

  int status = 1;
  QTimer::singleShot(500, [&] {
    QPixmap shot = root.screen()->grabWindow(root.winId());
    if (shot.isNull() || shot.width() < 10) shot = root.grab();
    status = shot.save(out) ? 0 : 1;
    app.quit();
  });
  app.exec();
  return status;
}
