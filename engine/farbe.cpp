#include "farbe.h"

#include <cstring>

namespace paginor {

bool ist_rgb_icc(const uint8_t* icc, std::size_t n) {
  // ICC.1:2010, 7.2: a 128-byte header; bytes 0..3 the profile size, 16..19 the data colour
  // space, 36..39 the signature "acsp".
  if (icc == nullptr || n < 132) return false;
  const uint32_t groesse = (uint32_t{icc[0]} << 24) | (uint32_t{icc[1]} << 16) |
                           (uint32_t{icc[2]} << 8) | uint32_t{icc[3]};
  return groesse == n && std::memcmp(icc + 16, "RGB ", 4) == 0 &&
         std::memcmp(icc + 36, "acsp", 4) == 0;
}

}  // namespace paginor
