#include "codec/praediktor.h"

#include "codec/vektor.h"

namespace paginor {

void praediktor_8bit_aufheben(uint8_t* daten, std::size_t zeilenbytes, std::size_t zeilen,
                              unsigned spp) {
  for (std::size_t y = 0; y < zeilen; ++y) {
    uint8_t* z = daten + y * zeilenbytes;
    if (spp == 1) {
      vektorwege().laufsumme(z, zeilenbytes);
    } else {
      for (std::size_t i = spp; i < zeilenbytes; ++i)
        z[i] = static_cast<uint8_t>(z[i] + z[i - spp]);
    }
  }
}

}  // namespace paginor
