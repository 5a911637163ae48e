/*
 * Filters a row in the PNG types 1 to 4 in one call and picks the lightest result, type 0 being
 * the row itself.
 */
#include "codec/zeilenfilter.h"

#include "codec/vektor.h"

namespace paginor {

Zeilenfilter::Zeilenfilter(std::size_t zeilenbytes, std::size_t bpp)
    : n_(zeilenbytes), bpp_(bpp), kandidaten_(4 * zeilenbytes), null_(zeilenbytes, 0) {}

Zeilenfilter::Wahl Zeilenfilter::filtern(const uint8_t* z, const uint8_t* oben) {
  uint64_t w[5];
  vektorwege().filter_kandidaten(z, oben ? oben : null_.data(), n_, bpp_, kandidaten_.data(), w);
  int best = 0;
  for (int f = 1; f < 5; ++f)
    if (w[f] < w[best]) best = f;
  // Type 3, for example, starts at 2 * n_.
  return {static_cast<uint8_t>(best), best == 0 ? z : kandidaten_.data() + (best - 1) * n_};
}

}  // namespace paginor
