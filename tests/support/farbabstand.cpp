#include "farbabstand.h"

#include "bilder.h"

#include <lcms2.h>

#include <limits>
#include <stdexcept>
#include <vector>

namespace test {

DeltaE delta_e(const Raster& a, const Raster& b) {
  DeltaE d;
  if (a.breite != b.breite || a.hoehe != b.hoehe || a.rgb.size() != b.rgb.size() || a.rgb.empty()) {
    d.max = std::numeric_limits<double>::infinity();
    return d;
  }
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
  cmsHTRANSFORM t =
      cmsCreateTransform(srgb, TYPE_RGB_8, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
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
  const Lauf l =
      ausfuehren("convert " + q(bild) + " -profile " + q(srgb_icc) + " -depth 8 " + q(ppm));
  if (l.status != 0) return {};
  return ppm_datei(ppm);
}

namespace {

// Sampler for a CMYK to Lab table: each ink absorbs its third of the light, black all of it;
// `papier_y` is the luminance left under full ink.
struct Tinte {
  double papier_y;
};

int tinte_abtasten(const cmsUInt16Number ein[], cmsUInt16Number aus[], void* daten) {
  const double boden = static_cast<Tinte*>(daten)->papier_y;
  const double k = ein[3] / 65535.0;
  double lin[3];
  for (int i = 0; i < 3; ++i) lin[i] = (1 - ein[i] / 65535.0) * (1 - k);
  // Linear sRGB to D50 XYZ (Bradford-adapted sRGB primaries, as in the ICC's sRGB profile).
  cmsCIEXYZ xyz{0.4360 * lin[0] + 0.3851 * lin[1] + 0.1431 * lin[2],
                0.2225 * lin[0] + 0.7169 * lin[1] + 0.0606 * lin[2],
                0.0139 * lin[0] + 0.0971 * lin[1] + 0.7141 * lin[2]};
  // Lift every colour towards the paper's black in proportion, as ink on paper does.
  const cmsCIEXYZ* w = cmsD50_XYZ();
  xyz.X = boden * w->X + (1 - boden) * xyz.X;
  xyz.Y = boden * w->Y + (1 - boden) * xyz.Y;
  xyz.Z = boden * w->Z + (1 - boden) * xyz.Z;
  cmsCIELab lab;
  cmsXYZ2Lab(w, &lab, &xyz);
  cmsFloat2LabEncoded(aus, &lab);
  return 1;
}

// The table as a pipeline of its grid alone, which Little CMS writes as a version 2 lut16; a
// version 4 table (lutAtoBType, ICC.1:2010 10.10) must have curves on both sides of its grid
// (A, CLUT, B), or the profile can't be saved: identity curves, with `v4`.
cmsPipeline* tinte_tabelle(cmsContext k, double papier_y, int punkte, bool v4) {
  cmsPipeline* p = cmsPipelineAlloc(k, 4, 3);
  if (v4) cmsPipelineInsertStage(p, cmsAT_END, cmsStageAllocToneCurves(k, 4, nullptr));
  cmsStage* gitter = cmsStageAllocCLut16bit(k, punkte, 4, 3, nullptr);
  Tinte t{papier_y};
  cmsStageSampleCLut16bit(gitter, tinte_abtasten, &t, 0);
  cmsPipelineInsertStage(p, cmsAT_END, gitter);
  if (v4) cmsPipelineInsertStage(p, cmsAT_END, cmsStageAllocToneCurves(k, 3, nullptr));
  return p;
}

}  // namespace

std::vector<uint8_t> cmyk_profil(double version, bool wahrnehmend, int wahrnehmend_punkte) {
  cmsHPROFILE h = cmsCreateProfilePlaceholder(nullptr);
  cmsSetProfileVersion(h, version);
  // Without a perceptual table it is a scanner's profile: Little CMS finds a printer profile's
  // black point through the perceptual tables a printer profile always has.
  cmsSetDeviceClass(h, wahrnehmend ? cmsSigOutputClass : cmsSigInputClass);
  cmsSetColorSpace(h, cmsSigCmykData);
  cmsSetPCS(h, cmsSigLabData);
  cmsMLU* name = cmsMLUalloc(nullptr, 1);
  cmsMLUsetASCII(name, "en", "US", "Paginor test CMYK");
  cmsWriteTag(h, cmsSigProfileDescriptionTag, name);
  cmsWriteTag(h, cmsSigCopyrightTag, name);
  cmsMLUfree(name);
  cmsWriteTag(h, cmsSigMediaWhitePointTag, cmsD50_XYZ());
  // Y 0.025 is L* 18: the milky black of uncoated paper.
  cmsPipeline* farbmetrisch = tinte_tabelle(nullptr, 0.025, 9, version >= 4);
  cmsWriteTag(h, cmsSigAToB1Tag, farbmetrisch);
  cmsPipelineFree(farbmetrisch);
  if (wahrnehmend) {
    cmsPipeline* p = tinte_tabelle(nullptr, 0, wahrnehmend_punkte, version >= 4);
    cmsWriteTag(h, cmsSigAToB0Tag, p);
    cmsPipelineFree(p);
  }
  cmsUInt32Number n = 0;
  std::vector<uint8_t> icc;
  if (cmsSaveProfileToMem(h, nullptr, &n)) {
    icc.resize(n);
    if (!cmsSaveProfileToMem(h, icc.data(), &n)) icc.clear();
  }
  icc_datum_loeschen(icc);
  cmsCloseProfile(h);
  // An empty profile would let every test of it pass without a profile at all.
  if (icc.empty())
    throw std::runtime_error("cmyk_profil: Little CMS kann das Profil nicht speichern");
  return icc;
}

}  // namespace test
