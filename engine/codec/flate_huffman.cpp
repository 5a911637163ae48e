#include "codec/flate_huffman.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstring>

#include "codec/huffman.h"

namespace paginor {

namespace {

// Input bytes a block: each block gets a code of its own, fitted to its part of the picture.
constexpr std::size_t block_bytes = 256u << 10;
constexpr int literale = 257;  // the 256 byte values and end-of-block (RFC 1951, 3.2.5)
constexpr int ende_symbol = 256;

// One block's codes and the header that sends them.
struct Block {
  std::size_t von = 0, bis = 0;
  uint8_t ll_laenge[literale] = {};
  uint16_t ll_code[literale] = {};
  BlockKopf kopf;
  uint64_t bits = 0;  // the whole block, header included
};

// The distance code of every block: two symbols of 1 bit, never used (a complete code is what
// every reader accepts).
constexpr uint8_t d_laenge[2] = {1, 1};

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
  huffman_laengen(zahl, literale, 15, b.ll_laenge);
  huffman_codes(b.ll_laenge, literale, b.ll_code);
  b.kopf = block_kopf(b.ll_laenge, literale, d_laenge, 2);
  b.bits = b.kopf.bits;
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
    block_kopf_schreiben(w, b.kopf, k + 1 == bloecke.size());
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
