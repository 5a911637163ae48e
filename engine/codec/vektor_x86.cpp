// The SSE2, SSSE3, AVX and AVX2 variants of vektor.h, for x86-64 (where SSE2 is always there;
// SSSE3, AVX and AVX2 are asked of the processor). Each gives the bytes of its plain twin in
// vektor.cpp. The row filters' candidates have one body (vektor_x86_filter.h), compiled for SSE2
// and for AVX2 over each set's operations.
#include <emmintrin.h>
#if defined(__GNUC__) || defined(__clang__)
#include <immintrin.h>
#include <tmmintrin.h>
#define PAGINOR_SSSE3_AVX 1
#endif

#include <algorithm>
#include <bit>

#include "codec/vektor.h"
#include "codec/vektor_schlicht.h"

namespace paginor {

namespace {

// filter_kandidaten's operations on 16 bytes (SSE2), and its body (vektor_x86_filter.h).
namespace sse2 {
#define PAGINOR_ZIEL
using V = __m128i;
constexpr std::size_t breite = 16;
inline V laden(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const V*>(p)); }
inline void speichern(uint8_t* p, V v) { _mm_storeu_si128(reinterpret_cast<V*>(p), v); }
inline V null() { return _mm_setzero_si128(); }
inline V bytes(char b) { return _mm_set1_epi8(b); }
inline V minus8(V a, V b) { return _mm_sub_epi8(a, b); }
inline V plus16(V a, V b) { return _mm_add_epi16(a, b); }
inline V minus16(V a, V b) { return _mm_sub_epi16(a, b); }
inline V und(V a, V b) { return _mm_and_si128(a, b); }
inline V oder(V a, V b) { return _mm_or_si128(a, b); }
inline V exoder(V a, V b) { return _mm_xor_si128(a, b); }
inline V mittel_auf(V a, V b) { return _mm_avg_epu8(a, b); }
inline V unten(V a) { return _mm_unpacklo_epi8(a, null()); }
inline V oben(V a) { return _mm_unpackhi_epi8(a, null()); }
inline V packen(V lo, V hi) { return _mm_packus_epi16(lo, hi); }
// SSE2 has no absolute value: |v| = max(v, -v), within 16 bits for these differences.
inline V betrag16(V v) { return _mm_max_epi16(v, _mm_sub_epi16(null(), v)); }
inline V groesser16(V a, V b) { return _mm_cmpgt_epi16(a, b); }
inline V waehlen(V maske, V ja, V nein) {
  return _mm_or_si128(_mm_and_si128(maske, ja), _mm_andnot_si128(maske, nein));
}
inline V betrag_summe(V s, V v) {
  const V neg = _mm_cmpgt_epi8(null(), v);
  const V b = _mm_sub_epi8(_mm_xor_si128(v, neg), neg);  // |v|, 128 stays 128
  return _mm_add_epi64(s, _mm_sad_epu8(b, null()));
}
inline uint64_t lanes_summe(V s) {
  alignas(16) uint64_t teile[2];
  _mm_store_si128(reinterpret_cast<V*>(teile), s);
  return teile[0] + teile[1];
}
#include "codec/vektor_x86_filter.h"
#undef PAGINOR_ZIEL
}  // namespace sse2

void laufsumme(uint8_t* z, std::size_t n) {
  // A running sum within 16 bytes in four steps of shifted adds (1, 2, 4, 8 bytes), plus the sum
  // of all bytes before them in every byte. That sum grows by the last byte of each piece's own
  // sums, which doesn't wait for the sum before: one add from piece to piece.
  std::size_t i = 0;
  __m128i vor = _mm_setzero_si128();
  for (; i + 16 <= n; i += 16) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(z + i));
    // Flat stretches (a page's white) are differences of 0: the sum before, unchanged.
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_setzero_si128())) == 0xFFFF) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(z + i), vor);
      continue;
    }
    x = _mm_add_epi8(x, _mm_slli_si128(x, 1));
    x = _mm_add_epi8(x, _mm_slli_si128(x, 2));
    x = _mm_add_epi8(x, _mm_slli_si128(x, 4));
    x = _mm_add_epi8(x, _mm_slli_si128(x, 8));
    // Byte 15 into every byte: its pair of words, then that word everywhere.
    __m128i letzter = _mm_unpackhi_epi8(x, x);
    letzter = _mm_shufflehi_epi16(letzter, 0xFF);
    letzter = _mm_unpackhi_epi64(letzter, letzter);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(z + i), _mm_add_epi8(x, vor));
    vor = _mm_add_epi8(vor, letzter);
  }
  uint8_t s = i == 0 ? 0 : z[i - 1];
  for (; i < n; ++i) z[i] = s = static_cast<uint8_t>(s + z[i]);
}

std::size_t lauf_suchen(const uint8_t* d, std::size_t i, std::size_t n) {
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
  return vektorwege_schlicht().lauf_suchen(d, i, n);
}

std::size_t lauf_ende(const uint8_t* d, std::size_t i, std::size_t n) {
  const uint8_t v = d[i];
  std::size_t j = i + 1;
  const __m128i vv = _mm_set1_epi8(static_cast<char>(v));
  for (; j + 16 <= n; j += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + j));
    const int gleich = _mm_movemask_epi8(_mm_cmpeq_epi8(a, vv));
    if (gleich != 0xFFFF)
      return j + static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(~gleich)));
  }
  while (j < n && d[j] == v) ++j;
  return j;
}

#ifdef PAGINOR_SSSE3_AVX
// Four RGBA pixels to four RGB pixels with one byte shuffle; the 16-byte store runs 4 bytes ahead,
// into bytes the next store rewrites, and never past what has been read nor past the row.
__attribute__((target("ssse3"))) void rgba_zu_rgb_ssse3(const uint8_t* von, uint8_t* nach,
                                                        std::size_t breite) {
  const __m128i wahl = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  std::size_t x = 0;
  for (; x + 6 <= breite; x += 4) {
    const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(von + 4 * x));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(nach + 3 * x), _mm_shuffle_epi8(p, wahl));
  }
  schlicht::rgba_zu_rgb_ab(von, nach, x, breite);
}

// Five pixels with one byte shuffle. The 16th byte, the next pixel's first, is stored as it was
// read; each piece is loaded before the store of the one before it, since a load of bytes that
// a store just before wrote in part waits for that store to finish. No load reaches past the row.
__attribute__((target("ssse3"))) void bgr_tauschen_ssse3(uint8_t* z, std::size_t breite) {
  const __m128i wahl = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
  std::size_t x = 0;
  if (breite >= 6) {
    __m128i stueck = _mm_loadu_si128(reinterpret_cast<const __m128i*>(z));
    for (; x + 11 <= breite; x += 5) {
      const __m128i naechstes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(z + 3 * x + 15));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(z + 3 * x), _mm_shuffle_epi8(stueck, wahl));
      stueck = naechstes;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(z + 3 * x), _mm_shuffle_epi8(stueck, wahl));
    x += 5;
  }
  schlicht::bgr_tauschen_ab(z, x, breite);
}

__attribute__((target("avx"))) void avx_aufraeumen() { _mm256_zeroupper(); }

// filter_kandidaten's operations on 32 bytes (AVX2), and its body (vektor_x86_filter.h). The
// byte unpacks and the pack back work within each 16-byte half, so Paeth's 16-bit lanes come
// back in order.
namespace avx2 {
#define PAGINOR_ZIEL __attribute__((target("avx2")))
using V = __m256i;
constexpr std::size_t breite = 32;
PAGINOR_ZIEL inline V laden(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const V*>(p));
}
PAGINOR_ZIEL inline void speichern(uint8_t* p, V v) {
  _mm256_storeu_si256(reinterpret_cast<V*>(p), v);
}
PAGINOR_ZIEL inline V null() { return _mm256_setzero_si256(); }
PAGINOR_ZIEL inline V bytes(char b) { return _mm256_set1_epi8(b); }
PAGINOR_ZIEL inline V minus8(V a, V b) { return _mm256_sub_epi8(a, b); }
PAGINOR_ZIEL inline V plus16(V a, V b) { return _mm256_add_epi16(a, b); }
PAGINOR_ZIEL inline V minus16(V a, V b) { return _mm256_sub_epi16(a, b); }
PAGINOR_ZIEL inline V und(V a, V b) { return _mm256_and_si256(a, b); }
PAGINOR_ZIEL inline V oder(V a, V b) { return _mm256_or_si256(a, b); }
PAGINOR_ZIEL inline V exoder(V a, V b) { return _mm256_xor_si256(a, b); }
PAGINOR_ZIEL inline V mittel_auf(V a, V b) { return _mm256_avg_epu8(a, b); }
PAGINOR_ZIEL inline V unten(V a) { return _mm256_unpacklo_epi8(a, null()); }
PAGINOR_ZIEL inline V oben(V a) { return _mm256_unpackhi_epi8(a, null()); }
PAGINOR_ZIEL inline V packen(V lo, V hi) { return _mm256_packus_epi16(lo, hi); }
PAGINOR_ZIEL inline V betrag16(V v) { return _mm256_abs_epi16(v); }
PAGINOR_ZIEL inline V groesser16(V a, V b) { return _mm256_cmpgt_epi16(a, b); }
PAGINOR_ZIEL inline V waehlen(V maske, V ja, V nein) { return _mm256_blendv_epi8(nein, ja, maske); }
// |v| of bytes read as signed (128 stays 128), summed into four 64-bit lanes
PAGINOR_ZIEL inline V betrag_summe(V s, V v) {
  return _mm256_add_epi64(s, _mm256_sad_epu8(_mm256_abs_epi8(v), null()));
}
PAGINOR_ZIEL inline uint64_t lanes_summe(V s) {
  alignas(32) uint64_t teile[4];
  _mm256_store_si256(reinterpret_cast<V*>(teile), s);
  return teile[0] + teile[1] + teile[2] + teile[3];
}
#include "codec/vektor_x86_filter.h"
#undef PAGINOR_ZIEL
}  // namespace avx2
#endif

}  // namespace

const Vektorwege& vektorwege_x86_sse2() {
  static const Vektorwege w{sse2::filter_kandidaten,
                            laufsumme,
                            lauf_suchen,
                            lauf_ende,
                            vektorwege_schlicht().rgba_zu_rgb,
                            vektorwege_schlicht().avx_aufraeumen,
                            vektorwege_schlicht().bgr_tauschen};
  return w;
}

const Vektorwege& vektorwege_x86() {
  static const Vektorwege w = [] {
    Vektorwege v = vektorwege_x86_sse2();
#ifdef PAGINOR_SSSE3_AVX
    if (__builtin_cpu_supports("ssse3")) v.rgba_zu_rgb = rgba_zu_rgb_ssse3;
    if (__builtin_cpu_supports("avx")) v.avx_aufraeumen = avx_aufraeumen;
    if (__builtin_cpu_supports("ssse3")) v.bgr_tauschen = bgr_tauschen_ssse3;
    if (__builtin_cpu_supports("avx2")) v.filter_kandidaten = avx2::filter_kandidaten;
#endif
    return v;
  }();
  return w;
}

}  // namespace paginor
