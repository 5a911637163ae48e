// The Huffman side of Deflate (RFC 1951, 3.2): length-limited code lengths from symbol counts,
// their canonical codes, the code-length code that sends them in a dynamic block's header, and
// the bit writer. Shared by the literal-only coder (flate_huffman) and the match coder
// (flate_lz77).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace paginor {

// Huffman code lengths for the `n` counts in `zahl`, none longer than `grenze` bits; unused
// symbols get 0. At least two counts must be non-zero.
void huffman_laengen(const uint32_t* zahl, int n, int grenze, uint8_t* laenge);

// The canonical codes for these lengths (RFC 1951, 3.2.2), bit-reversed for the bit writer.
void huffman_codes(const uint8_t* laenge, int n, uint16_t* code);

// A dynamic block's header after BFINAL and BTYPE: HLIT, HDIST, HCLEN, the code-length code and
// the code lengths of both codes, run-length coded with symbols 16, 17 and 18 (RFC 1951, 3.2.7).
struct BlockKopf {
  int hlit = 257, hdist = 1;  // codes sent of each alphabet
  uint8_t cl_laenge[19] = {};
  uint16_t cl_code[19] = {};
  int cl_anzahl = 4;                               // HCLEN + 4
  std::vector<std::pair<uint8_t, uint8_t>> folge;  // code length symbols with their extra bits
  uint64_t bits = 0;                               // the header's size, BFINAL and BTYPE included
};

// The header for `hlit` literal/length and `hdist` distance code lengths.
BlockKopf block_kopf(const uint8_t* ll_laenge, int hlit, const uint8_t* d_laenge, int hdist);

// Least significant bit first, as Deflate packs its bits (RFC 1951, 3.1.1). Codes are gathered
// in a 64-bit store; leeren() writes all 8 bytes of it at once and moves on by the whole bytes in
// it, so fewer than 8 bits stay behind: up to 56 bits can be added before the next leeren().
// The 8 bytes past the last written one must be writable.
struct Bitschreiber {
  uint8_t* p;
  uint64_t vorrat = 0;
  int anzahl = 0;

  void dazu(uint64_t wert, int bits) {
    vorrat |= wert << anzahl;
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

// Writes the header (BFINAL as `letzter`, BTYPE 10).
void block_kopf_schreiben(Bitschreiber& w, const BlockKopf& k, bool letzter);

}  // namespace paginor
