#include "codec/flate_huffman.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstring>

namespace paginor {

namespace {

// Input bytes a block: each block gets a code of its own, fitted to its part of the picture.
constexpr std::size_t block_bytes = 256u << 10;
constexpr int literale = 257;  // the 256 byte values and end-of-block (RFC 1951, 3.2.5)
constexpr int ende_symbol = 256;
// The order in which the code lengths of the code length alphabet are sent (RFC 1951, 3.2.7).
constexpr uint8_t cl_reihe[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Huffman code lengths for the `n` counts in `zahl`, none longer than `grenze` bits: Huffman's
// algorithm (two queues over the counts in order); where a code comes out too long, the counts
// are halved (every used symbol keeps at least 1) and the code is built again. At least two
// counts must be non-zero.
void laengen(const uint32_t* zahl, int n, int grenze, uint8_t* laenge) {
  std::vector<uint64_t> z(zahl, zahl + n);
  std::vector<int> blatt;
  for (int i = 0; i < n; ++i)
    if (z[i]) blatt.push_back(i);
  const int m = static_cast<int>(blatt.size());
  std::vector<uint64_t> gewicht(2 * m);
  std::vector<int> eltern(2 * m), tiefe(2 * m);
  for (;;) {
    std::stable_sort(blatt.begin(), blatt.end(), [&](int a, int b) { return z[a] < z[b]; });
    for (int i = 0; i < m; ++i) gewicht[i] = z[blatt[i]];
    int li = 0, ii = m, neu = m;
    auto nimm = [&]() {
      if (li < m && (ii == neu || gewicht[li] <= gewicht[ii])) return li++;
      return ii++;
    };
    while (neu < 2 * m - 1) {
      const int a = nimm(), b = nimm();
      gewicht[neu] = gewicht[a] + gewicht[b];
      eltern[a] = eltern[b] = neu;
      ++neu;
    }
    tiefe[2 * m - 2] = 0;
    for (int k = 2 * m - 3; k >= 0; --k) tiefe[k] = tiefe[eltern[k]] + 1;
    std::fill(laenge, laenge + n, 0);
    int laengste = 0;
    for (int i = 0; i < m; ++i) {
      laenge[blatt[i]] = static_cast<uint8_t>(tiefe[i]);
      laengste = std::max(laengste, tiefe[i]);
    }
    if (laengste <= grenze) return;
    for (uint64_t& x : z)
      if (x) x = (x + 1) / 2;
  }
}

// The canonical codes for these lengths (RFC 1951, 3.2.2), bit-reversed: Deflate sends a
// code's first bit first, and the bit writer fills from the least significant bit.
void codes(const uint8_t* laenge, int n, uint16_t* code) {
  int anzahl[16] = {};
  for (int i = 0; i < n; ++i) ++anzahl[laenge[i]];
  anzahl[0] = 0;
  int naechster[16] = {};
  int c = 0;
  for (int bits = 1; bits < 16; ++bits) {
    c = (c + anzahl[bits - 1]) << 1;
    naechster[bits] = c;
  }
  for (int i = 0; i < n; ++i) {
    const int l = laenge[i];
    if (l == 0) continue;
    unsigned v = static_cast<unsigned>(naechster[l]++), r = 0;
    for (int b = 0; b < l; ++b, v >>= 1) r = (r << 1) | (v & 1);
    code[i] = static_cast<uint16_t>(r);
  }
}

// One block's codes and the header that sends them.
struct Block {
  std::size_t von = 0, bis = 0;
  uint8_t ll_laenge[literale] = {};
  uint16_t ll_code[literale] = {};
  uint8_t cl_laenge[19] = {};
  uint16_t cl_code[19] = {};
  int cl_anzahl = 4;                               // HCLEN + 4
  std::vector<std::pair<uint8_t, uint8_t>> folge;  // code length symbols with their extra bits
  uint64_t bits = 0;                               // the whole block, header included
};

constexpr int extra_bits(int sym) { return sym == 16 ? 2 : sym == 17 ? 3 : sym == 18 ? 7 : 0; }

Block block_planen(const uint8_t* d, std::size_t von, std::size_t bis) {
  Block b;
  b.von = von;
  b.bis = bis;
  // Four counts side by side, so that runs of one byte value don't wait on each other.
  uint32_t h[4][256] = {};
  std::size_t i = von;
  for (; i + 4 <= bis; i += 4) {
    ++h[0][d[i]];
    ++h[1][d[i + 1]];
    ++h[2][d[i + 2]];
    ++h[3][d[i + 3]];
  }
  for (; i < bis; ++i) ++h[0][d[i]];
  uint32_t zahl[literale] = {};
  for (int v = 0; v < 256; ++v) zahl[v] = h[0][v] + h[1][v] + h[2][v] + h[3][v];
  zahl[ende_symbol] = 1;
  if (von == bis) zahl[0] = 1;  // two symbols at least, for a complete code
  laengen(zahl, literale, 15, b.ll_laenge);
  codes(b.ll_laenge, literale, b.ll_code);

  // The code lengths of the literal/length code, then those of a distance code of two symbols
  // of 1 bit (never used; a complete code is what every reader accepts), run-length coded with
  // symbols 16, 17 and 18 (RFC 1951, 3.2.7).
  uint8_t folge[literale + 2];
  std::memcpy(folge, b.ll_laenge, literale);
  folge[literale] = folge[literale + 1] = 1;
  const int n = literale + 2;
  uint32_t cl_zahl[19] = {};
  auto senden = [&](int sym, int extra) {
    b.folge.emplace_back(static_cast<uint8_t>(sym), static_cast<uint8_t>(extra));
    ++cl_zahl[sym];
  };
  for (int k = 0; k < n;) {
    const uint8_t v = folge[k];
    int lauf = 1;
    while (k + lauf < n && folge[k + lauf] == v) ++lauf;
    k += lauf;
    if (v == 0) {
      for (; lauf >= 11; lauf -= std::min(lauf, 138)) senden(18, std::min(lauf, 138) - 11);
      if (lauf >= 3) {
        senden(17, lauf - 3);
        lauf = 0;
      }
      for (; lauf > 0; --lauf) senden(0, 0);
    } else {
      senden(v, 0);
      --lauf;
      for (; lauf >= 3; lauf -= std::min(lauf, 6)) senden(16, std::min(lauf, 6) - 3);
      for (; lauf > 0; --lauf) senden(v, 0);
    }
  }
  int benutzt = 0;
  for (uint32_t z : cl_zahl) benutzt += z != 0;
  if (benutzt < 2) cl_zahl[cl_zahl[0] ? 1 : 0] = 1;
  laengen(cl_zahl, 19, 7, b.cl_laenge);
  codes(b.cl_laenge, 19, b.cl_code);
  b.cl_anzahl = 19;
  while (b.cl_anzahl > 4 && b.cl_laenge[cl_reihe[b.cl_anzahl - 1]] == 0) --b.cl_anzahl;

  b.bits = 3 + 5 + 5 + 4 + 3 * static_cast<uint64_t>(b.cl_anzahl);
  for (const auto& [sym, extra] : b.folge) b.bits += b.cl_laenge[sym] + extra_bits(sym);
  for (int v = 0; v < 256; ++v) b.bits += uint64_t{zahl[v]} * b.ll_laenge[v];
  b.bits += b.ll_laenge[ende_symbol];
  return b;
}

std::vector<Block> planen(const uint8_t* d, std::size_t n) {
  std::vector<Block> bloecke;
  std::size_t von = 0;
  do {
    const std::size_t bis = std::min(n, von + block_bytes);
    bloecke.push_back(block_planen(d, von, bis));
    von = bis;
  } while (von < n);
  return bloecke;
}

// Least significant bit first, as Deflate packs its bits (RFC 1951, 3.1.1). Codes are gathered
// in a 64-bit store; leeren() writes all 8 bytes of it at once and moves on by the whole bytes in
// it, so fewer than 8 bits stay behind: up to 56 bits can be added before the next leeren().
// The 8 bytes past the last written one must be writable.
struct Bitschreiber {
  uint8_t* p;
  uint64_t vorrat = 0;
  int anzahl = 0;

  void dazu(uint32_t wert, int bits) {
    vorrat |= uint64_t{wert} << anzahl;
    anzahl += bits;
  }
  void leeren() {
    std::memcpy(p, &vorrat, 8);  // little-endian (x86-64), the byte order RFC 1951 wants
    p += anzahl >> 3;
    vorrat >>= anzahl & ~7;
    anzahl &= 7;
  }
  void schreiben(uint32_t wert, int bits) {
    dazu(wert, bits);
    leeren();
  }
  void abschliessen() {
    if (anzahl > 0) *p++ = static_cast<uint8_t>(vorrat);
    vorrat = 0;
    anzahl = 0;
  }
};

// The literals of one block, four to each leeren(): their codes are put together first (each
// shifted by the lengths before it), then added to the store with one shift, so that only the
// sum of their lengths waits on the bits already there. Four codes fit with the 7 bits left over
// while they have at most 56 bits (which shifts by 64 would pass); where four long codes
// come together (rare values, up to 15 bits each), two go at a time.
void literale_schreiben(Bitschreiber& w, const Block& b, const uint8_t* d) {
  uint64_t code[256];
  uint8_t laenge[256];
  for (int v = 0; v < 256; ++v) {
    code[v] = b.ll_code[v];
    laenge[v] = b.ll_laenge[v];
  }
  uint64_t vorrat = w.vorrat;
  unsigned anzahl = static_cast<unsigned>(w.anzahl);
  uint8_t* p = w.p;
  const auto leeren = [&] {
    std::memcpy(p, &vorrat, 8);
    p += anzahl >> 3;
    vorrat >>= anzahl & ~7u;
    anzahl &= 7;
  };
  std::size_t i = b.von;
  for (; i + 4 <= b.bis; i += 4) {
    const uint8_t v0 = d[i], v1 = d[i + 1], v2 = d[i + 2], v3 = d[i + 3];
    const unsigned l0 = laenge[v0], l1 = laenge[v1], l2 = laenge[v2], l3 = laenge[v3];
    const uint64_t c01 = code[v0] | code[v1] << l0, c23 = code[v2] | code[v3] << l2;
    if (l0 + l1 + l2 + l3 <= 56) {
      vorrat |= (c01 | c23 << (l0 + l1)) << anzahl;
      anzahl += l0 + l1 + l2 + l3;
    } else {
      vorrat |= c01 << anzahl;
      anzahl += l0 + l1;
      leeren();
      vorrat |= c23 << anzahl;
      anzahl += l2 + l3;
    }
    leeren();
  }
  for (; i < b.bis; ++i) {
    vorrat |= code[d[i]] << anzahl;
    anzahl += laenge[d[i]];
    leeren();
  }
  w.vorrat = vorrat;
  w.anzahl = static_cast<int>(anzahl);
  w.p = p;
}

}  // namespace

std::size_t flate_nur_huffman_groesse(const uint8_t* daten, std::size_t n) {
  uint64_t bits = 0;
  for (const Block& b : planen(daten, n)) bits += b.bits;
  return 2 + static_cast<std::size_t>((bits + 7) / 8) + 4;
}

std::vector<uint8_t> flate_nur_huffman(const uint8_t* daten, std::size_t n) {
  const std::vector<Block> bloecke = planen(daten, n);
  uint64_t bits = 0;
  for (const Block& b : bloecke) bits += b.bits;
  std::vector<uint8_t> aus(2 + static_cast<std::size_t>((bits + 7) / 8) + 4 + 8);
  aus[0] = 0x78;  // RFC 1950: Deflate with a 32 KiB window; FLEVEL 0, FCHECK makes it 31k
  aus[1] = 0x01;
  Bitschreiber w{aus.data() + 2};
  for (std::size_t k = 0; k < bloecke.size(); ++k) {
    const Block& b = bloecke[k];
    w.schreiben((k + 1 == bloecke.size() ? 1u : 0u) | (2u << 1), 3);  // BFINAL, BTYPE 10
    w.schreiben(literale - 257, 5);                                   // HLIT
    w.schreiben(2 - 1, 5);                                            // HDIST
    w.schreiben(static_cast<uint32_t>(b.cl_anzahl - 4), 4);           // HCLEN
    for (int i = 0; i < b.cl_anzahl; ++i) w.schreiben(b.cl_laenge[cl_reihe[i]], 3);
    for (const auto& [sym, extra] : b.folge) {
      w.schreiben(b.cl_code[sym], b.cl_laenge[sym]);
      if (extra_bits(sym)) w.schreiben(extra, extra_bits(sym));
    }
    literale_schreiben(w, b, daten);
    w.schreiben(b.ll_code[ende_symbol], b.ll_laenge[ende_symbol]);
  }
  w.abschliessen();
  const uint32_t adler = libdeflate_adler32(1, daten, n);
  for (int k = 3; k >= 0; --k) *w.p++ = static_cast<uint8_t>(adler >> (8 * k));
  aus.resize(static_cast<std::size_t>(w.p - aus.data()));
  return aus;
}

}  // namespace paginor
