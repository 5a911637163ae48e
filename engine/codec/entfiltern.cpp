#include "codec/entfiltern.h"

#include <cstdlib>

namespace paginor {

namespace {

// ISO/IEC 15948, 9.4: the neighbour nearest to a + b - c, ties in the order a, b, c.
inline uint8_t paeth(int a, int b, int c) {
  const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
  return static_cast<uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// The pixel width a compile-time constant for the widths that occur, so that the compiler keeps
// the left neighbours in registers; B == 0 takes the width at run time.
template <std::size_t B>
void entfiltern(uint8_t typ, uint8_t* z, const uint8_t* o, std::size_t n, std::size_t bpp_lauf) {
  const std::size_t bpp = B != 0 ? B : bpp_lauf;
  const std::size_t links = bpp < n ? bpp : n;
  switch (typ) {
    case 1:  // Sub
      for (std::size_t i = bpp; i < n; ++i) z[i] = static_cast<uint8_t>(z[i] + z[i - bpp]);
      break;
    case 2:  // Up
      if (o != nullptr)
        for (std::size_t i = 0; i < n; ++i) z[i] = static_cast<uint8_t>(z[i] + o[i]);
      break;
    case 3:  // Average
      if (o != nullptr) {
        for (std::size_t i = 0; i < links; ++i) z[i] = static_cast<uint8_t>(z[i] + (o[i] >> 1));
        for (std::size_t i = bpp; i < n; ++i)
          z[i] = static_cast<uint8_t>(z[i] + ((unsigned{z[i - bpp]} + o[i]) >> 1));
      } else {
        for (std::size_t i = bpp; i < n; ++i) z[i] = static_cast<uint8_t>(z[i] + (z[i - bpp] >> 1));
      }
      break;
    case 4:  // Paeth; against a zero row above it is Sub
      if (o != nullptr) {
        for (std::size_t i = 0; i < links; ++i) z[i] = static_cast<uint8_t>(z[i] + o[i]);
        for (std::size_t i = bpp; i < n; ++i)
          z[i] = static_cast<uint8_t>(z[i] + paeth(z[i - bpp], o[i], o[i - bpp]));
      } else {
        for (std::size_t i = bpp; i < n; ++i) z[i] = static_cast<uint8_t>(z[i] + z[i - bpp]);
      }
      break;
    default: break;  // None
  }
}

}  // namespace

bool zeile_entfiltern(uint8_t typ, uint8_t* z, const uint8_t* oben, std::size_t n,
                      std::size_t bpp) {
  if (typ > 4) return false;
  switch (bpp) {
    case 2: entfiltern<2>(typ, z, oben, n, bpp); break;
    case 4: entfiltern<4>(typ, z, oben, n, bpp); break;
    case 6: entfiltern<6>(typ, z, oben, n, bpp); break;
    case 8: entfiltern<8>(typ, z, oben, n, bpp); break;
    default: entfiltern<0>(typ, z, oben, n, bpp); break;
  }
  return true;
}

}  // namespace paginor
