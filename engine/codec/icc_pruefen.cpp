/*
 * Tests an embedded ICC profile by having Little CMS build a real RGB to sRGB transform from it,
 * in a context of its own that is deleted before returning; no pixel is converted.
 */
#include "codec/icc_pruefen.h"

#include <lcms2.h>

namespace paginor {

namespace {

// Drops Little CMS's messages: a bad profile is an expected answer here, seen from the null
// handles alone.
void still(cmsContext, cmsUInt32Number, const char*) {}

}  // namespace

bool icc_rgb_brauchbar(const uint8_t* icc, std::size_t n) {
  if (icc == nullptr || n == 0) return false;
  cmsContext k = cmsCreateContext(nullptr, nullptr);
  if (k == nullptr) return false;
  cmsSetLogErrorHandlerTHR(k, still);
  bool gut = false;
  if (cmsHPROFILE p = cmsOpenProfileFromMemTHR(k, icc, static_cast<cmsUInt32Number>(n))) {
    if (cmsGetColorSpace(p) == cmsSigRgbData) {
      if (cmsHPROFILE srgb = cmsCreate_sRGBProfileTHR(k)) {
        // Unoptimised: only whether the profile's tags make a transform, not a fast one.
        cmsHTRANSFORM t =
            cmsCreateTransformTHR(k, p, TYPE_RGB_8, srgb, TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC,
                                  cmsFLAGS_NOOPTIMIZE | cmsFLAGS_NOCACHE);
        gut = t != nullptr;
        if (t != nullptr) cmsDeleteTransform(t);
        cmsCloseProfile(srgb);
      }
    }
    cmsCloseProfile(p);
  }
  cmsDeleteContext(k);
  return gut;
}

}  // namespace paginor
