#include "codec/vektor.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "codec/vektor_schlicht.h"

namespace paginor {

#ifdef PAGINOR_VEKTOR_X86
const Vektorwege& vektorwege_x86();       // vektor_x86.cpp
const Vektorwege& vektorwege_x86_sse2();  // vektor_x86.cpp
#endif

namespace schlicht {

namespace {

int paeth(int a, int b, int c) {
  // pa = |p - a| = |b - c|, pb = |p - b| = |a - c|, pc = |p - c| = |a + b - 2c| for p = a + b - c;
  // ties go to a, then b.
  const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
  return (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
}

void filter_kandidaten(const uint8_t* z, const uint8_t* o, std::size_t n, std::size_t bpp,
                       uint8_t* k, uint64_t w[5]) {
  kandidaten(z, o, 0, n, n, bpp, k);
  w[0] = gewicht(z, n);
  for (int f = 1; f < 5; ++f) w[f] = gewicht(k + (f - 1) * n, n);
}

void laufsumme(uint8_t* z, std::size_t n) {
  uint8_t s = 0;
  for (std::size_t i = 0; i < n; ++i) z[i] = s = static_cast<uint8_t>(s + z[i]);
}

std::size_t lauf_suchen(const uint8_t* d, std::size_t i, std::size_t n) {
  for (; i + 2 < n; ++i)
    if (d[i] == d[i + 1] && d[i] == d[i + 2]) return i;
  return n < 2 ? n : n - 2;
}

std::size_t lauf_ende(const uint8_t* d, std::size_t i, std::size_t n) {
  const uint8_t v = d[i];
  std::size_t j = i + 1;
  while (j < n && d[j] == v) ++j;
  return j;
}

void rgba_zu_rgb(const uint8_t* von, uint8_t* nach, std::size_t breite) {
  rgba_zu_rgb_ab(von, nach, 0, breite);
}

void avx_aufraeumen() {}

void bgr_tauschen(uint8_t* z, std::size_t breite) { bgr_tauschen_ab(z, 0, breite); }

}  // namespace

void kandidaten(const uint8_t* z, const uint8_t* o, std::size_t von, std::size_t bis, std::size_t n,
                std::size_t bpp, uint8_t* k) {
  // For the first pixel the left neighbours a and c count as 0.
  for (std::size_t i = von; i < bis; ++i) {
    const int a = i >= bpp ? z[i - bpp] : 0, b = o[i], c = i >= bpp ? o[i - bpp] : 0;
    k[i] = static_cast<uint8_t>(z[i] - a);
    k[n + i] = static_cast<uint8_t>(z[i] - b);
    k[2 * n + i] = static_cast<uint8_t>(z[i] - ((a + b) >> 1));
    k[3 * n + i] = static_cast<uint8_t>(z[i] - paeth(a, b, c));
  }
}

uint64_t gewicht(const uint8_t* z, std::size_t n) {
  // Summed in blocks that cannot overflow 32 bits.
  uint64_t s = 0;
  for (std::size_t anfang = 0; anfang < n; anfang += 65536) {
    const std::size_t ende = std::min(n, anfang + 65536);
    uint32_t t = 0;
    for (std::size_t i = anfang; i < ende; ++i) t += z[i] < 128 ? z[i] : 256 - z[i];
    s += t;
  }
  return s;
}

void bgr_tauschen_ab(uint8_t* z, std::size_t x, std::size_t breite) {
  for (; x < breite; ++x) {
    const uint8_t b = z[3 * x];
    z[3 * x] = z[3 * x + 2];
    z[3 * x + 2] = b;
  }
}

void rgba_zu_rgb_ab(const uint8_t* von, uint8_t* nach, std::size_t x, std::size_t breite) {
  // Four bytes at a time, of which the next pixel overwrites the last; the store never passes
  // what has been read. The last pixel is copied byte by byte so that nothing lands past the row.
  for (; x + 1 < breite; ++x) {
    uint32_t p;
    std::memcpy(&p, von + 4 * x, 4);
    std::memcpy(nach + 3 * x, &p, 4);
  }
  if (breite > 0) {
    nach[3 * x] = von[4 * x];
    nach[3 * x + 1] = von[4 * x + 1];
    nach[3 * x + 2] = von[4 * x + 2];
  }
}

}  // namespace schlicht

const Vektorwege& vektorwege_schlicht() {
  static const Vektorwege w{schlicht::filter_kandidaten, schlicht::laufsumme,
                            schlicht::lauf_suchen,       schlicht::lauf_ende,
                            schlicht::rgba_zu_rgb,       schlicht::avx_aufraeumen,
                            schlicht::bgr_tauschen};
  return w;
}

const Vektorwege& vektorwege() {
#ifdef PAGINOR_VEKTOR_X86
  static const Vektorwege& w = vektorwege_x86();
#else
  static const Vektorwege& w = vektorwege_schlicht();
#endif
  return w;
}

// Declared for the tests only, in tests/support/einzeln.h: which sets there are depends on how
// the engine was built (PAGINOR_VEKTOR_X86), which only this file knows.
std::vector<const Vektorwege*> vektorwege_alle() {
#ifdef PAGINOR_VEKTOR_X86
  return {&vektorwege_schlicht(), &vektorwege_x86_sse2(), &vektorwege()};
#else
  return {&vektorwege_schlicht()};
#endif
}

}  // namespace paginor
