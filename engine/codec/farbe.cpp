#include "codec/farbe.h"
#include "codec/icc_pruefen.h"

#include "codec/cmyk_gitter.h"

#include <lcms2.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace paginor {

namespace {

// Little CMS reports through a logger; its texts never reach the user, and a context of our
// own keeps any handler out of the rest of the process.
void still(cmsContext, cmsUInt32Number, const char*) {}

cmsContext kontext_bauen() {
  cmsContext k = cmsCreateContext(nullptr, nullptr);
  if (k == nullptr) throw std::bad_alloc();
  cmsSetLogErrorHandlerTHR(k, still);
  return k;
}

// Pixels per call into Little CMS when converting through a buffer of our own.
constexpr std::size_t stueck = 2048;

// The profile sampled at the nodes of a CmykGitter, through an exactly evaluating transform;
// null when Little CMS can't build that transform.
std::unique_ptr<CmykGitter> gitter_bauen(cmsContext k, cmsHPROFILE ein, cmsHPROFILE aus,
                                         cmsUInt32Number absicht, cmsUInt32Number flags,
                                         bool invertiert) {
  cmsHTRANSFORM t = cmsCreateTransformTHR(k, ein, TYPE_CMYK_16, aus, TYPE_RGB_16, absicht, flags);
  if (t == nullptr) return nullptr;
  const std::vector<uint16_t> knoten = CmykGitter::knotenwerte();
  std::vector<uint16_t> werte(knoten.size() / 4 * 3);
  cmsDoTransform(t, knoten.data(), werte.data(), static_cast<cmsUInt32Number>(knoten.size() / 4));
  cmsDeleteTransform(t);
  return std::make_unique<CmykGitter>(werte, invertiert);
}

}  // namespace

bool ist_icc(const uint8_t* icc, std::size_t n, const char raum[4]) {
  // ICC.1:2010, 7.2: a 128-byte header; bytes 0..3 the profile size, 16..19 the data colour
  // space, 36..39 the signature "acsp".
  if (icc == nullptr || n < 132) return false;
  const uint32_t groesse = (uint32_t{icc[0]} << 24) | (uint32_t{icc[1]} << 16) |
                           (uint32_t{icc[2]} << 8) | uint32_t{icc[3]};
  return groesse == n && std::memcmp(icc + 16, raum, 4) == 0 &&
         std::memcmp(icc + 36, "acsp", 4) == 0;
}

bool ist_rgb_icc(const uint8_t* icc, std::size_t n) {
  return ist_icc(icc, n, "RGB ") && icc_rgb_brauchbar(icc, n);
}

CmykNachSrgb::CmykNachSrgb(std::span<const uint8_t> profil, bool invertiert, bool genau)
    : invertiert_(invertiert) {
  if (!ist_icc(profil.data(), profil.size(), "CMYK")) return;
  cmsContext k = kontext_bauen();
  cmsHPROFILE ein =
      cmsOpenProfileFromMemTHR(k, profil.data(), static_cast<cmsUInt32Number>(profil.size()));
  cmsHPROFILE aus = cmsCreate_sRGBProfileTHR(k);
  cmsHTRANSFORM t = nullptr;
  if (ein != nullptr && aus != nullptr && cmsGetColorSpace(ein) == cmsSigCmykData) {
    // The sRGB profile that ImageMagick and Ghostscript are given, and that the common sRGB
    // files are, is of ICC version 2. Little CMS's built-in one says version 4, and a version 2
    // perceptual table into a version 4 profile gets its black scaled to version 4's reference
    // black: darker shadows than those tools show. The version stated makes that difference.
    cmsSetProfileVersion(aus, 2.1);
    // Where a profile has no perceptual table its colorimetric one serves, whose black is the
    // ink's black on paper: on screen it would look milky. Black point compensation maps it to
    // sRGB's black, as colour-managed tools do by default with that intent.
    const bool wahrnehmend = cmsIsTag(ein, cmsSigAToB0Tag) || cmsIsTag(ein, cmsSigDToB0Tag);
    const cmsUInt32Number absicht = wahrnehmend ? INTENT_PERCEPTUAL : INTENT_RELATIVE_COLORIMETRIC;
    // Each pixel through the profile's own tables; for a grid, each of its nodes (16 bit in and
    // out, so that the grid holds the exact values the nodes stand for).
    cmsUInt32Number flags = cmsFLAGS_NOOPTIMIZE;
    if (!wahrnehmend) flags |= cmsFLAGS_BLACKPOINTCOMPENSATION;
    if (genau) {
      t = cmsCreateTransformTHR(k, ein, invertiert ? TYPE_CMYK_8_REV : TYPE_CMYK_8, aus, TYPE_RGB_8,
                                absicht, flags);
    } else {
      try {
        gitter_ = gitter_bauen(k, ein, aus, absicht, flags, invertiert);
      } catch (...) {
        cmsCloseProfile(ein);
        cmsCloseProfile(aus);
        cmsDeleteContext(k);
        throw;
      }
    }
  }
  if (ein != nullptr) cmsCloseProfile(ein);
  if (aus != nullptr) cmsCloseProfile(aus);
  if (t == nullptr) {
    // A grid needs neither context nor transform any more; without either, the profile is one
    // Little CMS can't use and counts as none: the pixels are still CMYK.
    cmsDeleteContext(k);
    return;
  }
  kontext_ = k;
  transform_ = t;
}

CmykNachSrgb::~CmykNachSrgb() {
  if (transform_ != nullptr) cmsDeleteTransform(static_cast<cmsHTRANSFORM>(transform_));
  if (kontext_ != nullptr) cmsDeleteContext(static_cast<cmsContext>(kontext_));
}

void CmykNachSrgb::zeile(const uint8_t* cmyk, uint8_t* rgb, std::size_t pixel) const {
  if (gitter_ != nullptr) {
    gitter_->zeile(cmyk, rgb, pixel);
    return;
  }
  if (transform_ == nullptr) {
    // Forward in place is safe: pixel i is read (bytes 4i..4i+3) before 3i..3i+2 is written.
    for (std::size_t i = 0; i < pixel; ++i) {
      const uint8_t* p = cmyk + i * 4;
      uint8_t c = p[0], m = p[1], y = p[2], s = p[3];
      if (invertiert_) {
        c = 255 - c;
        m = 255 - m;
        y = 255 - y;
        s = 255 - s;
      }
      cmyk_zu_rgb(c, m, y, s, rgb + i * 3);
    }
    return;
  }
  uint8_t puffer[stueck * 3];
  for (std::size_t i = 0; i < pixel; i += stueck) {
    const std::size_t n = std::min(stueck, pixel - i);
    cmsDoTransform(static_cast<cmsHTRANSFORM>(transform_), cmyk + i * 4, puffer,
                   static_cast<cmsUInt32Number>(n));
    std::memcpy(rgb + i * 3, puffer, n * 3);
  }
}

struct Farbwandler::Eintrag {
  uint64_t hash = 0;
  std::vector<uint8_t> profil;
  bool invertiert = false;
  bool genau = false;
  std::unique_ptr<CmykNachSrgb> wandler;
};

Farbwandler::Farbwandler() = default;
Farbwandler::~Farbwandler() = default;

const CmykNachSrgb& Farbwandler::cmyk(std::span<const uint8_t> profil, bool invertiert,
                                      uint64_t pixel) {
  // FNV-1a over the profile: a cheap first test; the bytes themselves decide.
  uint64_t h = 0xcbf29ce484222325ull;
  for (const uint8_t b : profil) h = (h ^ b) * 0x100000001b3ull;
  const bool genau = pixel <= genau_bis;
  Eintrag* passend = nullptr;
  for (const auto& e : eintraege_) {
    if (e->hash != h || e->invertiert != invertiert || e->profil.size() != profil.size() ||
        !std::equal(profil.begin(), profil.end(), e->profil.begin()))
      continue;
    // A grid once built serves every later picture; an exact transform only the small ones.
    if (!e->genau) return *e->wandler;
    if (genau) passend = e.get();
  }
  if (passend != nullptr) return *passend->wandler;
  auto e = std::make_unique<Eintrag>();
  e->hash = h;
  e->profil.assign(profil.begin(), profil.end());
  e->invertiert = invertiert;
  e->genau = genau;
  e->wandler = std::make_unique<CmykNachSrgb>(profil, invertiert, genau);
  eintraege_.push_back(std::move(e));
  return *eintraege_.back()->wandler;
}

LabNachSrgb::LabNachSrgb() {
  cmsContext k = kontext_bauen();
  cmsHPROFILE ein = cmsCreateLab4ProfileTHR(k, nullptr);  // D50
  cmsHPROFILE aus = cmsCreate_sRGBProfileTHR(k);
  cmsHTRANSFORM t = nullptr;
  if (ein != nullptr && aus != nullptr)
    t = cmsCreateTransformTHR(k, ein, TYPE_Lab_DBL, aus, TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC,
                              0);
  if (ein != nullptr) cmsCloseProfile(ein);
  if (aus != nullptr) cmsCloseProfile(aus);
  if (t == nullptr) {
    cmsDeleteContext(k);
    throw std::bad_alloc();  // built-in profiles fail only for want of memory
  }
  kontext_ = k;
  transform_ = t;
}

LabNachSrgb::~LabNachSrgb() {
  cmsDeleteTransform(static_cast<cmsHTRANSFORM>(transform_));
  cmsDeleteContext(static_cast<cmsContext>(kontext_));
}

void LabNachSrgb::zeile(const double* lab, uint8_t* rgb, std::size_t pixel) const {
  cmsDoTransform(static_cast<cmsHTRANSFORM>(transform_), lab, rgb,
                 static_cast<cmsUInt32Number>(pixel));
}

}  // namespace paginor
