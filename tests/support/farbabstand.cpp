#include "farbabstand.h"

#include <lcms2.h>

#include <limits>
#include <vector>

namespace test {

DeltaE delta_e(const Raster& a, const Raster& b) {
  DeltaE d;
  if (a.breite != b.breite || a.hoehe != b.hoehe || a.rgb.size() != b.rgb.size() ||
      a.rgb.empty()) {
    d.max = std::numeric_limits<double>::infinity();
    return d;
  }
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
  cmsHTRANSFORM t = cmsCreateTransform(srgb, TYPE_RGB_8, lab, TYPE_Lab_DBL,
                                       INTENT_RELATIVE_COLORIMETRIC, 0);
  const std::size_t n = a.rgb.size() / 3;
  std::vector<cmsCIELab> la(n), lb(n);
  cmsDoTransform(t, a.rgb.data(), la.data(), static_cast<cmsUInt32Number>(n));
  cmsDoTransform(t, b.rgb.data(), lb.data(), static_cast<cmsUInt32Number>(n));
  cmsDeleteTransform(t);
  cmsCloseProfile(srgb);
  cmsCloseProfile(lab);
  double summe = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double e = cmsDeltaE(&la[i], &lb[i]);
    summe += e;
    if (e > d.max) d.max = e;
  }
  d.mittel = summe / static_cast<double>(n);
  return d;
}

Raster imagemagick_srgb(const std::string& bild, const std::string& srgb_icc) {
  TempOrdner t;
  const std::string ppm = t / "im.ppm";
  const Lauf l = ausfuehren("convert " + q(bild) + " -profile " + q(srgb_icc) +
                            " -depth 8 " + q(ppm));
  if (l.status != 0) return {};
  return ppm_datei(ppm);
}

}  // namespace test
