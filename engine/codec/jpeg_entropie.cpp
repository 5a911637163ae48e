#include "codec/jpeg_entropie.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <vector>

#include "system/quelle.h"

namespace paginor {

namespace {

// One Huffman table ready for decoding: codes of up to 9 bits in one look-up, longer ones by
// their length, as T.81 F.2.2.3 decodes them (MAXCODE, VALPTR).
constexpr int schnell_bits = 9;
// For AC tables also a code and the magnitude bits after it in one look-up, where both fit.
constexpr int ac_bits = 11;
// For sequential AC coefficients as many symbols with their magnitude bits as the window holds,
// in one look-up: dense photos spend five to six bits a coefficient, small ones three or four.
// Large scans take the wider window, whose tables take longer to build than small ones take to
// decode.
constexpr int folge_bits = 11, folge_bits_gross = 13;
constexpr uint64_t gross_ab_bloecken = 1 << 14;
// How far a symbol RS moves a sequential block's position: past its coefficient after r zeros,
// sixteen zeros (ZRL), or out of the block (EOB, which readers take the codes 0x10..0xE0 for too)
// by more than any run can, so that one sum tells both apart.
constexpr int eob_schritt = 128;
inline int schritt(int rs) {
  const int r = rs >> 4;
  if ((rs & 15) != 0) return r + 1;
  return r == 15 ? 16 : eob_schritt;
}
struct Dekodierer {
  uint16_t schnell[1 << schnell_bits];  // (length << 8) | symbol; 0: a longer code or none
  // 0x8000 | s << 9 | r << 5 | (code length + s) for a symbol RS (T.81, F.1.2.2); 0: none
  uint16_t ac[1 << ac_bits];
  int32_t maxcode[17];  // the largest code of each length, -1: none
  int32_t versatz[17];  // symbol index minus code for each length
  uint8_t werte[256];
};

// The single look-up of `bits` bits: 0x8000 | s << 9 | r << 5 | (code length + s) for each
// symbol RS (T.81, F.1.2.2) where code and magnitude bits fit; 0: none.
template <int bits>
void einzeln_bauen(const HuffmanTafel& t, uint16_t* ac) {
  std::memset(ac, 0, sizeof(uint16_t) << bits);
  int32_t code = 0, k = 0;
  for (int l = 1; l <= 16; ++l) {
    for (int i = 0; i < t.laengen[l - 1]; ++i, ++code, ++k) {
      const int rs = t.werte[k], s = rs & 15, gesamt = l + s;
      if (gesamt > bits || s > 10) continue;
      const int frei = bits - l;
      for (int r = 0; r < 1 << frei; ++r)
        ac[code << frei | r] = static_cast<uint16_t>(0x8000 | s << 9 | (rs >> 4) << 5 | gesamt);
    }
    code <<= 1;
  }
}

// The look-up of the sequential AC symbols a window of `bits` begins with, 1 << bits entries:
// bits 0-4 their length with the magnitude bits, 5-15 their steps summed; only coefficients and
// ZRLs, so that the sum alone tells whether the block goes on after them; 0: none. Made from
// the single look-up of as many bits (`einzeln`): a next symbol fits where its code and
// magnitude bits lie within what the ones before leave of the window (the look-up pads the
// window with zeros).
template <int bits>
void folgen_bauen(const uint16_t* einzeln, uint16_t* folge) {
  const auto rs = [](uint16_t e) { return (e >> 5 & 15) << 4 | (e >> 9 & 15); };
  constexpr uint32_t maske = (1u << bits) - 1;
  for (uint32_t i = 0; i <= maske; ++i) {
    int laenge = 0, schritte = 0;
    while (laenge < bits) {
      const uint16_t e = einzeln[(i << laenge) & maske];
      const int n = e & 31;
      if (e == 0 || laenge + n > bits || schritt(rs(e)) == eob_schritt) break;
      laenge += n;
      schritte += schritt(rs(e));
    }
    folge[i] = static_cast<uint16_t>(schritte << 5 | laenge);
  }
}

void dekodierer_bauen(const HuffmanTafel& t, Dekodierer& d) {
  std::memset(d.schnell, 0, sizeof d.schnell);
  std::memcpy(d.werte, t.werte, sizeof d.werte);
  int32_t code = 0, k = 0;
  for (int l = 1; l <= 16; ++l) {
    const int n = t.laengen[l - 1];
    d.versatz[l] = k - code;
    for (int i = 0; i < n; ++i, ++code, ++k)
      if (l <= schnell_bits) {
        const int frei = schnell_bits - l;
        for (int r = 0; r < 1 << frei; ++r)
          d.schnell[code << frei | r] = static_cast<uint16_t>(l << 8 | t.werte[k]);
      }
    d.maxcode[l] = n > 0 ? code - 1 : -1;
    code <<= 1;
  }
  einzeln_bauen<ac_bits>(t, d.ac);
}

// The bytes of one scan's entropy-coded data, FF00 unstuffed, read from the file through a
// buffer, and put into a bit buffer by `nachladen`. At a marker (a restart marker inside the data,
// or the data's end) it goes on with zero bits and counts them (`ueber`), so that a decoder that
// needs more than the data holds shows.
class Bytequelle {
 public:
  Bytequelle(Quelle& q, uint64_t ab, uint64_t bis) : q_(q), pos_(ab), bis_(bis), puffer_(32768) {}

  struct Bits {
    uint64_t bits;  // the next bits, from the top
    int anzahl;     // how many
  };

  // `b` filled to at least 32 bits. Takes the bit buffer by value and gives it back, so that the
  // decoder keeps it in registers: it is no member of this object.
  Bits nachladen(Bits b) {
    while (b.anzahl < 32) {
      if (!an_marke_ && n_ - i_ >= 8) {
        uint64_t v;
        std::memcpy(&v, puffer_.data() + i_, 8);
        v = __builtin_bswap64(v);  // big-endian: the first byte on top
        // No FF among the eight bytes: take as many whole bytes as fit, at once.
        if (((~v - 0x0101010101010101u) & v & 0x8080808080808080u) == 0) {
          const int k = (63 - b.anzahl) >> 3;
          b.bits |= (v >> (64 - 8 * k)) << (64 - b.anzahl - 8 * k);
          b.anzahl += 8 * k;
          i_ += static_cast<std::size_t>(k);
          continue;
        }
      }
      uint64_t byte = 0;
      if (!an_marke_ && sichern(1)) {
        if (puffer_[i_] != 0xFF) {
          byte = puffer_[i_++];
        } else if (sichern(2) && puffer_[i_ + 1] == 0x00) {
          byte = 0xFF;
          i_ += 2;
        } else {
          an_marke_ = true;
        }
      } else {
        an_marke_ = true;
      }
      if (an_marke_) ueber += 8;
      b.bits |= byte << (56 - b.anzahl);
      b.anzahl += 8;
    }
    return b;
  }

  // The end of a restart interval: what is left of its data is stepped over, as every reader
  // does (libjpeg with a warning), and so is the restart marker.
  void neu_beginnen() {
    ueber = 0;
    while (!an_marke_ && sichern(1)) {
      if (puffer_[i_] == 0xFF && sichern(2) && puffer_[i_ + 1] != 0x00) break;
      i_ += puffer_[i_] == 0xFF && sichern(2) ? 2 : 1;
    }
    an_marke_ = false;
    while (sichern(1) && puffer_[i_] == 0xFF) ++i_;  // FF and fill bytes
    if (sichern(1)) ++i_;                            // RSTn
  }

  int ueber = 0;  // zero bits given past a marker

 private:
  // At least `k` bytes in the buffer from i_ on, unless the data ends before.
  bool sichern(std::size_t k) {
    if (n_ - i_ >= k) return true;
    const std::size_t rest = n_ - i_;
    std::memmove(puffer_.data(), puffer_.data() + i_, rest);
    i_ = 0;
    n_ = rest;
    const auto mehr =
        static_cast<std::size_t>(std::min<uint64_t>(puffer_.size() - rest, bis_ - pos_));
    if (mehr > 0) {
      const std::size_t n = q_.lesen(pos_, puffer_.data() + rest, mehr);
      pos_ += n;
      n_ += n;
    }
    return n_ >= k;
  }

  Quelle& q_;
  uint64_t pos_, bis_;  // the file's data still to read into the buffer
  std::vector<uint8_t> puffer_;
  std::size_t i_ = 0, n_ = 0;
  bool an_marke_ = false;
};

// The decoder's view of the bits: a buffer it holds itself, refilled from the Bytequelle.
class Bitleser {
 public:
  explicit Bitleser(Bytequelle& q) : q_(q) {}

  // At least 32 bits at hand.
  void fuellen() {
    if (b_.anzahl < 32) b_ = q_.nachladen(b_);
  }
  uint32_t zeigen(int n) const { return static_cast<uint32_t>(b_.bits >> (64 - n)); }
  uint64_t bits() const { return b_.bits; }
  void nehmen(int n) {
    b_.bits <<= n;
    b_.anzahl -= n;
  }
  // More bits were taken than the data holds.
  bool erschoepft() const { return b_.anzahl < q_.ueber; }
  void neu_beginnen() {
    q_.neu_beginnen();
    b_ = {0, 0};
  }

 private:
  Bytequelle& q_;
  Bytequelle::Bits b_{0, 0};
};

enum class Fehler { keiner, code, ueber_block };

// The next symbol, or -1 for a code the table doesn't have.
inline int symbol(Bitleser& b, const Dekodierer& d) {
  b.fuellen();
  const uint64_t bits = b.bits();
  const uint16_t e = d.schnell[bits >> (64 - schnell_bits)];
  if (e != 0) {
    b.nehmen(e >> 8);
    return e & 0xFF;
  }
  const auto c16 = static_cast<int32_t>(bits >> 48);
  for (int l = schnell_bits + 1; l <= 16; ++l) {
    const int32_t code = c16 >> (16 - l);
    if (code <= d.maxcode[l]) {
      b.nehmen(l);
      return d.werte[code + d.versatz[l]];
    }
  }
  return -1;
}

// A DC difference (T.81, F.2.2.1): its category, at most 11 bits for 8-bit samples, then as
// many bits; the combined look-up where code and bits fit and the symbol is a category (r = 0).
inline Fehler dc(Bitleser& b, const Dekodierer& d) {
  b.fuellen();
  const uint16_t e = d.ac[b.zeigen(ac_bits)];
  if (e != 0 && (e >> 5 & 15) == 0) {
    b.nehmen(e & 31);
    return Fehler::keiner;
  }
  const int s = symbol(b, d);
  if (s < 0 || s > 11) return Fehler::code;
  b.nehmen(s);
  return Fehler::keiner;
}

// The next AC symbol with its magnitude bits taken: the combined look-up where both fit, else
// the symbol by its length and then as many bits as it says (for s > 10 none: it is invalid).
// False for a code the table doesn't have.
inline bool ac_symbol(Bitleser& b, const Dekodierer& d, int& r, int& s) {
  b.fuellen();
  const uint16_t e = d.ac[b.zeigen(ac_bits)];
  if (e != 0) {
    b.nehmen(e & 31);
    r = e >> 5 & 15;
    s = e >> 9 & 15;
    return true;
  }
  const int rs = symbol(b, d);
  if (rs < 0) return false;
  r = rs >> 4;
  s = rs & 15;
  if (s <= 10) b.nehmen(s);
  return true;
}

// The AC coefficients of one block of a sequential scan (F.2.2.2), a window's symbols a look-up
// while the block goes on after them; at its end, or at a long code, one symbol at a time. The
// position k only grows: past 64 by less than eob_schritt a coefficient lies beyond the block,
// by eob_schritt or more the block ended early (EOB).
template <int bits>
inline Fehler ac_sequentiell(Bitleser& b, const Dekodierer& d, const uint16_t* folge) {
  int k = 1;
  for (;;) {
    b.fuellen();
    const uint16_t e = folge[b.zeigen(bits)];
    int weiter = k + (e >> 5);
    if (e != 0 && weiter < 64) {
      b.nehmen(e & 31);
      k = weiter;
      continue;
    }
    int r, s;
    if (!ac_symbol(b, d, r, s) || s > 10) return Fehler::code;
    weiter = k + schritt(r << 4 | s);
    if (weiter < 64) {
      k = weiter;
      continue;
    }
    return weiter > 64 && weiter < eob_schritt ? Fehler::ueber_block : Fehler::keiner;
  }
}

// A first AC scan's band of one block (G.1.2.2), `nz` noting the coefficients it makes nonzero.
inline Fehler ac_erster(Bitleser& b, const Dekodierer& d, int ss, int se, uint32_t& eobrun,
                        uint64_t* nz) {
  if (eobrun > 0) {
    --eobrun;
    return Fehler::keiner;
  }
  for (int k = ss; k <= se;) {
    int r, s;
    if (!ac_symbol(b, d, r, s)) return Fehler::code;
    if (s != 0) {
      if (s > 10) return Fehler::code;
      k += r;
      if (k > se) return Fehler::ueber_block;
      if (nz) *nz |= uint64_t{1} << k;
      ++k;
    } else if (r == 15) {
      k += 16;
      if (k > se + 1) return Fehler::ueber_block;
    } else {
      eobrun = uint32_t{1} << r;
      if (r > 0) {
        eobrun += b.zeigen(r);
        b.nehmen(r);
      }
      --eobrun;
      break;
    }
  }
  return Fehler::keiner;
}

// The coefficients von..bis (0..63) as bits of a mask; none when bis < von.
inline uint64_t band(int von, int bis) {
  if (bis < von) return 0;
  const uint64_t oben = bis >= 63 ? ~uint64_t{0} : (uint64_t{1} << (bis + 1)) - 1;
  return oben & ~((uint64_t{1} << von) - 1);
}

// The bits set in `v`, inline: without the processor's instruction in the target, std::popcount
// is a library call, and refinement scans count once per block and coefficient run.
inline int bits_gesetzt(uint64_t v) {
#if defined(__POPCNT__)
  return std::popcount(v);
#else
  v -= (v >> 1) & 0x5555555555555555u;
  v = (v & 0x3333333333333333u) + ((v >> 2) & 0x3333333333333333u);
  v = (v + (v >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
  return static_cast<int>((v * 0x0101010101010101u) >> 56);
#endif
}

// Takes `n` correction bits (up to 63): one refill for up to 32, as nearly always.
inline void korrekturen_nehmen(Bitleser& b, int n) {
  b.fuellen();
  if (n > 32) {
    b.nehmen(32);
    b.fuellen();
    n -= 32;
  }
  b.nehmen(n);
}

// A refinement AC scan's band of one block (G.1.2.3): a correction bit for each coefficient
// already nonzero (`nz`), new ones of magnitude 1 between them. `offen` holds the band's
// coefficients not yet passed, so that the zero-run search and the correction bits are masks
// of the block, not a coefficient at a time.
inline Fehler ac_verfeinern(Bitleser& b, const Dekodierer& d, uint64_t offen, uint32_t& eobrun,
                            uint64_t& nz) {
  if (eobrun == 0) {
    while (offen != 0) {
      int r, s;
      if (!ac_symbol(b, d, r, s)) return Fehler::code;
      if (s == 0 && r != 15) {
        eobrun = uint32_t{1} << r;
        if (r > 0) {
          eobrun += b.zeigen(r);
          b.nehmen(r);
        }
        break;
      }
      if (s > 1) return Fehler::code;
      // Over r coefficients still zero to the next one (ZRL: the sixteenth), a correction bit
      // for each nonzero one on the way: as many as the positions passed, less the r zeros.
      uint64_t nullen = ~nz & offen;
      for (int i = 0; i < r; ++i) nullen &= nullen - 1;  // once none is left, none stays
      const uint64_t ziel = nullen & (~nullen + 1);      // 0: none left in the band
      const uint64_t vorbei = offen & (ziel - 1);
      if (ziel != 0) {
        korrekturen_nehmen(b, std::countr_zero(ziel) - std::countr_zero(offen) - r);
      } else {
        korrekturen_nehmen(b, bits_gesetzt(nz & vorbei));
        if (s != 0) return Fehler::ueber_block;
      }
      if (s != 0) nz |= ziel;
      offen &= ~(vorbei | ziel);
    }
  }
  if (eobrun > 0) {
    korrekturen_nehmen(b, bits_gesetzt(nz & offen));
    --eobrun;
  }
  return Fehler::keiner;
}

std::string ursache(Fehler f) {
  switch (f) {
    case Fehler::code: return "ungueltiger Huffman-Code in den Bilddaten";
    case Fehler::ueber_block: return "ein Koeffizient jenseits seines Blocks in den Bilddaten";
    case Fehler::keiner: break;
  }
  return {};
}

}  // namespace

std::string jpeg_entropie_fehler(Quelle& quelle, const JpegGliederung& g) {
  const JpegRahmen& r = g.rahmen;
  // Per component, the coefficients a progression has made nonzero so far, a bit each.
  std::vector<uint64_t> nz[4];
  // Not cleared: each is built whole before a scan reads it.
  const std::unique_ptr<Dekodierer[]> dc_tafeln(new Dekodierer[4]), ac_tafeln(new Dekodierer[4]);
  // The symbol sequences of the AC tables, for sequential scans, and the single look-up of the
  // wider window they are made from.
  std::unique_ptr<uint16_t[]> folgen, einzeln;
  std::size_t folgen_platz = 0;
  for (std::size_t si = 0; si < g.scans.size(); ++si) {
    const JpegScan& s = g.scans[si];
    const uint64_t mcus = jpeg_mcus(r, s);
    uint64_t bloecke_je_mcu = 1;
    if (s.komponenten > 1) {
      bloecke_je_mcu = 0;
      for (int i = 0; i < s.komponenten; ++i) {
        const int ci = jpeg_komponente(r, s.kennung[i]);
        bloecke_je_mcu += static_cast<uint64_t>(r.k[ci].h * r.k[ci].v);
      }
    }
    const bool gross = mcus * bloecke_je_mcu >= gross_ab_bloecken;
    // Only as large as the scan needs: small files would otherwise pay for memory they don't use.
    const std::size_t folgen_noetig = std::size_t{4} << (gross ? folge_bits_gross : folge_bits);
    if (!r.progressiv() && folgen_platz < folgen_noetig) {
      folgen.reset(new uint16_t[folgen_noetig]);
      folgen_platz = folgen_noetig;
    }
    if (!r.progressiv() && gross && !einzeln) einzeln.reset(new uint16_t[1 << folge_bits_gross]);
    int c[4];
    for (int i = 0; i < s.komponenten; ++i) {
      c[i] = jpeg_komponente(r, s.kennung[i]);
      if (s.dc_tafel[s.td[i]] >= 0) dekodierer_bauen(g.tafeln[s.dc_tafel[s.td[i]]], dc_tafeln[i]);
      if (s.ac_tafel[s.ta[i]] >= 0) {
        dekodierer_bauen(g.tafeln[s.ac_tafel[s.ta[i]]], ac_tafeln[i]);
        if (!r.progressiv() && !gross) {
          folgen_bauen<folge_bits>(ac_tafeln[i].ac, &folgen[i << folge_bits]);
        } else if (!r.progressiv()) {
          einzeln_bauen<folge_bits_gross>(g.tafeln[s.ac_tafel[s.ta[i]]], einzeln.get());
          folgen_bauen<folge_bits_gross>(einzeln.get(), &folgen[i << folge_bits_gross]);
        }
      }
    }
    const bool ac_scan = s.ss > 0;
    const uint64_t breit = s.komponenten == 1 ? jpeg_bloecke_breit(r, c[0]) : 0;
    if (r.progressiv() && ac_scan && nz[c[0]].empty())
      nz[c[0]].assign(breit * jpeg_bloecke_hoch(r, c[0]), 0);
    Bytequelle bytes(quelle, s.daten_ab, s.daten_bis);
    Bitleser b(bytes);
    uint32_t eobrun = 0;
    Fehler f = Fehler::keiner;
    for (uint64_t m = 0; m < mcus && f == Fehler::keiner; ++m) {
      if (s.intervall > 0 && m > 0 && m % s.intervall == 0) {
        if (b.erschoepft()) break;
        b.neu_beginnen();
        eobrun = 0;
      }
      if (!r.progressiv()) {
        for (int i = 0; i < s.komponenten && f == Fehler::keiner; ++i) {
          const int bloecke = s.komponenten == 1 ? 1 : r.k[c[i]].h * r.k[c[i]].v;
          for (int n = 0; n < bloecke && f == Fehler::keiner; ++n) {
            f = dc(b, dc_tafeln[i]);
            if (f != Fehler::keiner) break;
            f = gross ? ac_sequentiell<folge_bits_gross>(b, ac_tafeln[i],
                                                         &folgen[i << folge_bits_gross])
                      : ac_sequentiell<folge_bits>(b, ac_tafeln[i], &folgen[i << folge_bits]);
          }
        }
      } else if (!ac_scan) {
        for (int i = 0; i < s.komponenten && f == Fehler::keiner; ++i) {
          const int bloecke = s.komponenten == 1 ? 1 : r.k[c[i]].h * r.k[c[i]].v;
          for (int n = 0; n < bloecke && f == Fehler::keiner; ++n) {
            if (s.ah == 0) {
              f = dc(b, dc_tafeln[i]);
            } else {
              b.fuellen();
              b.nehmen(1);
            }
          }
        }
      } else if (s.ah == 0) {
        f = ac_erster(b, ac_tafeln[0], s.ss, s.se, eobrun, &nz[c[0]][m]);
      } else {
        f = ac_verfeinern(b, ac_tafeln[0], band(s.ss, s.se), eobrun, nz[c[0]][m]);
      }
      if (b.erschoepft()) break;
    }
    if (f != Fehler::keiner) return ursache(f);
    if (b.erschoepft()) return "die Bilddaten eines Scans enden vor seinem letzten Block";
  }
  return {};
}

}  // namespace paginor
