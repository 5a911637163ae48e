#include "codec/abtasten.h"

#include <algorithm>
#include <cstddef>

namespace paginor {

namespace {

// The weights are integers summing to 2^bits_anteil for each new sample, so that the average
// is exact integer arithmetic: the same bytes from every compiler and processor.
constexpr int bits_anteil = 14;

// Which old samples a new one covers along one axis, and by how much of its area.
struct Anteile {
  std::vector<uint32_t> anfang;   // the first old sample of each new one
  std::vector<uint32_t> ab;       // where its weights start in `gewicht`; one more at the end
  std::vector<uint32_t> gewicht;  // each the share of the new sample's area, in 2^-bits_anteil
};

Anteile anteile(uint32_t alt, uint32_t neu) {
  // In units of 1/neu of an old sample: old sample i spans [i*neu, (i+1)*neu), new sample o
  // spans [o*alt, (o+1)*alt).
  Anteile a;
  a.anfang.resize(neu);
  a.ab.resize(std::size_t{neu} + 1);
  for (uint32_t o = 0; o < neu; ++o) {
    const uint64_t von = uint64_t{o} * alt, bis = von + alt;
    const uint32_t erster = static_cast<uint32_t>(von / neu);
    a.anfang[o] = erster;
    a.ab[o] = static_cast<uint32_t>(a.gewicht.size());
    // Each weight the step of the rounded-down running share: together exactly 2^bits_anteil.
    uint64_t bisher = 0, gegeben = 0;
    for (uint64_t i = erster; i * neu < bis; ++i) {
      const uint64_t teil = std::min(bis, (i + 1) * neu) - std::max(von, i * neu);
      bisher += teil;
      const uint64_t stand = (bisher << bits_anteil) / alt;
      a.gewicht.push_back(static_cast<uint32_t>(stand - gegeben));
      gegeben = stand;
    }
  }
  a.ab[neu] = static_cast<uint32_t>(a.gewicht.size());
  return a;
}

}  // namespace

void flaeche_mitteln(const uint8_t* rgb, uint32_t breite, uint32_t hoehe, uint8_t* ziel,
                     uint32_t neu_breite, uint32_t neu_hoehe) {
  const Anteile spalten = anteile(breite, neu_breite);
  const Anteile zeilen = anteile(hoehe, neu_hoehe);
  const std::size_t n = std::size_t{breite} * 3;
  std::vector<uint32_t> summe(n);  // at most 255 * 2^bits_anteil
  for (uint32_t y = 0; y < neu_hoehe; ++y) {
    // The old rows of this new one, weighted.
    std::fill(summe.begin(), summe.end(), 0u);
    for (uint32_t j = zeilen.ab[y]; j < zeilen.ab[y + 1]; ++j) {
      const uint32_t w = zeilen.gewicht[j];
      const uint8_t* zeile = rgb + (std::size_t{zeilen.anfang[y]} + (j - zeilen.ab[y])) * n;
      for (std::size_t i = 0; i < n; ++i) summe[i] += w * zeile[i];
    }
    // Then across, rounded to the nearest value.
    constexpr uint64_t halb = uint64_t{1} << (2 * bits_anteil - 1);
    uint8_t* aus = ziel + std::size_t{y} * neu_breite * 3;
    for (uint32_t x = 0; x < neu_breite; ++x) {
      uint64_t r = 0, g = 0, b = 0;
      const uint32_t* p = summe.data() + std::size_t{spalten.anfang[x]} * 3;
      for (uint32_t j = spalten.ab[x]; j < spalten.ab[x + 1]; ++j, p += 3) {
        const uint64_t w = spalten.gewicht[j];
        r += w * p[0];
        g += w * p[1];
        b += w * p[2];
      }
      for (uint64_t v : {r, g, b}) *aus++ = static_cast<uint8_t>((v + halb) >> (2 * bits_anteil));
    }
  }
}

}  // namespace paginor
