/*
 * Turns symbol counts into length-limited Huffman code lengths and bit-reversed canonical codes,
 * and uses both to build and write a dynamic Deflate block's header. block_kopf run-length codes
 * the two alphabets' lengths, counts the symbols that come out, and passes those counts through
 * huffman_laengen, then huffman_codes, which needs the finished lengths. The resulting BlockKopf
 * holds what block_kopf_schreiben needs, so the header's size is known before a bit is written.
 */
#include "codec/huffman.h"

#include <algorithm>

namespace paginor {

namespace {

// The order in which the code lengths of the code length alphabet are sent (RFC 1951, 3.2.7).
constexpr uint8_t cl_reihe[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

constexpr int extra_bits(int sym) { return sym == 16 ? 2 : sym == 17 ? 3 : sym == 18 ? 7 : 0; }

}  // namespace

// Huffman's algorithm (two queues over the counts in order); where a code comes out too long,
// the counts are halved (every used symbol keeps at least 1) and the code is built again.
void huffman_laengen(const uint32_t* zahl, int n, int grenze, uint8_t* laenge) {
  // A copy, since halving changes the counts, and in 64 bits so that sums of 32-bit counts don't
  // overflow.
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
    // Nodes 0 to m-1 are the sorted leaves, those from m on the merged ones, which arise in rising
    // weight: the lightest node is at the front of one of the two queues.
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
    // A parent's index is above its children's, so going down from the root finds the parent's
    // depth already set.
    for (int k = 2 * m - 3; k >= 0; --k) tiefe[k] = tiefe[eltern[k]] + 1;
    std::fill(laenge, laenge + n, 0);
    int laengste = 0;
    for (int i = 0; i < m; ++i) {
      laenge[blatt[i]] = static_cast<uint8_t>(tiefe[i]);
      laengste = std::max(laengste, tiefe[i]);
    }
    if (laengste <= grenze) return;
    // Counts 1, 1, 2, 4 give lengths 3, 3, 2, 1; under a limit of 2 they become 1, 1, 1, 2, and
    // all four lengths 2.
    for (uint64_t& x : z)
      if (x) x = (x + 1) / 2;
  }
}

void huffman_codes(const uint8_t* laenge, int n, uint16_t* code) {
  int anzahl[16] = {};
  for (int i = 0; i < n; ++i) ++anzahl[laenge[i]];
  // Unused symbols take no code space; counted, they would shift the codes.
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

BlockKopf block_kopf(const uint8_t* ll_laenge, int hlit, const uint8_t* d_laenge, int hdist) {
  BlockKopf k;
  k.hlit = hlit;
  k.hdist = hdist;
  // Both alphabets' lengths are one sequence: a run may pass from one into the other.
  std::vector<uint8_t> folge(ll_laenge, ll_laenge + hlit);
  folge.insert(folge.end(), d_laenge, d_laenge + hdist);
  const int n = static_cast<int>(folge.size());
  uint32_t cl_zahl[19] = {};
  auto senden = [&](int sym, int extra) {
    k.folge.emplace_back(static_cast<uint8_t>(sym), static_cast<uint8_t>(extra));
    ++cl_zahl[sym];
  };
  for (int i = 0; i < n;) {
    const uint8_t v = folge[i];
    int lauf = 1;
    while (i + lauf < n && folge[i + lauf] == v) ++lauf;
    i += lauf;
    if (v == 0) {
      for (; lauf >= 11; lauf -= std::min(lauf, 138)) senden(18, std::min(lauf, 138) - 11);
      if (lauf >= 3) {
        senden(17, lauf - 3);
        lauf = 0;
      }
      for (; lauf > 0; --lauf) senden(0, 0);
    } else {
      // Symbol 16 repeats the length before it, so the value goes out once first: nine 5s become a
      // 5, a 16 for six more, and two plain 5s.
      senden(v, 0);
      --lauf;
      for (; lauf >= 3; lauf -= std::min(lauf, 6)) senden(16, std::min(lauf, 6) - 3);
      for (; lauf > 0; --lauf) senden(v, 0);
    }
  }
  int benutzt = 0;
  for (uint32_t z : cl_zahl) benutzt += z != 0;
  // huffman_laengen needs two used symbols, so a lone one gets a partner that is never sent.
  if (benutzt < 2) cl_zahl[cl_zahl[0] ? 1 : 0] = 1;
  // These lengths are sent in 3 bits each, hence the limit of 7.
  huffman_laengen(cl_zahl, 19, 7, k.cl_laenge);
  huffman_codes(k.cl_laenge, 19, k.cl_code);
  k.cl_anzahl = 19;
  while (k.cl_anzahl > 4 && k.cl_laenge[cl_reihe[k.cl_anzahl - 1]] == 0) --k.cl_anzahl;

  k.bits = 3 + 5 + 5 + 4 + 3 * static_cast<uint64_t>(k.cl_anzahl);
  for (const auto& [sym, extra] : k.folge) k.bits += k.cl_laenge[sym] + extra_bits(sym);
  return k;
}

void block_kopf_schreiben(Bitschreiber& w, const BlockKopf& k, bool letzter) {
  w.schreiben((letzter ? 1u : 0u) | (2u << 1), 3);  // BFINAL, BTYPE 10
  // Sent less their smallest values, so hlit must be at least 257 and hdist at least 1.
  w.schreiben(static_cast<uint32_t>(k.hlit - 257), 5);
  w.schreiben(static_cast<uint32_t>(k.hdist - 1), 5);
  w.schreiben(static_cast<uint32_t>(k.cl_anzahl - 4), 4);
  for (int i = 0; i < k.cl_anzahl; ++i) w.schreiben(k.cl_laenge[cl_reihe[i]], 3);
  for (const auto& [sym, extra] : k.folge) {
    w.schreiben(k.cl_code[sym], k.cl_laenge[sym]);
    if (extra_bits(sym)) w.schreiben(extra, extra_bits(sym));
  }
}

}  // namespace paginor
