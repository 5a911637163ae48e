// The sample a compression trial looks at instead of the whole page: bands of rows spread evenly
// over the page, the first at its top, the last at its bottom (flate.cpp, flate_index.cpp, and
// pdf/nah_ablegen.cpp's estimate of a lossy source's exact pixels under Flate).
#pragma once

#include <cstddef>

namespace paginor {

// Calls bereich(von, bis) with the rows [von, bis) of each of `baender` bands (at least 2) of
// `band` rows (1 <= band <= hoehe) of a page of `hoehe` rows, top to bottom.
template <class Bereich>
void baender_abgehen(std::size_t hoehe, std::size_t baender, std::size_t band, Bereich&& bereich) {
  for (std::size_t b = 0; b < baender; ++b) {
    const std::size_t von = (hoehe - band) * b / (baender - 1);
    bereich(von, von + band);
  }
}

}  // namespace paginor
