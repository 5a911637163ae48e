#include "codec/flate_lz77.h"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "codec/huffman.h"

namespace paginor {

namespace {

constexpr int hash_bits = 15;
constexpr int wege = 2;                 // positions a hash keeps, the newest first
constexpr std::size_t fenster = 32768;  // the farthest a match may look back
constexpr std::size_t laenge_min = 4, laenge_max = 258;
constexpr std::size_t block_symbole = std::size_t{1} << 14;  // a block gets a code of its own
// Matches shorter than this are tried one byte later too (one step lazy, as zlib's levels 4 to 9).
constexpr std::size_t lazy_bis = 32;
// Positions at each end of a match that go into the hash table (the rest are skipped).
constexpr std::size_t einfuegen_je_ende = 2;
constexpr int ll_anzahl = 286, d_anzahl = 30;  // literal/length and distance symbols
constexpr int ende_symbol = 256;

// The length and distance codes (RFC 1951, 3.2.5): base values and extra bits.
constexpr uint16_t l_basis[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                  31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t l_extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t d_basis[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                  33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                  1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t d_extra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

struct Tabellen {
  uint8_t l_index[laenge_max + 1];  // length -> index into l_basis
  uint8_t d_klein[256];             // distance - 1 below 256 -> distance code
  uint8_t d_gross[256];             // (distance - 1) >> 7 from 256 on -> distance code
};

constexpr Tabellen tabellen_machen() {
  Tabellen t{};
  for (int i = 0; i < 29; ++i)
    for (int l = l_basis[i]; l < (i + 1 < 29 ? l_basis[i + 1] : static_cast<int>(laenge_max) + 1);
         ++l)
      t.l_index[l] = static_cast<uint8_t>(i);
  for (int c = 0; c < 30; ++c)
    for (int d = d_basis[c]; d < (c + 1 < 30 ? d_basis[c + 1] : 32769); ++d) {
      if (d - 1 < 256) t.d_klein[d - 1] = static_cast<uint8_t>(c);
      if (((d - 1) >> 7) < 256 && d - 1 >= 256) t.d_gross[(d - 1) >> 7] = static_cast<uint8_t>(c);
    }
  return t;
}
constexpr Tabellen tab = tabellen_machen();

inline int d_code(uint32_t abstand) {
  return abstand <= 256 ? tab.d_klein[abstand - 1] : tab.d_gross[(abstand - 1) >> 7];
}

inline uint32_t lesen32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline uint64_t lesen64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// How far the bytes at `a` and `b` (a before b) agree, from `schon` on, up to `hoechstens`.
inline std::size_t gleich_bis(const uint8_t* a, const uint8_t* b, std::size_t schon,
                              std::size_t hoechstens) {
  std::size_t l = schon;
  while (l + 8 <= hoechstens) {
    const uint64_t x = lesen64(a + l) ^ lesen64(b + l);
    if (x != 0) return l + (std::countr_zero(x) >> 3);  // little-endian: the first byte lowest
    l += 8;
  }
  while (l < hoechstens && a[l] == b[l]) ++l;
  return l;
}

// A literal (abstand 0, wert the byte) or a match (wert its length).
struct Symbol {
  uint16_t wert;
  uint16_t abstand;
};

// One block's codes and what it costs.
struct Code {
  uint8_t ll_laenge[ll_anzahl] = {};
  uint16_t ll_code[ll_anzahl] = {};
  uint8_t d_laenge[d_anzahl] = {};
  uint16_t d_code[d_anzahl] = {};
  BlockKopf kopf;
  uint64_t bits = 0;  // the whole block, header included
};

Code code_planen(const Symbol* s, std::size_t m) {
  uint32_t ll[ll_anzahl] = {}, d[d_anzahl] = {};
  uint64_t extra = 0;
  for (std::size_t k = 0; k < m; ++k) {
    if (s[k].abstand == 0) {
      ++ll[s[k].wert];
    } else {
      const int li = tab.l_index[s[k].wert], dc = d_code(s[k].abstand);
      ++ll[257 + li];
      ++d[dc];
      extra += l_extra[li] + d_extra[dc];
    }
  }
  ll[ende_symbol] = 1;
  Code c;
  c.bits = extra;
  // Two symbols at least in each code, for complete codes every reader accepts; the counts
  // added are for symbols the block never sends.
  uint32_t ll_k[ll_anzahl], d_k[d_anzahl];
  std::copy(ll, ll + ll_anzahl, ll_k);
  std::copy(d, d + d_anzahl, d_k);
  if (m == 0) ll_k[0] = 1;
  int d_benutzt = 0;
  for (const uint32_t z : d) d_benutzt += z != 0;
  for (int i = 0; d_benutzt < 2; ++i)
    if (d_k[i] == 0) {
      d_k[i] = 1;
      ++d_benutzt;
    }
  huffman_laengen(ll_k, ll_anzahl, 15, c.ll_laenge);
  huffman_codes(c.ll_laenge, ll_anzahl, c.ll_code);
  huffman_laengen(d_k, d_anzahl, 15, c.d_laenge);
  huffman_codes(c.d_laenge, d_anzahl, c.d_code);
  int hlit = ll_anzahl, hdist = d_anzahl;
  while (c.ll_laenge[hlit - 1] == 0) --hlit;
  while (c.d_laenge[hdist - 1] == 0) --hdist;
  c.kopf = block_kopf(c.ll_laenge, hlit, c.d_laenge, hdist);
  c.bits += c.kopf.bits;
  for (int i = 0; i < ll_anzahl; ++i) c.bits += uint64_t{ll[i]} * c.ll_laenge[i];
  for (int i = 0; i < d_anzahl; ++i) c.bits += uint64_t{d[i]} * c.d_laenge[i];
  return c;
}

void block_schreiben(Bitschreiber& w, const Code& c, const Symbol* s, std::size_t m, bool letzter) {
  block_kopf_schreiben(w, c.kopf, letzter);
  for (std::size_t k = 0; k < m; ++k) {
    if (s[k].abstand == 0) {
      w.dazu(c.ll_code[s[k].wert], c.ll_laenge[s[k].wert]);
    } else {
      // At most 15 + 5 + 15 + 13 bits: within what one leeren() takes.
      const int li = tab.l_index[s[k].wert], dc = d_code(s[k].abstand);
      w.dazu(c.ll_code[257 + li], c.ll_laenge[257 + li]);
      w.dazu(s[k].wert - l_basis[li], l_extra[li]);
      w.dazu(c.d_code[dc], c.d_laenge[dc]);
      w.dazu(s[k].abstand - d_basis[dc], d_extra[dc]);
    }
    w.leeren();
  }
  w.schreiben(c.ll_code[ende_symbol], c.ll_laenge[ende_symbol]);
}

// The matcher: blocks of symbols, one after the other, over the whole input.
class Zerleger {
 public:
  Zerleger(const uint8_t* d, std::size_t n)
      : d_(d), n_(n), kopf_(wege * (std::size_t{1} << hash_bits), 0) {}

  struct Treffer {
    std::size_t laenge = 0, abstand = 0;
  };

  // The longest match at `p` among the distance of the match before and the positions the
  // hash table keeps for its 4 bytes (the nearest where they are as long); `p` goes into the
  // table. At least laenge_min + 8 bytes must follow p.
  Treffer suchen(std::size_t p) {
    const uint32_t v = lesen32(d_ + p);
    uint64_t* eintrag = &kopf_[wege * ((v * 0x9E3779B1u) >> (32 - hash_bits))];
    uint64_t kandidaten[wege];
    for (int k = 0; k < wege; ++k) kandidaten[k] = eintrag[k];  // position + 1, 0 for none
    for (int k = wege - 1; k > 0; --k) eintrag[k] = eintrag[k - 1];
    eintrag[0] = p + 1;
    const std::size_t hoechstens = std::min(laenge_max, n_ - p);
    Treffer t;
    // A run of one byte value: distance 1, the cheapest to send.
    if (p >= 1 && lesen32(d_ + p - 1) == v) {
      t.laenge = gleich_bis(d_ + p - 1, d_ + p, 4, hoechstens);
      t.abstand = 1;
    }
    if (letzter_ > 1 && letzter_ <= p && t.laenge < hoechstens && lesen32(d_ + p - letzter_) == v) {
      const std::size_t l = gleich_bis(d_ + p - letzter_, d_ + p, 4, hoechstens);
      if (l > t.laenge) t = {l, letzter_};
    }
    for (int k = 0; k < wege && t.laenge < hoechstens; ++k) {
      const std::size_t kandidat = kandidaten[k];
      if (kandidat == 0) break;
      const std::size_t a = p - (kandidat - 1);
      if (a > fenster) break;
      if (a != letzter_ && a != 1 && lesen32(d_ + kandidat - 1) == v) {
        const std::size_t l = gleich_bis(d_ + kandidat - 1, d_ + p, 4, hoechstens);
        if (l > t.laenge || (l == t.laenge && a < t.abstand)) t = {l, a};
      }
    }
    return t;
  }

  void einfuegen(std::size_t p) {
    uint64_t* e = &kopf_[wege * ((lesen32(d_ + p) * 0x9E3779B1u) >> (32 - hash_bits))];
    for (int k = wege - 1; k > 0; --k) e[k] = e[k - 1];
    e[0] = p + 1;
  }

  bool fertig() const { return i_ >= n_ && !erster_; }

  // The next block's symbols into `s` (room for block_symbole); returns how many.
  std::size_t block(Symbol* s) {
    erster_ = false;
    std::size_t m = 0;
    while (m < block_symbole && i_ < n_) {
      if (n_ - i_ < laenge_min + 8) {
        s[m++] = {d_[i_++], 0};
        continue;
      }
      Treffer t = suchen(i_);
      bool naechster_gesucht = false;  // suchen(i_ + 1) done, i_ + 1 in the table
      // One step lazy: where the match at the next byte is longer, this byte goes as a literal.
      while (t.laenge >= laenge_min && t.laenge < lazy_bis && n_ - i_ >= laenge_min + 9 &&
             m + 1 < block_symbole) {
        const Treffer weiter = suchen(i_ + 1);
        naechster_gesucht = true;
        if (weiter.laenge <= t.laenge) break;
        s[m++] = {d_[i_++], 0};
        t = weiter;
        naechster_gesucht = false;
      }
      if (t.laenge >= laenge_min) {
        s[m++] = {static_cast<uint16_t>(t.laenge), static_cast<uint16_t>(t.abstand)};
        letzter_ = t.abstand;
        // The positions right after the match's start and before its end go into the table;
        // those in between are skipped, which is what makes long repeats cheap.
        const std::size_t ende = std::min(i_ + t.laenge, n_ - 8);
        std::size_t p = i_ + (naechster_gesucht ? 2 : 1);
        for (; p < std::min(ende, i_ + 1 + einfuegen_je_ende); ++p) einfuegen(p);
        for (p = std::max(p, ende - std::min(ende, einfuegen_je_ende)); p < ende; ++p) einfuegen(p);
        i_ += t.laenge;
      } else {
        s[m++] = {d_[i_++], 0};
      }
    }
    return m;
  }

 private:
  const uint8_t* d_;
  std::size_t n_;
  std::size_t i_ = 0;
  std::size_t letzter_ = 0;  // the distance of the last match
  bool erster_ = true;       // an empty input still gets its one (empty) block
  std::vector<uint64_t> kopf_;
};

}  // namespace

std::size_t flate_lz77_groesse(const uint8_t* daten, std::size_t n) {
  Zerleger z(daten, n);
  std::vector<Symbol> s(block_symbole);
  uint64_t bits = 0;
  while (!z.fertig()) {
    const std::size_t m = z.block(s.data());
    bits += code_planen(s.data(), m).bits;
  }
  return 2 + static_cast<std::size_t>((bits + 7) / 8) + 4;
}

std::vector<uint8_t> flate_lz77(const uint8_t* daten, std::size_t n) {
  Zerleger z(daten, n);
  std::vector<Symbol> s(block_symbole);
  std::vector<uint8_t> aus(2 + 8);
  aus[0] = 0x78;  // RFC 1950: Deflate with a 32 KiB window; FLEVEL 0, FCHECK makes it 31k
  aus[1] = 0x01;
  Bitschreiber w{aus.data() + 2};
  uint64_t bits = 0;  // written so far, from the first block on
  while (!z.fertig()) {
    const std::size_t m = z.block(s.data());
    const Code c = code_planen(s.data(), m);
    // Room for the block and the 8 bytes the writer stores at once.
    bits += c.bits;
    const std::size_t schon = static_cast<std::size_t>(w.p - aus.data());
    aus.resize(2 + static_cast<std::size_t>((bits + 7) / 8) + 8);
    w.p = aus.data() + schon;
    block_schreiben(w, c, s.data(), m, z.fertig());
  }
  w.abschliessen();
  const std::size_t ende = static_cast<std::size_t>(w.p - aus.data());
  aus.resize(ende + 4);
  const uint32_t adler = libdeflate_adler32(1, daten, n);
  for (int k = 0; k < 4; ++k) aus[ende + k] = static_cast<uint8_t>(adler >> (8 * (3 - k)));
  return aus;
}

}  // namespace paginor
