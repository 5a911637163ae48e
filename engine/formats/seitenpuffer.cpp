/*
 * Hands one heap block from page to page by swapping vectors, so its capacity moves on without a
 * copy.
 */
#include "formats/seitenpuffer.h"

#include <utility>

namespace paginor {

std::vector<uint8_t> Seitenpuffer::nehmen(std::size_t platz, std::size_t groesse, bool nullen) {
  genommen_ = true;
  std::vector<uint8_t> v;
  if (frei_.capacity() >= platz) {
    v.swap(frei_);
    // Size zero with the capacity kept makes the resize below write zeros over every byte.
    if (nullen) v.clear();
  } else {
    freigeben();
    v.reserve(platz);
  }
  v.resize(groesse);  // clears only what lies past the kept bytes
  return v;
}

void Seitenpuffer::zurueckgeben(std::vector<uint8_t>&& puffer) {
  // After the swap `puffer` holds the smaller block, which the next line frees.
  if (puffer.capacity() > frei_.capacity()) frei_.swap(puffer);
  std::vector<uint8_t>().swap(puffer);
}

void Seitenpuffer::freigeben() { std::vector<uint8_t>().swap(frei_); }

void Seitenpuffer::ungenommen_freigeben() {
  if (!genommen_) freigeben();
  genommen_ = false;
}

}  // namespace paginor
