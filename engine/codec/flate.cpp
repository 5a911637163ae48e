#include "codec/flate.h"

#include "codec/flate_huffman.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define PAGINOR_SSE2 1
#endif

namespace paginor {

namespace {

constexpr std::size_t bpp = 3;  // bytes per pixel

// PNG filter types (ISO/IEC 15948 (PNG), 9.2) in the order of the candidate rows below.
constexpr uint8_t typ[5] = {0, 1, 2, 3, 4};  // None, Sub, Up, Average, Paeth

// Sum of the filtered bytes read as signed values: the smallest sum usually compresses best
// (the heuristic of ISO/IEC 15948 (PNG), 12.8). Summed in blocks that cannot overflow 32 bits.
uint64_t gewicht_skalar(const uint8_t* z, std::size_t n) {
  uint64_t s = 0;
  for (std::size_t anfang = 0; anfang < n; anfang += 65536) {
    const std::size_t ende = std::min(n, anfang + 65536);
    uint32_t t = 0;
    for (std::size_t i = anfang; i < ende; ++i) t += z[i] < 128 ? z[i] : 256 - z[i];
    s += t;
  }
  return s;
}

int paeth(int a, int b, int c) {
  // pa = |p - a| = |b - c|, pb = |p - b| = |a - c|, pc = |p - c| = |a + b - 2c| for p = a + b - c;
  // ties go to a, then b.
  const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
  return (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
}

// Candidates for bytes [von, bis) of a row of n bytes: z is the row, o the row above (zeros for
// the first), k holds four rows of n bytes for Sub, Up, Average and Paeth. For the first pixel
// the left neighbours a and c count as 0.
void kandidaten_skalar(const uint8_t* z, const uint8_t* o, std::size_t von, std::size_t bis,
                       std::size_t n, uint8_t* k) {
  for (std::size_t i = von; i < bis; ++i) {
    const int a = i >= bpp ? z[i - bpp] : 0, b = o[i], c = i >= bpp ? o[i - bpp] : 0;
    k[i] = static_cast<uint8_t>(z[i] - a);
    k[n + i] = static_cast<uint8_t>(z[i] - b);
    k[2 * n + i] = static_cast<uint8_t>(z[i] - ((a + b) >> 1));
    k[3 * n + i] = static_cast<uint8_t>(z[i] - paeth(a, b, c));
  }
}

// All four candidates of a row and the five weights (None first).
void kandidaten(const uint8_t* z, const uint8_t* o, std::size_t n, uint8_t* k, uint64_t w[5]) {
#ifdef PAGINOR_SSE2
  // 16 bytes at a time; the same arithmetic as kandidaten_skalar, Paeth in 16-bit lanes.
  const std::size_t start = std::min(n, bpp);
  kandidaten_skalar(z, o, 0, start, n, k);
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
  kandidaten_skalar(z, o, i, n, n, k);
  for (int f = 0; f < 5; ++f) {
    alignas(16) uint64_t teile[2];
    _mm_store_si128(reinterpret_cast<__m128i*>(teile), summe[f]);
    const uint8_t* rest = f == 0 ? z : k + (f - 1) * n;
    w[f] = teile[0] + teile[1] + gewicht_skalar(rest, start) + gewicht_skalar(rest + i, n - i);
  }
#else
  kandidaten_skalar(z, o, 0, n, n, k);
  w[0] = gewicht_skalar(z, n);
  for (int f = 1; f < 5; ++f) w[f] = gewicht_skalar(k + (f - 1) * n, n);
#endif
}

struct Kompressor {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};
using KompressorZeiger = std::unique_ptr<libdeflate_compressor, Kompressor>;

KompressorZeiger kompressor(int stufe) {
  KompressorZeiger c(libdeflate_alloc_compressor(stufe));
  if (!c) throw std::bad_alloc();
  return c;
}

// Pages up to this size get the smaller level without a trial: the trial would cost more than
// it can save.
constexpr std::size_t probe_ab = 256u << 10;
// The trial: this many bands of rows spread over the page, together about a 32nd of it.
constexpr std::size_t baender = 8;
constexpr int schnell = 1, klein = 5;

}  // namespace

// Literals only win wherever matches are rare (photos, noise); level 5 is worth its time only
// where it saves much. A small sample of the rows tells which, for a fraction of what level 1
// costs on the whole page (bench/notes.md).
int flate_stufe(const uint8_t* zeilen, std::size_t zeile, std::size_t hoehe) {
  if (zeile * hoehe <= probe_ab) return klein;
  const std::size_t band = std::max<std::size_t>(1, hoehe / (32 * baender));
  std::vector<uint8_t> probe;
  probe.reserve(baender * band * zeile);
  for (std::size_t b = 0; b < baender; ++b) {
    const std::size_t y = (hoehe - band) * b / (baender - 1);
    probe.insert(probe.end(), zeilen + y * zeile, zeilen + (y + band) * zeile);
  }
  const KompressorZeiger c1 = kompressor(schnell);
  const std::size_t grenze = libdeflate_deflate_compress_bound(c1.get(), probe.size());
  std::unique_ptr<uint8_t[]> aus(new uint8_t[grenze]);
  const std::size_t n1 =
      libdeflate_deflate_compress(c1.get(), probe.data(), probe.size(), aus.get(), grenze);
  if (flate_nur_huffman_groesse(probe.data(), probe.size()) * 100 <= n1 * 102)
    return flate_nur_literale;
  const KompressorZeiger c2 = kompressor(klein);
  const std::size_t n2 =
      libdeflate_deflate_compress(c2.get(), probe.data(), probe.size(), aus.get(), grenze);
  return n2 * 100 <= n1 * 90 ? klein : schnell;
}

std::vector<uint8_t> flate_komprimieren(const uint8_t* daten, std::size_t n, int stufe) {
  if (stufe == flate_nur_literale) return flate_nur_huffman(daten, n);
  const KompressorZeiger c = kompressor(stufe);
  // Not value-initialised: only the bytes written are touched, so a page that compresses well
  // costs memory for its output only.
  const std::size_t grenze = libdeflate_zlib_compress_bound(c.get(), n);
  std::unique_ptr<uint8_t[]> aus(new uint8_t[grenze]);
  const std::size_t laenge = libdeflate_zlib_compress(c.get(), daten, n, aus.get(), grenze);
  if (laenge == 0) throw std::bad_alloc();  // cannot happen with the bound; never a short stream
  return std::vector<uint8_t>(aus.get(), aus.get() + laenge);
}

std::vector<uint8_t> flate_gefiltert(std::vector<uint8_t>&& zeilen, std::size_t zeile,
                                     std::size_t hoehe) {
  std::vector<uint8_t> z =
      flate_komprimieren(zeilen.data(), zeile * hoehe, flate_stufe(zeilen.data(), zeile, hoehe));
  std::vector<uint8_t>().swap(zeilen);
  return z;
}

void zeilen_filtern(std::vector<uint8_t>& rgb, uint32_t breite, uint32_t hoehe) {
  const std::size_t n = std::size_t{breite} * bpp;
  // Row y goes to [y * (n + 1), (y + 1) * (n + 1)), after its source at [y * n, (y + 1) * n):
  // filtering from the last row up, a filtered row only covers source rows already done and its
  // own, whose candidates are made before it is written; the row above stays untouched.
  rgb.resize((n + 1) * hoehe);
  std::vector<uint8_t> kand(4 * n);
  const std::vector<uint8_t> null(n, 0);
  uint8_t* p = rgb.data();
  for (uint32_t y = hoehe; y-- > 0;) {
    const uint8_t* z = p + y * n;
    uint64_t w[5];
    kandidaten(z, y ? z - n : null.data(), n, kand.data(), w);
    int best = 0;
    for (int f = 1; f < 5; ++f)
      if (w[f] < w[best]) best = f;
    uint8_t* ziel = p + y * (n + 1);
    std::memmove(ziel + 1, best == 0 ? z : kand.data() + (best - 1) * n, n);
    ziel[0] = typ[best];
  }
}

std::vector<uint8_t> flate_zeilen(std::vector<uint8_t>&& rgb, uint32_t breite, uint32_t hoehe) {
  zeilen_filtern(rgb, breite, hoehe);
  return flate_gefiltert(std::move(rgb), std::size_t{breite} * bpp + 1, hoehe);
}

}  // namespace paginor
