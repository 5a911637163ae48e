#include "codec/lzw.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace paginor {

namespace {

constexpr uint32_t code_clear = 256, code_ende = 257, code_erster = 258;
constexpr unsigned breite_min = 9, breite_max = 12;
constexpr uint32_t tabelle_max = 1u << breite_max;
// libtiff counts the entries a writer adds past a full table without a Clear code up to here,
// then gives up on the strip; we hand such strips to it, so that both read the same files.
constexpr uint32_t zaehler_max = tabelle_max - 1 + 1024;

inline uint64_t gross_endian(uint64_t x) {
  if constexpr (std::endian::native == std::endian::little) return __builtin_bswap64(x);
  return x;
}

// Copies `laenge` bytes from `von` to `nach` further on in the same buffer; the ranges may
// overlap (a string that repeats itself), then each byte is read after it was written.
inline void kopieren(uint8_t* puffer, std::size_t von, std::size_t nach, std::size_t laenge,
                     std::size_t platz) {
  const std::size_t abstand = nach - von;
  if (abstand >= 16 && platz - nach >= laenge + 32) {
    // Whole 16-byte pieces; the last may write past the string into bytes not yet written. The
    // first two always, so that the common short strings take no branch on their length.
    std::memcpy(puffer + nach, puffer + von, 16);
    std::memcpy(puffer + nach + 16, puffer + von + 16, 16);
    for (std::size_t i = 32; i < laenge; i += 16)
      std::memcpy(puffer + nach + i, puffer + von + i, 16);
    return;
  }
  if (abstand >= 16 && platz - nach >= laenge + 16) {
    for (std::size_t i = 0; i < laenge; i += 16)
      std::memcpy(puffer + nach + i, puffer + von + i, 16);
    return;
  }
  if (abstand >= 8 && platz - nach >= laenge + 8) {
    for (std::size_t i = 0; i < laenge; i += 8) std::memcpy(puffer + nach + i, puffer + von + i, 8);
    return;
  }
  for (std::size_t i = 0; i < laenge; ++i) puffer[nach + i] = puffer[von + i];
}

}  // namespace

// Every string in the table is the string of the code before it plus one byte, the first of
// the string that follows it in the output; so each string stands in the output already, and a
// table entry is where it starts and how long it is. Decoding is copying within the output.
// Besides, every entry keeps the first 16 bytes of its string (fewer if shorter): most strings
// are that short, and a copy from the table is one whole store where one from the output reads
// bytes written just before in other pieces, which the processor can't pass on from its stores.
bool lzw_entpacken(const uint8_t* ein, std::size_t ein_n, uint8_t* aus, std::size_t n) {
  static_assert(tabelle_max <= 4096);
  struct Eintrag {
    uint32_t ab, lang;
  };
  Eintrag tabelle[tabelle_max];
  alignas(16) uint8_t anfang[tabelle_max][16];
  // The bytes' entries in full, so that every entry built on them is defined in all 16 bytes.
  std::memset(&anfang[0][0], 0, 256 * sizeof anfang[0]);
  for (uint32_t c = 0; c < 256; ++c) {
    tabelle[c] = {0, 1};
    anfang[c][0] = static_cast<uint8_t>(c);
  }
  if (n > UINT32_MAX) return false;

  uint64_t bits = 0;  // unread bits, the next code in the highest ones
  unsigned bits_n = 0;
  std::size_t pos = 0;
  unsigned breite = breite_min;
  // The width grows when the next free code reaches this (TIFF's early change); at full width
  // it is where the count of entries past a full table ends.
  uint32_t grenze = (1u << breite_min) - 1;
  uint32_t frei = code_erster;
  std::size_t op = 0, vor_ab = 0, vor_lang = 0;
  uint32_t vor_code = 0;

  // The next code into `code`; false where the data ends before it.
  auto lesen = [&](uint32_t& code) {
    if (bits_n < breite && ein_n - pos >= 8) {
      // Eight bytes at once, as many of them taken as fit whole; the bits below those are the
      // stream's next ones, which the next load sets again the same.
      uint64_t acht;
      std::memcpy(&acht, ein + pos, 8);
      bits |= gross_endian(acht) >> bits_n;
      pos += (63 - bits_n) >> 3;
      bits_n |= 56;
    } else if (bits_n < breite) {
      while (bits_n <= 56 && pos < ein_n) {
        bits |= uint64_t{ein[pos++]} << (56 - bits_n);
        bits_n += 8;
      }
      if (bits_n < breite) return false;  // the data ends before the picture does
    }
    code = static_cast<uint32_t>(bits >> (64 - breite));
    bits <<= breite;
    bits_n -= breite;
    return true;
  };
  // After a Clear code: the table emptied, and the next code a byte of its own. Two Clear codes
  // in a row are no stream a TIFF writer makes.
  auto neu_anfangen = [&]() {
    frei = code_erster;
    breite = breite_min;
    grenze = (1u << breite_min) - 1;
    uint32_t code;
    if (!lesen(code) || code > 255) return false;
    aus[op] = static_cast<uint8_t>(code);
    vor_code = code;
    vor_ab = op;
    vor_lang = 1;
    ++op;
    return true;
  };

  if (n == 0) return true;
  uint32_t code;
  if (!lesen(code) || code != code_clear || !neu_anfangen()) return false;
  while (op < n) {
    if (!lesen(code)) return false;
    if (code - code_clear < 2) {
      if (code == code_ende || !neu_anfangen()) return false;  // ends before the picture is full
      continue;
    }
    if (code > frei) return false;
    // The entry this code adds is the string before plus the first byte of this one, which
    // stands first in the entry of the code; made before, it is also the entry a code naming
    // itself (KwKwK) reads, whose first byte is that of the string before.
    if (frei < tabelle_max) {
      tabelle[frei] = {static_cast<uint32_t>(vor_ab), static_cast<uint32_t>(vor_lang + 1)};
      std::memcpy(anfang[frei], anfang[vor_code], 16);
      if (vor_lang < 16) anfang[frei][vor_lang] = anfang[code][0];
    }
    const Eintrag e = tabelle[code];
    const std::size_t laenge = std::min<std::size_t>(e.lang, n - op);
    if (n - op >= 16) {
      // All 16 bytes; those past a shorter string are overwritten by the strings after it.
      std::memcpy(aus + op, anfang[code], 16);
      if (laenge > 16) kopieren(aus, e.ab + 16, op + 16, laenge - 16, n);
    } else if (code < 256) {
      aus[op] = static_cast<uint8_t>(code);
    } else {
      kopieren(aus, e.ab, op, laenge, n);
    }
    if (++frei >= grenze) {
      // Entries past 4095 no 12-bit code can name; they are only counted.
      if (breite == breite_max) return false;
      ++breite;
      grenze = breite < breite_max ? (1u << breite) - 1 : zaehler_max;
    }
    vor_code = code;
    vor_ab = op;
    vor_lang = laenge;
    op += laenge;
  }
  return true;
}

}  // namespace paginor
