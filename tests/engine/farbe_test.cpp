// The colour conversions a job shares: one transform per profile and inversion, exact for small
// pictures and a grid for large ones, the grid close to the exact evaluation.
#include "codec/farbe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

#include <lcms2.h>

#include "codec/cmyk_gitter.h"

#include "farbabstand.h"

namespace {

std::vector<uint8_t> verlauf_cmyk(int w, int h) {
  std::vector<uint8_t> px;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      px.insert(px.end(), {uint8_t(x * 255 / (w - 1)), uint8_t(y * 255 / (h - 1)),
                           uint8_t((x + y) * 2), uint8_t(x < w / 2 ? y * 3 / 2 : 255 - y)});
  return px;
}

// Whether `f` converts through a profile: for a half of cyan alone the plain formula makes
// R = 127, the test profiles' ideal inks a linear half, about 188 in sRGB. `invertiert`: `f`
// reads 255 minus the ink.
bool durch_profil(const paginor::CmykNachSrgb& f, bool invertiert = false) {
  uint8_t cmyk[4] = {128, 0, 0, 0};
  if (invertiert)
    for (uint8_t& v : cmyk) v = uint8_t(255 - v);
  uint8_t rgb[3];
  f.zeile(cmyk, rgb, 1);
  return std::abs(int(rgb[0]) - 127) > 20;
}

test::Raster umrechnen(const paginor::CmykNachSrgb& f, const std::vector<uint8_t>& cmyk, int w,
                       int h) {
  test::Raster r{w, h, std::vector<uint8_t>(std::size_t(w) * h * 3)};
  f.zeile(cmyk.data(), r.rgb.data(), std::size_t(w) * h);
  return r;
}

TEST(farbe_test, sixteen_bit_samples_round_to_the_nearest_eight_bit_level_without_a_division) {
  // v * 255 / 65535 rounded, for every 16-bit value: the divisionless form the row loops of PNG
  // and TIFF use must give the very same level.
  for (uint32_t v = 0; v <= 65535; ++v) {
    const auto s = static_cast<uint16_t>(v);
    const auto genau = static_cast<uint8_t>(std::lround(v * 255.0 / 65535.0));
    ASSERT_EQ(paginor::auf_8bit(s), genau) << v;
    ASSERT_EQ(paginor::auf_8bit_rechnend(s), genau) << v;
  }
}

TEST(farbe_test, a_job_builds_one_transform_per_profile_and_inversion_and_shares_its_grid) {
  paginor::Farbwandler farben;
  const std::vector<uint8_t> a = test::cmyk_profil(2.1, true);
  const std::vector<uint8_t> a_kopie = a;  // the same bytes elsewhere
  const std::vector<uint8_t> b = test::cmyk_profil(4.3, true);
  const uint64_t klein = 140 * 140, gross = paginor::Farbwandler::genau_bis + 1;

  const paginor::CmykNachSrgb& a_klein = farben.cmyk(a, false, klein);
  EXPECT_TRUE(durch_profil(a_klein));
  EXPECT_EQ(&farben.cmyk(a_kopie, false, klein), &a_klein);
  EXPECT_NE(&farben.cmyk(b, false, klein), &a_klein);
  EXPECT_TRUE(durch_profil(farben.cmyk(b, false, klein)));  // version 4 as well
  EXPECT_NE(&farben.cmyk(a, true, klein), &a_klein);
  // A large picture gets the grid; once built, small pictures of that profile take it too.
  const paginor::CmykNachSrgb& a_gross = farben.cmyk(a, false, gross);
  EXPECT_NE(&a_gross, &a_klein);
  EXPECT_EQ(&farben.cmyk(a_kopie, false, gross), &a_gross);
  EXPECT_EQ(&farben.cmyk(a, false, klein), &a_gross);
  // Without a usable profile: the plain formula.
  EXPECT_FALSE(durch_profil(farben.cmyk({}, false, klein)));
  std::vector<uint8_t> kaputt = a;
  kaputt[16] = 'X';  // not a CMYK profile any more
  EXPECT_FALSE(durch_profil(farben.cmyk(kaputt, false, klein)));
}

TEST(farbe_test, grid_and_exact_transforms_agree_and_inversion_reads_255_minus_ink) {
  const int w = 64, h = 48;
  const std::vector<uint8_t> px = verlauf_cmyk(w, h);
  std::vector<uint8_t> invertiert(px.size());
  for (std::size_t i = 0; i < px.size(); ++i) invertiert[i] = uint8_t(255 - px[i]);
  std::vector<std::vector<uint8_t>> profile = {
      test::cmyk_profil(2.1, true), test::cmyk_profil(4.3, true), test::cmyk_profil(2.1, false)};
  for (const auto& p : profile) {
    const paginor::CmykNachSrgb genau(p, false, true), gitter(p, false, false),
        genau_inv(p, true, true);
    ASSERT_TRUE(durch_profil(genau));
    const test::Raster g = umrechnen(genau, px, w, h);
    // The grid interpolates between sampled points: a few units on single deep-shadow pixels,
    // where the tables are steepest; a different intent or black point would move the mean.
    const test::DeltaE d = test::delta_e(umrechnen(gitter, px, w, h), g);
    EXPECT_LT(d.mittel, 0.5);
    EXPECT_LT(d.max, 6.0);
    EXPECT_EQ(umrechnen(genau_inv, invertiert, w, h).rgb, g.rgb);
  }
}

// Mean and largest difference per sample, in 8-bit levels.
struct Abstand {
  double mittel = 0;
  int max = 0;
};

Abstand abstand(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  Abstand d;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const int e = std::abs(int(a[i]) - int(b[i]));
    d.mittel += e;
    d.max = std::max(d.max, e);
  }
  d.mittel /= double(a.size());
  return d;
}

// The same profile through Little CMS's own 23-point grid, as the engine converted before.
std::vector<uint8_t> lcms_gitter(const std::vector<uint8_t>& profil, bool inv, bool wahrnehmend,
                                 const std::vector<uint8_t>& px) {
  cmsHPROFILE ein = cmsOpenProfileFromMem(profil.data(), cmsUInt32Number(profil.size()));
  cmsHPROFILE aus = cmsCreate_sRGBProfile();
  cmsSetProfileVersion(aus, 2.1);
  cmsHTRANSFORM t = cmsCreateTransform(
      ein, inv ? TYPE_CMYK_8_REV : TYPE_CMYK_8, aus, TYPE_RGB_8,
      wahrnehmend ? INTENT_PERCEPTUAL : INTENT_RELATIVE_COLORIMETRIC,
      cmsFLAGS_HIGHRESPRECALC | (wahrnehmend ? 0 : cmsFLAGS_BLACKPOINTCOMPENSATION));
  std::vector<uint8_t> rgb(px.size() / 4 * 3);
  cmsDoTransform(t, px.data(), rgb.data(), cmsUInt32Number(px.size() / 4));
  cmsDeleteTransform(t);
  cmsCloseProfile(ein);
  cmsCloseProfile(aus);
  return rgb;
}

TEST(farbe_test, the_grid_stays_as_close_to_the_exact_transform_as_little_cms_own_grid) {
  // Random pixels (the corners and edges of the cube among them) through the exact transform,
  // our grid and Little CMS's grid of the same profile, inverted and not; the rows converted in
  // place must match those converted into a buffer of their own.
  std::mt19937 z(31);
  std::vector<uint8_t> px(4 * 20000);
  for (auto& v : px) v = uint8_t(z() % 5 == 0 ? (z() % 2) * 255 : z() % 256);
  const std::size_t n = px.size() / 4;
  for (const bool wahrnehmend : {true, false}) {
    const std::vector<uint8_t> p = test::cmyk_profil(2.1, wahrnehmend, 17);
    for (const bool inv : {false, true}) {
      SCOPED_TRACE(std::string(wahrnehmend ? "perceptual" : "colorimetric") +
                   (inv ? ", inverted" : ""));
      const paginor::CmykNachSrgb genau(p, inv, true), gitter(p, inv, false);
      ASSERT_TRUE(durch_profil(gitter, inv));
      std::vector<uint8_t> a(n * 3), b(n * 3), c = px;
      genau.zeile(px.data(), a.data(), n);
      gitter.zeile(px.data(), b.data(), n);
      gitter.zeile(c.data(), c.data(), n);
      c.resize(n * 3);
      EXPECT_EQ(c, b);
      const Abstand unser = abstand(a, b), lcms = abstand(a, lcms_gitter(p, inv, wahrnehmend, px));
      // As close as Little CMS's on average (on Ghostscript's press profile closer: 0.12 against
      // 0.14 of a level); on this steep made-up table within a twentieth more or less.
      EXPECT_LE(unser.mittel, lcms.mittel * 1.1) << lcms.mittel;
      EXPECT_LE(unser.max, lcms.max + 1);
    }
  }
}

TEST(farbe_test, the_grid_reads_back_its_nodes_and_ends) {
  // Nodes of a grid whose values are known (R = C, G = M, B = K in 16 bit, Y ignored): every
  // sample value must come back within a level, the ends of each axis exactly, and inverted
  // samples as 255 - ink.
  const std::vector<uint16_t> knoten = paginor::CmykGitter::knotenwerte();
  std::vector<uint16_t> werte;
  for (std::size_t i = 0; i < knoten.size(); i += 4)
    werte.insert(werte.end(), {knoten[i], knoten[i + 1], knoten[i + 3]});
  const paginor::CmykGitter g(werte, false), g_inv(werte, true);
  for (int v = 0; v < 256; ++v) {
    const uint8_t px[4] = {uint8_t(v), uint8_t(255 - v), uint8_t(v / 2), uint8_t(v)};
    const uint8_t inv[4] = {uint8_t(255 - v), uint8_t(v), uint8_t(255 - v / 2), uint8_t(255 - v)};
    uint8_t rgb[3], rgb_inv[3];
    g.zeile(px, rgb, 1);
    g_inv.zeile(inv, rgb_inv, 1);
    EXPECT_NEAR(rgb[0], v, 1) << v;
    EXPECT_NEAR(rgb[1], 255 - v, 1) << v;
    EXPECT_NEAR(rgb[2], v, 1) << v;
    EXPECT_EQ(std::vector<uint8_t>(rgb, rgb + 3), std::vector<uint8_t>(rgb_inv, rgb_inv + 3));
    if (v == 0 || v == 255) EXPECT_EQ(rgb[0], v);
  }
}

}  // namespace
