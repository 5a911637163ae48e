#include "codec/lauflaenge.h"

#include <bit>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace paginor {

namespace {

// Literal pieces: a length byte 0..127 for 1..128 bytes, then the bytes.
void woertlich(const uint8_t* d, std::size_t n, std::vector<uint8_t>& aus) {
  while (n > 0) {
    const std::size_t k = n < 128 ? n : 128;
    const std::size_t ab = aus.size();
    aus.resize(ab + 1 + k);
    aus[ab] = static_cast<uint8_t>(k - 1);
    std::memcpy(&aus[ab + 1], d, k);
    d += k;
    n -= k;
  }
}

// The first i from `i` on, below n - 2, where three equal bytes start; n - 2 if none.
std::size_t lauf_suchen(const uint8_t* d, std::size_t i, std::size_t n) {
#if defined(__SSE2__) || defined(_M_X64)
  // Sixteen places at a time: bytes equal to their next and their next but one.
  for (; i + 18 <= n; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i + 1));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i + 2));
    const int treffer =
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, b), _mm_cmpeq_epi8(b, c)));
    if (treffer != 0)
      return i + static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(treffer)));
  }
#endif
  for (; i + 2 < n; ++i)
    if (d[i] == d[i + 1] && d[i] == d[i + 2]) return i;
  return n < 2 ? n : n - 2;
}

// The end of the run of d[i] that starts at i.
std::size_t lauf_ende(const uint8_t* d, std::size_t i, std::size_t n) {
  const uint8_t v = d[i];
  std::size_t j = i + 1;
#if defined(__SSE2__) || defined(_M_X64)
  const __m128i vv = _mm_set1_epi8(static_cast<char>(v));
  for (; j + 16 <= n; j += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + j));
    const int gleich = _mm_movemask_epi8(_mm_cmpeq_epi8(a, vv));
    if (gleich != 0xFFFF)
      return j + static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(~gleich)));
  }
#endif
  while (j < n && d[j] == v) ++j;
  return j;
}

}  // namespace

void lauflaenge(const uint8_t* d, std::size_t n, std::vector<uint8_t>& aus) {
  std::size_t offen = 0;  // where the bytes not yet written start
  for (std::size_t i = lauf_suchen(d, 0, n); i + 2 < n; i = lauf_suchen(d, i, n)) {
    const uint8_t v = d[i];
    const std::size_t j = lauf_ende(d, i, n);
    woertlich(d + offen, i - offen, aus);
    // Repeats: a length byte 257 - k for k = 2..128 copies; a single byte left over is literal.
    for (std::size_t rest = j - i; rest > 0;) {
      const std::size_t k = rest < 128 ? rest : 128;
      aus.push_back(k == 1 ? 0 : static_cast<uint8_t>(257 - k));
      aus.push_back(v);
      rest -= k;
    }
    i = offen = j;
  }
  woertlich(d + offen, n - offen, aus);
  aus.push_back(128);  // end of data
}

}  // namespace paginor
