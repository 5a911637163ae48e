// A CMYK profile sampled into a grid of sRGB values and read back by interpolation: the way
// Little CMS's own precalculated CMYK transforms work (tetrahedral in C, M, Y, linear in K), in
// integer arithmetic on 8-bit samples, the three colours side by side in one 64-bit word: about
// a tenth of the time Little CMS takes through the same grid.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace paginor {

class CmykGitter {
 public:
  // Nodes a side. 23 is what Little CMS takes for a CMYK transform of high resolution.
  static constexpr int knoten = 23;

  // `werte`: knoten^4 nodes of 16-bit R, G, B (C the fastest index, then M, Y, K; node i of a
  // channel at ink i * 65535 / (knoten - 1)). `invertiert`: samples hold 255 - ink.
  CmykGitter(const std::vector<uint16_t>& werte, bool invertiert);

  // The ink values the nodes stand for, 4 x 16 bit a node in the order of the grid, to be sent
  // through the profile.
  static std::vector<uint16_t> knotenwerte();

  // `pixel` pixels of 4 bytes at `cmyk` to 3 bytes each at `rgb` (which may be `cmyk`: each
  // pixel is read before its output is written, and the output lies behind it).
  void zeile(const uint8_t* cmyk, uint8_t* rgb, std::size_t pixel) const;

 private:
  // For each 8-bit sample of a channel: the index of its lower node (already multiplied by
  // that channel's stride) and its distance above it in 1/256 of a cell.
  struct Stelle {
    uint32_t versatz;
    uint32_t anteil;
  };
  // A node's R, G, B in 1/32 of an 8-bit step (0..8160), 21 bits apart in one word, so that a
  // pixel's interpolation weighs all three at once (the weights sum to 256: no lane overflows
  // into the next).
  std::vector<uint64_t> knoten_;
  Stelle stellen_[4][256];
  uint32_t schritt_[4];  // stride of each channel in nodes
};

}  // namespace paginor
