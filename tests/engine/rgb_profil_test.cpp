// The ICC profiles made from nclx numbers: what Little CMS makes of them, and bytes that do not
// depend on the clock or the system.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <array>

#include "codec/farbe.h"
#include "codec/rgb_profil.h"

namespace {

using paginor::Kennlinie;
using paginor::Primaervalenzen;

constexpr Primaervalenzen display_p3{0.680, 0.320, 0.265, 0.690, 0.150, 0.060, 0.3127, 0.3290};
constexpr Primaervalenzen srgb{0.64, 0.33, 0.30, 0.60, 0.15, 0.06, 0.3127, 0.3290};

// `rgb` through the profile to sRGB (Little CMS's own, relative colorimetric).
std::array<int, 3> nach_srgb(const std::vector<uint8_t>& icc, std::array<uint8_t, 3> rgb) {
  cmsHPROFILE ein = cmsOpenProfileFromMem(icc.data(), cmsUInt32Number(icc.size()));
  cmsHPROFILE aus = cmsCreate_sRGBProfile();
  cmsHTRANSFORM t =
      cmsCreateTransform(ein, TYPE_RGB_8, aus, TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC, 0);
  uint8_t out[3] = {};
  if (t != nullptr) cmsDoTransform(t, rgb.data(), out, 1);
  if (t != nullptr) cmsDeleteTransform(t);
  cmsCloseProfile(ein);
  cmsCloseProfile(aus);
  return {out[0], out[1], out[2]};
}

TEST(rgb_profil_test, primaries_and_curve_give_the_colours_h273_defines) {
  const struct {
    const char* name;
    Primaervalenzen p;
    Kennlinie k;
    std::array<uint8_t, 3> ein;
    std::array<int, 3> srgb;  // by the standard matrices, linear light, D65 both
  } faelle[] = {
      {"Display P3", display_p3, Kennlinie::srgb, {200, 120, 80}, {213, 115, 70}},
      {"Display P3 grey", display_p3, Kennlinie::srgb, {128, 128, 128}, {128, 128, 128}},
      {"sRGB primaries", srgb, Kennlinie::srgb, {90, 160, 110}, {90, 160, 110}},
      // Linear 0.5 is sRGB 188.
      {"sRGB primaries, linear", srgb, Kennlinie::linear, {128, 128, 128}, {188, 188, 188}},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    const std::vector<uint8_t> icc = paginor::rgb_profil_bauen(f.p, f.k);
    ASSERT_TRUE(paginor::ist_rgb_icc(icc.data(), icc.size()));
    const auto s = nach_srgb(icc, f.ein);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(s[c], f.srgb[c], 2) << c;
  }
}

TEST(rgb_profil_test, the_same_numbers_give_the_same_bytes_on_every_system) {
  const std::vector<uint8_t> a = paginor::rgb_profil_bauen(display_p3, Kennlinie::srgb);
  ASSERT_GE(a.size(), 128u);
  // Creation date 2000-01-01 00:00:00, no primary platform (Little CMS writes "MSFT" on Windows,
  // "APPL" elsewhere), ICC version 2.1.
  const std::vector<uint8_t> datum{0x07, 0xD0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::vector<uint8_t>(a.begin() + 24, a.begin() + 36), datum);
  EXPECT_EQ(std::vector<uint8_t>(a.begin() + 40, a.begin() + 44), std::vector<uint8_t>(4, 0));
  EXPECT_EQ(a[8], 2);
  EXPECT_EQ(a[9], 0x10);
  EXPECT_EQ(paginor::rgb_profil_bauen(display_p3, Kennlinie::srgb), a);
}

TEST(rgb_profil_test, primaries_that_are_no_triangle_give_no_profile) {
  Primaervalenzen p = display_p3;
  p.weiss_y = 0;
  EXPECT_TRUE(paginor::rgb_profil_bauen(p, Kennlinie::srgb).empty());
}

}  // namespace
