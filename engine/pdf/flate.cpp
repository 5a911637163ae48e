#include "pdf/flate.h"

#include <libdeflate.h>

#include <cstdlib>
#include <memory>
#include <new>

namespace paginor {

namespace {

// libdeflate level 6: zlib's default ratio at several times its speed.
constexpr int flate_stufe = 6;

uint8_t paeth(uint8_t a, uint8_t b, uint8_t c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// Sum of the filtered bytes read as signed values: the smallest sum usually compresses best
// (the heuristic of the PNG specification, 12.8).
unsigned long gewicht(const uint8_t* z, std::size_t n) {
  unsigned long s = 0;
  for (std::size_t i = 0; i < n; ++i) s += z[i] < 128 ? z[i] : 256 - z[i];
  return s;
}

// Filters one row of n bytes (3 per pixel) with each candidate into `kand` and keeps the best
// at `ziel` (filter byte, then n bytes).
void zeile_filtern(const uint8_t* z, const uint8_t* oben, std::size_t n, uint8_t* kand,
                   uint8_t* ziel) {
  uint8_t* sub = kand;
  uint8_t* up = kand + n;
  uint8_t* pae = kand + 2 * n;
  for (std::size_t i = 0; i < n; ++i) {
    const uint8_t a = i >= 3 ? z[i - 3] : 0;
    const uint8_t b = oben ? oben[i] : 0;
    const uint8_t c = (oben && i >= 3) ? oben[i - 3] : 0;
    sub[i] = static_cast<uint8_t>(z[i] - a);
    up[i] = static_cast<uint8_t>(z[i] - b);
    pae[i] = static_cast<uint8_t>(z[i] - paeth(a, b, c));
  }
  const uint8_t* wahl[4] = {z, sub, up, pae};
  int best = 0;
  unsigned long best_gewicht = gewicht(z, n);
  for (int f = 1; f < 4; ++f) {
    const unsigned long g = gewicht(wahl[f], n);
    if (g < best_gewicht) {
      best = f;
      best_gewicht = g;
    }
  }
  static const uint8_t typ[4] = {0, 1, 2, 4};  // None, Sub, Up, Paeth
  ziel[0] = typ[best];
  std::copy(wahl[best], wahl[best] + n, ziel + 1);
}

struct Kompressor {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

}  // namespace

std::vector<uint8_t> flate_zeilen(const uint8_t* rgb, uint32_t breite, uint32_t hoehe) {
  const std::size_t n = std::size_t{breite} * 3;
  std::vector<uint8_t> gefiltert((n + 1) * hoehe);
  std::vector<uint8_t> kand(3 * n);
  for (uint32_t y = 0; y < hoehe; ++y) {
    const uint8_t* z = rgb + y * n;
    zeile_filtern(z, y ? z - n : nullptr, n, kand.data(), gefiltert.data() + y * (n + 1));
  }

  std::unique_ptr<libdeflate_compressor, Kompressor> c(libdeflate_alloc_compressor(flate_stufe));
  if (!c) throw std::bad_alloc();
  std::vector<uint8_t> z(libdeflate_zlib_compress_bound(c.get(), gefiltert.size()));
  const std::size_t laenge =
      libdeflate_zlib_compress(c.get(), gefiltert.data(), gefiltert.size(), z.data(), z.size());
  z.resize(laenge);
  z.shrink_to_fit();
  return z;
}

}  // namespace paginor
