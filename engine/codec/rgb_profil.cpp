#include "codec/rgb_profil.h"

#include <lcms2.h>

#include <algorithm>
#include <new>

namespace paginor {

namespace {

void still(cmsContext, cmsUInt32Number, const char*) {}

struct Kontext {
  cmsContext k = cmsCreateContext(nullptr, nullptr);
  ~Kontext() {
    if (k != nullptr) cmsDeleteContext(k);
  }
};

}  // namespace

std::vector<uint8_t> rgb_profil_bauen(const Primaervalenzen& p, Kennlinie k) {
  for (const double y : {p.rot_y, p.gruen_y, p.blau_y, p.weiss_y})
    if (!(y > 0 && y <= 1)) return {};
  Kontext kx;
  if (kx.k == nullptr) throw std::bad_alloc();
  cmsSetLogErrorHandlerTHR(kx.k, still);
  const cmsCIExyY weiss{p.weiss_x, p.weiss_y, 1};
  const cmsCIExyYTRIPLE prim{
      {p.rot_x, p.rot_y, 1}, {p.gruen_x, p.gruen_y, 1}, {p.blau_x, p.blau_y, 1}};
  // IEC 61966-2-1 as Little CMS's parametric type 4: Y = ((X + 0.055) / 1.055)^2.4 above
  // 0.04045, X / 12.92 below.
  const cmsFloat64Number srgb[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
  cmsToneCurve* kurve =
      k == Kennlinie::srgb ? cmsBuildParametricToneCurve(kx.k, 4, srgb) : cmsBuildGamma(kx.k, 1.0);
  if (kurve == nullptr) throw std::bad_alloc();
  cmsToneCurve* kurven[3] = {kurve, kurve, kurve};
  cmsHPROFILE h = cmsCreateRGBProfileTHR(kx.k, &weiss, &prim, kurven);
  cmsFreeToneCurve(kurve);
  if (h == nullptr) return {};
  cmsSetProfileVersion(h, 2.1);
  cmsUInt32Number n = 0;
  std::vector<uint8_t> icc;
  if (cmsSaveProfileToMem(h, nullptr, &n) && n > 0) {
    icc.resize(n);
    if (!cmsSaveProfileToMem(h, icc.data(), &n)) icc.clear();
  }
  cmsCloseProfile(h);
  // The header's fields that Little CMS takes from where it runs (ICC.1:2001-04, 6.1): bytes
  // 24..35 the creation date and time, from the clock, made 2000-01-01 00:00:00; bytes 40..43
  // the primary platform, "MSFT" on Windows and "APPL" elsewhere, made 0 (none), so that the
  // PDF is the same on every run and system.
  if (icc.size() >= 128) {
    const uint8_t datum[12] = {0x07, 0xD0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0};
    std::copy(datum, datum + 12, icc.begin() + 24);
    std::fill(icc.begin() + 40, icc.begin() + 44, uint8_t{0});
  }
  return icc;
}

}  // namespace paginor
