// The colour conversions a job shares: one transform per profile and inversion, exact for small
// pictures and a grid for large ones, the grid close to the exact evaluation.
#include "codec/farbe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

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
  EXPECT_TRUE(a_klein.mit_profil());
  EXPECT_EQ(&farben.cmyk(a_kopie, false, klein), &a_klein);
  EXPECT_NE(&farben.cmyk(b, false, klein), &a_klein);
  EXPECT_NE(&farben.cmyk(a, true, klein), &a_klein);
  // A large picture gets the grid; once built, small pictures of that profile take it too.
  const paginor::CmykNachSrgb& a_gross = farben.cmyk(a, false, gross);
  EXPECT_NE(&a_gross, &a_klein);
  EXPECT_EQ(&farben.cmyk(a_kopie, false, gross), &a_gross);
  EXPECT_EQ(&farben.cmyk(a, false, klein), &a_gross);
  // Without a usable profile: the plain formula.
  EXPECT_FALSE(farben.cmyk({}, false, klein).mit_profil());
  std::vector<uint8_t> kaputt = a;
  kaputt[16] = 'X';  // not a CMYK profile any more
  EXPECT_FALSE(farben.cmyk(kaputt, false, klein).mit_profil());
}

TEST(farbe_test, grid_and_exact_transforms_agree_and_inversion_reads_255_minus_ink) {
  const int w = 64, h = 48;
  const std::vector<uint8_t> px = verlauf_cmyk(w, h);
  std::vector<uint8_t> invertiert(px.size());
  for (std::size_t i = 0; i < px.size(); ++i) invertiert[i] = uint8_t(255 - px[i]);
  std::vector<std::vector<uint8_t>> profile = {test::cmyk_profil(2.1, true),
                                               test::cmyk_profil(4.3, true),
                                               test::cmyk_profil(2.1, false)};
  for (const auto& p : profile) {
    const paginor::CmykNachSrgb genau(p, false, true), gitter(p, false, false),
        genau_inv(p, true, true);
    const test::Raster g = umrechnen(genau, px, w, h);
    // The grid interpolates between sampled points: a few units on single deep-shadow pixels,
    // where the tables are steepest; a different intent or black point would move the mean.
    const test::DeltaE d = test::delta_e(umrechnen(gitter, px, w, h), g);
    EXPECT_LT(d.mittel, 0.5);
    EXPECT_LT(d.max, 6.0);
    EXPECT_EQ(umrechnen(genau_inv, invertiert, w, h).rgb, g.rgb);
  }
}

}  // namespace
