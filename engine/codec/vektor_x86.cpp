// The SSE2, SSSE3, AVX and AVX2 variants of vektor.h, for x86-64 (where SSE2 is always there;
// SSSE3, AVX and AVX2 are asked of the processor). Each gives the bytes of its plain twin in
// vektor.cpp.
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

// 16 bytes at a time; the same arithmetic as schlicht::kandidaten, Paeth in 16-bit lanes.
void filter_kandidaten(const uint8_t* z, const uint8_t* o, std::size_t n, std::size_t bpp,
                       uint8_t* k, uint64_t w[5]) {
  const std::size_t start = std::min(n, bpp);
  schlicht::kandidaten(z, o, 0, start, n, bpp, k);
  std::size_t i = start;
  const __m128i null = _mm_setzero_si128();
  const __m128i eins = _mm_set1_epi8(1);
  __m128i summe[5] = {null, null, null, null, null};
  // |x| of bytes read as signed, summed into two 64-bit lanes by psadbw
  auto betrag_summe = [&](__m128i& s, __m128i v) {
    const __m128i neg = _mm_cmpgt_epi8(null, v);
    const __m128i b = _mm_sub_epi8(_mm_xor_si128(v, neg), neg);  // |v|, 128 stays 128
    s = _mm_add_epi64(s, _mm_sad_epu8(b, null));
  };
  auto paeth16 = [&](__m128i a, __m128i b, __m128i c) {
    const __m128i pa = _mm_max_epi16(_mm_sub_epi16(b, c), _mm_sub_epi16(c, b));
    const __m128i pb = _mm_max_epi16(_mm_sub_epi16(a, c), _mm_sub_epi16(c, a));
    const __m128i abc = _mm_sub_epi16(_mm_add_epi16(a, b), _mm_add_epi16(c, c));
    const __m128i pc = _mm_max_epi16(abc, _mm_sub_epi16(_mm_setzero_si128(), abc));
    // a if pa <= pb && pa <= pc; else b if pb <= pc; else c
    const __m128i nimm_a = _mm_andnot_si128(
        _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc)), _mm_set1_epi16(-1));
    const __m128i nimm_b = _mm_andnot_si128(_mm_cmpgt_epi16(pb, pc), _mm_set1_epi16(-1));
    const __m128i bc = _mm_or_si128(_mm_and_si128(nimm_b, b), _mm_andnot_si128(nimm_b, c));
    return _mm_or_si128(_mm_and_si128(nimm_a, a), _mm_andnot_si128(nimm_a, bc));
  };
  for (; i + 16 <= n; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(z + i));
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(z + i - bpp));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(o + i));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(o + i - bpp));
    const __m128i sub = _mm_sub_epi8(x, a);
    const __m128i up = _mm_sub_epi8(x, b);
    // floor((a + b) / 2): pavgb rounds up, so take back the odd bit
    const __m128i mittel =
        _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), eins));
    const __m128i avg = _mm_sub_epi8(x, mittel);
    const __m128i lo =
        paeth16(_mm_unpacklo_epi8(a, null), _mm_unpacklo_epi8(b, null), _mm_unpacklo_epi8(c, null));
    const __m128i hi =
        paeth16(_mm_unpackhi_epi8(a, null), _mm_unpackhi_epi8(b, null), _mm_unpackhi_epi8(c, null));
    const __m128i pae = _mm_sub_epi8(x, _mm_packus_epi16(lo, hi));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(k + i), sub);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(k + n + i), up);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(k + 2 * n + i), avg);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(k + 3 * n + i), pae);
    betrag_summe(summe[0], x);
    betrag_summe(summe[1], sub);
    betrag_summe(summe[2], up);
    betrag_summe(summe[3], avg);
    betrag_summe(summe[4], pae);
  }
  schlicht::kandidaten(z, o, i, n, n, bpp, k);
  for (int f = 0; f < 5; ++f) {
    alignas(16) uint64_t teile[2];
    _mm_store_si128(reinterpret_cast<__m128i*>(teile), summe[f]);
    const uint8_t* rest = f == 0 ? z : k + (f - 1) * n;
    w[f] =
        teile[0] + teile[1] + schlicht::gewicht(rest, start) + schlicht::gewicht(rest + i, n - i);
  }
}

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

// filter_kandidaten with 32 bytes at a time (AVX2): the same arithmetic. The byte unpacks and
// the pack back work within each 16-byte half, so Paeth's 16-bit lanes come back in order.
__attribute__((target("avx2"))) inline __m256i betrag_summe_avx2(__m256i s, __m256i v) {
  // |v| of bytes read as signed (128 stays 128), summed into four 64-bit lanes
  return _mm256_add_epi64(s, _mm256_sad_epu8(_mm256_abs_epi8(v), _mm256_setzero_si256()));
}

__attribute__((target("avx2"))) inline __m256i paeth16_avx2(__m256i a, __m256i b, __m256i c) {
  const __m256i pa = _mm256_abs_epi16(_mm256_sub_epi16(b, c));
  const __m256i pb = _mm256_abs_epi16(_mm256_sub_epi16(a, c));
  const __m256i pc =
      _mm256_abs_epi16(_mm256_sub_epi16(_mm256_add_epi16(a, b), _mm256_add_epi16(c, c)));
  // a if pa <= pb && pa <= pc; else b if pb <= pc; else c
  const __m256i nicht_a = _mm256_or_si256(_mm256_cmpgt_epi16(pa, pb), _mm256_cmpgt_epi16(pa, pc));
  const __m256i bc = _mm256_blendv_epi8(b, c, _mm256_cmpgt_epi16(pb, pc));
  return _mm256_blendv_epi8(a, bc, nicht_a);
}

__attribute__((target("avx2"))) void filter_kandidaten_avx2(const uint8_t* z, const uint8_t* o,
                                                            std::size_t n, std::size_t bpp,
                                                            uint8_t* k, uint64_t w[5]) {
  const std::size_t start = std::min(n, bpp);
  schlicht::kandidaten(z, o, 0, start, n, bpp, k);
  std::size_t i = start;
  const __m256i null = _mm256_setzero_si256();
  const __m256i eins = _mm256_set1_epi8(1);
  __m256i summe[5] = {null, null, null, null, null};
  for (; i + 32 <= n; i += 32) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(z + i));
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(z + i - bpp));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(o + i));
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(o + i - bpp));
    const __m256i sub = _mm256_sub_epi8(x, a);
    const __m256i up = _mm256_sub_epi8(x, b);
    const __m256i mittel =
        _mm256_sub_epi8(_mm256_avg_epu8(a, b), _mm256_and_si256(_mm256_xor_si256(a, b), eins));
    const __m256i avg = _mm256_sub_epi8(x, mittel);
    const __m256i lo = paeth16_avx2(_mm256_unpacklo_epi8(a, null), _mm256_unpacklo_epi8(b, null),
                                    _mm256_unpacklo_epi8(c, null));
    const __m256i hi = paeth16_avx2(_mm256_unpackhi_epi8(a, null), _mm256_unpackhi_epi8(b, null),
                                    _mm256_unpackhi_epi8(c, null));
    const __m256i pae = _mm256_sub_epi8(x, _mm256_packus_epi16(lo, hi));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(k + i), sub);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(k + n + i), up);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(k + 2 * n + i), avg);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(k + 3 * n + i), pae);
    summe[0] = betrag_summe_avx2(summe[0], x);
    summe[1] = betrag_summe_avx2(summe[1], sub);
    summe[2] = betrag_summe_avx2(summe[2], up);
    summe[3] = betrag_summe_avx2(summe[3], avg);
    summe[4] = betrag_summe_avx2(summe[4], pae);
  }
  schlicht::kandidaten(z, o, i, n, n, bpp, k);
  for (int f = 0; f < 5; ++f) {
    alignas(32) uint64_t teile[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(teile), summe[f]);
    const uint8_t* rest = f == 0 ? z : k + (f - 1) * n;
    w[f] = teile[0] + teile[1] + teile[2] + teile[3] + schlicht::gewicht(rest, start) +
           schlicht::gewicht(rest + i, n - i);
  }
}
#endif

}  // namespace

const Vektorwege& vektorwege_x86_sse2() {
  static const Vektorwege w{filter_kandidaten,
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
    if (__builtin_cpu_supports("avx2")) v.filter_kandidaten = filter_kandidaten_avx2;
#endif
    return v;
  }();
  return w;
}

}  // namespace paginor
