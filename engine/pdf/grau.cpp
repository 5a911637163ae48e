/*
 * Finds smaller exact forms for grey and 1-bit pages: it recognises palettes that are plain grey
 * ramps, keeps G4 data only where it beats Flate, and unpacks PNG rows into the bare form that the
 * G4 coder takes.
 */
#include "pdf/grau.h"

#include <cstring>
#include <span>

#include "codec/ccitt_kodieren.h"
#include "codec/entfiltern.h"
#include "codec/inflieren.h"

namespace paginor {

Grau grau_rampe(const std::vector<uint8_t>& palette) {
  const std::size_t n = palette.size() / 3;
  // The size must be a power of two from 2 to 256, which also keeps n - 1 below from being zero.
  if (n < 2 || (n & (n - 1)) != 0 || n > 256 || palette.size() != n * 3) return Grau::nein;
  bool auf = true, ab = true;
  for (std::size_t v = 0; v < n; ++v) {
    // Four entries must be 0, 85, 170, 255, or the reverse for umgekehrt.
    const auto g = static_cast<uint8_t>(v * 255 / (n - 1));
    const uint8_t* e = &palette[v * 3];
    if (e[0] != e[1] || e[1] != e[2]) return Grau::nein;
    auf = auf && e[0] == g;
    ab = ab && e[0] == 255 - g;
  }
  return auf ? Grau::rampe : ab ? Grau::umgekehrt : Grau::nein;
}

std::vector<uint8_t> g4_wenn_kleiner(const std::string& datei, const uint8_t* zeilen,
                                     std::size_t zeilenbytes, uint32_t breite, uint32_t hoehe,
                                     std::size_t flate_bytes) {
  std::vector<uint8_t> g4 = g4_kodieren(datei, zeilen, zeilenbytes, breite, hoehe);
  // On a tie the Flate data stays.
  if (g4.size() >= flate_bytes) return {};
  return g4;
}

std::vector<uint8_t> png_1bit_zeilen(const std::vector<uint8_t>& idat, uint32_t breite,
                                     uint32_t hoehe) {
  const std::size_t n = (std::size_t{breite} + 7) / 8;
  std::vector<uint8_t> z((n + 1) * hoehe);
  if (!ganz_inflieren(std::span<const uint8_t>(idat), z.data(), z.size())) return {};
  // Row y goes from [y * (n + 1) + 1, ...) down to [y * n, ...): never over a row not yet read.
  for (std::size_t y = 0; y < hoehe; ++y) {
    uint8_t* zeile = z.data() + y * (n + 1) + 1;
    // The row above is read from its final place, already unfiltered, so rows must go top to
    // bottom.
    if (!zeile_entfiltern(zeile[-1], zeile, y ? z.data() + (y - 1) * n : nullptr, n, 1)) return {};
    std::memmove(z.data() + y * n, zeile, n);
  }
  // Drops the leftover tail, one byte a row for the filter types.
  z.resize(n * hoehe);
  return z;
}

}  // namespace paginor
