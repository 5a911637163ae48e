// The lossy re-encoding of decoded lossy sources: the quality search ends on the lowest quality
// that keeps the bound, however far above the start it lies.
#include "codec/jpeg_kodieren.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

std::vector<uint8_t> bild(int w, int h, int rauschen) {
  std::vector<uint8_t> px;
  uint32_t z = 11;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) {
        z = z * 1103515245u + 12345u;
        const int v = 128 + int(100 * std::sin(x * 0.07 * (c + 1) + y * 0.05)) +
                      int((z >> 16) % (2 * rauschen + 1)) - rauschen;
        px.push_back(uint8_t(std::clamp(v, 0, 255)));
      }
  return px;
}

TEST(jpeg_kodieren_test, the_search_ends_on_the_lowest_quality_that_keeps_the_bound) {
  struct Fall {
    const char* name;
    int rauschen;
    int start;
    bool halb;
    double db;
  };
  const Fall faelle[] = {
      {"smooth, passes at the start", 0, 88, true, 38.5},
      {"grainy, a few steps up", 4, 84, false, 38.5},
      {"grainy, far up", 12, 84, false, 38.5},
      {"noise no JPEG holds: quality 100", 120, 90, false, 60},
  };
  const int w = 96, h = 64;
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.name);
    const std::vector<uint8_t> px = bild(w, h, f.rauschen);
    const paginor::NaheJpeg n = paginor::jpeg_nah_kodieren("t", px, w, h, f.start, f.halb, f.db);
    EXPECT_EQ(paginor::jpeg_psnr("t", n.daten, px.data(), w, h), n.psnr_db);
    if (n.psnr_db < f.db) {
      EXPECT_EQ(n.qualitaet, 100);
      continue;
    }
    if (n.qualitaet == f.start) continue;
    // Above the start: colour at full resolution, and one quality lower misses the bound.
    EXPECT_FALSE(n.farbe_halbiert);
    const std::vector<uint8_t> darunter =
        paginor::jpeg_kodieren("t", std::vector<uint8_t>(px), w, h, n.qualitaet - 1, false);
    EXPECT_LT(paginor::jpeg_psnr("t", darunter, px.data(), w, h), f.db) << n.qualitaet;
  }
}

}  // namespace
