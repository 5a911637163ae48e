#include "codec/tiff_entpacken.h"

#include "codec/inflieren.h"

namespace paginor {

bool deflate_entpacken(const uint8_t* ein, std::size_t ein_n, uint8_t* aus, std::size_t n) {
  return ganz_inflieren({ein, ein_n}, aus, n);
}

}  // namespace paginor
