#include "codec/cmyk_gitter.h"

namespace paginor {

namespace {

constexpr uint32_t zellen = CmykGitter::knoten - 1;

// The three lanes of a node word: bits 0, 21 and 42.
constexpr uint64_t bahn(uint64_t v) { return v | v << 21 | v << 42; }
constexpr uint64_t halb = bahn(128);
constexpr uint64_t maske = bahn(0x1FFF);

// The channels (0 C, 1 M, 2 Y) by falling distance, for each outcome of the three comparisons
// C >= M (bit 0), M >= Y (bit 1), C >= Y (bit 2). Outcomes that can't occur map anywhere.
constexpr uint8_t reihenfolge[8][3] = {
    {2, 1, 0},  // C < M, M < Y, C < Y
    {2, 0, 1},  // C >= M, M < Y, C < Y
    {1, 2, 0},  // C < M, M >= Y, C < Y
    {1, 2, 0},  // impossible (C >= M >= Y, C < Y)
    {0, 1, 2},  // impossible (C < M < Y, C >= Y)
    {0, 2, 1},  // C >= M, M < Y, C >= Y
    {1, 0, 2},  // C < M, M >= Y, C >= Y
    {0, 1, 2},  // C >= M >= Y
};

// 16-bit sample to 1/32 of an 8-bit step, rounded: v / 257 * 32 (0..8160, which times the
// weights' sum of 256 still fits a lane's 21 bits).
uint64_t auf_13(uint16_t v) { return (uint64_t{v} * 32 + 128) / 257; }

}  // namespace

CmykGitter::CmykGitter(const std::vector<uint16_t>& werte, bool invertiert) {
  knoten_.resize(werte.size() / 3);
  for (std::size_t i = 0; i < knoten_.size(); ++i)
    knoten_[i] =
        auf_13(werte[i * 3]) | auf_13(werte[i * 3 + 1]) << 21 | auf_13(werte[i * 3 + 2]) << 42;
  uint32_t s = 1;
  for (int k = 0; k < 4; ++k) {
    schritt_[k] = s;
    s *= knoten;
  }
  for (int k = 0; k < 4; ++k) {
    for (uint32_t v = 0; v < 256; ++v) {
      const uint32_t tinte = invertiert ? 255 - v : v;
      // Node position tinte * zellen / 255; the last node is the upper end of the last cell.
      uint32_t unten = tinte * zellen / 255;
      uint32_t rest = tinte * zellen - unten * 255;  // 0..254, in 1/255 of a cell
      if (unten == zellen) {
        unten = zellen - 1;
        rest = 255;
      }
      stellen_[k][v] = {unten * schritt_[k], (rest * 256 + 127) / 255};
    }
  }
}

std::vector<uint16_t> CmykGitter::knotenwerte() {
  std::vector<uint16_t> w;
  w.reserve(std::size_t{knoten} * knoten * knoten * knoten * 4);
  for (uint32_t k = 0; k < knoten; ++k)
    for (uint32_t y = 0; y < knoten; ++y)
      for (uint32_t m = 0; m < knoten; ++m)
        for (uint32_t c = 0; c < knoten; ++c)
          for (const uint32_t i : {c, m, y, k})
            w.push_back(static_cast<uint16_t>((i * 65535 + zellen / 2) / zellen));
  return w;
}

void CmykGitter::zeile(const uint8_t* cmyk, uint8_t* rgb, std::size_t pixel) const {
  const uint64_t* n = knoten_.data();
  const uint32_t sk = schritt_[3];
  for (std::size_t i = 0; i < pixel; ++i) {
    const uint8_t* p = cmyk + i * 4;
    const Stelle c = stellen_[0][p[0]], m = stellen_[1][p[1]], y = stellen_[2][p[2]],
                 k = stellen_[3][p[3]];
    // Tetrahedral: from the cell's lower corner along the channels by falling distance (found
    // without branches: on photos the order changes from pixel to pixel), the four corners
    // passed weighted so that the weights sum to 256.
    const uint32_t f[3] = {c.anteil, m.anteil, y.anteil};
    const uint8_t* r = reihenfolge[(f[0] >= f[1]) | (f[1] >= f[2]) << 1 | (f[0] >= f[2]) << 2];
    const uint64_t w0 = 256 - f[r[0]], w1 = f[r[0]] - f[r[1]], w2 = f[r[1]] - f[r[2]], w3 = f[r[2]];
    const uint32_t e1 = schritt_[r[0]], e2 = e1 + schritt_[r[1]], e3 = e2 + schritt_[r[2]];
    const uint64_t* a = n + c.versatz + m.versatz + y.versatz + k.versatz;
    const uint64_t* b = a + sk;
    // Each slice back to 1/32 of a step (the shift drags the next lane's low bits in: masked).
    const uint64_t unten = ((a[0] * w0 + a[e1] * w1 + a[e2] * w2 + a[e3] * w3 + halb) >> 8) & maske;
    const uint64_t oben = ((b[0] * w0 + b[e1] * w1 + b[e2] * w2 + b[e3] * w3 + halb) >> 8) & maske;
    // Linear in K; then each lane in 1/8192 of a step, rounded to 8 bits.
    const uint64_t s = unten * (256 - k.anteil) + oben * k.anteil;
    uint8_t* o = rgb + i * 3;
    o[0] = static_cast<uint8_t>(((s & 0x1FFFFF) + 4096) >> 13);
    o[1] = static_cast<uint8_t>((((s >> 21) & 0x1FFFFF) + 4096) >> 13);
    o[2] = static_cast<uint8_t>(((s >> 42) + 4096) >> 13);
  }
}

}  // namespace paginor
