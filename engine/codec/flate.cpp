#include "codec/flate.h"

#include <algorithm>
#include <cstring>

#include "codec/deflate.h"
#include "codec/flate_huffman.h"
#include "codec/zeilenfilter.h"

namespace paginor {

namespace {

constexpr std::size_t bpp = 3;  // bytes per pixel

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
  const std::size_t n1 = deflate_groesse(probe.data(), probe.size(), schnell);
  if (flate_nur_huffman_groesse(probe.data(), probe.size()) * 100 <= n1 * 102)
    return flate_nur_literale;
  const std::size_t n2 = deflate_groesse(probe.data(), probe.size(), klein);
  return n2 * 100 <= n1 * 90 ? klein : schnell;
}

std::vector<uint8_t> flate_komprimieren(const uint8_t* daten, std::size_t n, int stufe) {
  if (stufe == flate_nur_literale) return flate_nur_huffman(daten, n);
  return zlib_packen(daten, n, stufe);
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
  Zeilenfilter filter(n, bpp);
  uint8_t* p = rgb.data();
  for (uint32_t y = hoehe; y-- > 0;) {
    const uint8_t* z = p + y * n;
    const Zeilenfilter::Wahl w = filter.filtern(z, y ? z - n : nullptr);
    uint8_t* ziel = p + y * (n + 1);
    std::memmove(ziel + 1, w.zeile, n);
    ziel[0] = w.typ;
  }
}

std::vector<uint8_t> flate_zeilen(std::vector<uint8_t>&& rgb, uint32_t breite, uint32_t hoehe) {
  zeilen_filtern(rgb, breite, hoehe);
  return flate_gefiltert(std::move(rgb), std::size_t{breite} * bpp + 1, hoehe);
}

}  // namespace paginor
