#include "pdf/seitenlayout.h"

#include <algorithm>
#include <cmath>

namespace paginor {

namespace {

// The page sizes readers accept (as seitengroesse keeps them).
constexpr double min_pt = 3;
constexpr double max_pt = 14400;

bool endlich(double v) { return std::isfinite(v); }

}  // namespace

std::string seitenformat_fehler(const Seitenformat& f) {
  const double w = f.breite_pt, h = f.hoehe_pt;
  if (!endlich(w) || !endlich(h) || !endlich(f.rand_oben_pt) || !endlich(f.rand_seite_pt))
    return "Seitengroesse oder Rand ist keine Zahl";
  if (f.rand_oben_pt < 0 || f.rand_seite_pt < 0) return "Rand darf nicht negativ sein";
  const bool groesse = w != 0 || h != 0;
  if (!groesse) {
    if (f.einpassen != Einpassen::hinein || f.ausrichten)
      return "Einpassen und Ausrichten brauchen eine Seitengroesse";
    return {};
  }
  if (w < min_pt || h < min_pt || w > max_pt || h > max_pt)
    return "Seitengroesse ausserhalb von 3 bis 14400 pt (1,06 mm bis 5,08 m) je Seite";
  if (2 * f.rand_seite_pt >= w || 2 * f.rand_oben_pt >= h)
    return "Rand groesser als die Seite: kein Platz fuer das Bild";
  return {};
}

bool seitenformat_gesetzt(const Seitenformat& f) {
  return f.breite_pt != 0 || f.hoehe_pt != 0 || f.rand_oben_pt != 0 || f.rand_seite_pt != 0;
}

void seite_einpassen(Seite& s, int orientierung, const Seitenformat& f) {
  const double bild_w = s.breite_pt, bild_h = s.hoehe_pt;  // the upright picture's own size
  double rand_x = f.rand_seite_pt, rand_y = f.rand_oben_pt;
  double seite_w = f.breite_pt, seite_h = f.hoehe_pt;
  double w = bild_w, h = bild_h;  // the picture's size on the page
  if (seite_w == 0) {
    // No size asked for: the picture at its own size, with the borders around it.
    seite_w = std::min(bild_w + 2 * rand_x, max_pt);
    seite_h = std::min(bild_h + 2 * rand_y, max_pt);
  } else {
    if (f.ausrichten && (bild_w > bild_h) != (seite_w > seite_h) && bild_w != bild_h &&
        seite_w != seite_h) {
      // The sheet turned, its borders with it.
      std::swap(seite_w, seite_h);
      std::swap(rand_x, rand_y);
    }
    const double box_w = seite_w - 2 * rand_x, box_h = seite_h - 2 * rand_y;
    const double hinein = std::min(box_w / bild_w, box_h / bild_h);
    double faktor = 1;
    switch (f.einpassen) {
      case Einpassen::hinein: faktor = hinein; break;
      case Einpassen::fuellen: faktor = std::max(box_w / bild_w, box_h / bild_h); break;
      case Einpassen::verkleinern: faktor = std::min(hinein, 1.0); break;
      case Einpassen::vergroessern: faktor = std::max(hinein, 1.0); break;
      case Einpassen::genau: break;
    }
    if (f.einpassen == Einpassen::genau) {
      w = box_w;
      h = box_h;
    } else {
      w = bild_w * faktor;
      h = bild_h * faktor;
    }
  }
  const double x = (seite_w - w) / 2, y = (seite_h - h) / 2;
  // Cut at the box inside the borders where the picture reaches past it (fill, enlarge); a
  // thousandth of a point is rounding, not reach.
  const double box_w = seite_w - 2 * rand_x, box_h = seite_h - 2 * rand_y;
  if (w > box_w + 0.001 || h > box_h + 0.001) {
    s.ausschnitt[0] = rand_x;
    s.ausschnitt[1] = rand_y;
    s.ausschnitt[2] = box_w;
    s.ausschnitt[3] = box_h;
  }
  s.breite_pt = seite_w;
  s.hoehe_pt = seite_h;
  orientierungsmatrix(orientierung, w, h, s.matrix);
  s.matrix[4] += x;
  s.matrix[5] += y;
}

}  // namespace paginor
