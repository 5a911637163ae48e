/*
 * Restores samples from differences by a running sum per channel that starts anew in each row,
 * working in place on decompressed data. The 16-bit predictor changes the byte order in the same
 * pass, so 16-bit data goes through either it or proben_16bit_ordnen: after both, the bytes could
 * be swapped twice.
 */
#include "codec/praediktor.h"

#include <bit>
#include <cstring>
#include <utility>

#include "codec/vektor.h"

namespace paginor {

namespace {

// Put together from single bytes, so alignment and machine don't matter: 0x12 0x34 gives 0x1234
// for big endian, else 0x3412.
inline uint16_t probe_lesen(const uint8_t* p, bool gross_endian) {
  return gross_endian ? static_cast<uint16_t>((p[0] << 8) | p[1])
                      : static_cast<uint16_t>(p[0] | (p[1] << 8));
}

inline void probe_schreiben(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }

}  // namespace

// `spp` must be at least 1. With spp = 2, the row 10 20 1 2 255 0 becomes 10 20 11 22 10 22, since
// 11 + 255 wraps to 10.
void praediktor_8bit_aufheben(uint8_t* daten, std::size_t zeilenbytes, std::size_t zeilen,
                              unsigned spp) {
  for (std::size_t y = 0; y < zeilen; ++y) {
    uint8_t* z = daten + y * zeilenbytes;
    if (spp == 1) {
      vektorwege().laufsumme(z, zeilenbytes);
    } else if (spp == 3 && zeilenbytes >= 3) {
      // RGB: the three sums kept in registers, so that no byte waits for the store of the one
      // three before it.
      uint8_t r = z[0], g = z[1], b = z[2];
      std::size_t i = 3;
      for (; i + 3 <= zeilenbytes; i += 3) {
        z[i] = r = static_cast<uint8_t>(r + z[i]);
        z[i + 1] = g = static_cast<uint8_t>(g + z[i + 1]);
        z[i + 2] = b = static_cast<uint8_t>(b + z[i + 2]);
      }
      // Bytes of an incomplete last pixel: in a row of 8, bytes 6 and 7 add the restored bytes 3
      // and 4.
      for (; i < zeilenbytes; ++i) z[i] = static_cast<uint8_t>(z[i] + z[i - 3]);
    } else {
      for (std::size_t i = spp; i < zeilenbytes; ++i)
        z[i] = static_cast<uint8_t>(z[i] + z[i - spp]);
    }
  }
}

void praediktor_16bit_aufheben(uint8_t* daten, std::size_t zeilenbytes, std::size_t zeilen,
                               unsigned spp, bool gross_endian) {
  const std::size_t n = zeilenbytes / 2;
  for (std::size_t y = 0; y < zeilen; ++y) {
    uint8_t* z = daten + y * zeilenbytes;
    if (spp == 3 && n >= 3) {
      uint16_t r = probe_lesen(z, gross_endian), g = probe_lesen(z + 2, gross_endian),
               b = probe_lesen(z + 4, gross_endian);
      // The first pixel holds no differences, but still has to be brought into the machine's
      // order.
      probe_schreiben(z, r);
      probe_schreiben(z + 2, g);
      probe_schreiben(z + 4, b);
      std::size_t i = 3;
      for (; i + 3 <= n; i += 3) {
        uint8_t* p = z + i * 2;
        r = static_cast<uint16_t>(r + probe_lesen(p, gross_endian));
        g = static_cast<uint16_t>(g + probe_lesen(p + 2, gross_endian));
        b = static_cast<uint16_t>(b + probe_lesen(p + 4, gross_endian));
        probe_schreiben(p, r);
        probe_schreiben(p + 2, g);
        probe_schreiben(p + 4, b);
      }
      // `vor` is already restored and in the machine's order, so it is copied; probe_lesen could
      // swap it back.
      for (; i < n; ++i) {
        uint16_t vor;
        std::memcpy(&vor, z + (i - 3) * 2, 2);
        probe_schreiben(z + i * 2,
                        static_cast<uint16_t>(vor + probe_lesen(z + i * 2, gross_endian)));
      }
      continue;
    }
    // Each sample read in the file's order before the one `spp` before it is overwritten; that
    // one is already in the machine's order.
    for (std::size_t i = 0; i < n && i < spp; ++i)
      probe_schreiben(z + i * 2, probe_lesen(z + i * 2, gross_endian));
    for (std::size_t i = spp; i < n; ++i) {
      uint16_t vor;
      std::memcpy(&vor, z + (i - spp) * 2, 2);
      probe_schreiben(z + i * 2, static_cast<uint16_t>(vor + probe_lesen(z + i * 2, gross_endian)));
    }
  }
}

void proben_16bit_ordnen(uint8_t* daten, std::size_t n, bool gross_endian) {
  if (gross_endian == (std::endian::native == std::endian::big)) return;
  // An odd last byte stays as it is.
  for (std::size_t i = 0; i + 2 <= n; i += 2) std::swap(daten[i], daten[i + 1]);
}

}  // namespace paginor
