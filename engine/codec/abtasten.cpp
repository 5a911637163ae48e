#include "codec/abtasten.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace paginor {

namespace {

// Which old samples a new one covers along one axis, and by how much of its area.
struct Anteile {
  std::vector<uint32_t> anfang;  // the first old sample of each new one
  std::vector<uint32_t> ab;      // where its weights start in `gewicht`; one more at the end
  std::vector<float> gewicht;    // each the share of the new sample's area, summing to 1
};

Anteile anteile(uint32_t alt, uint32_t neu) {
  Anteile a;
  a.anfang.resize(neu);
  a.ab.resize(std::size_t{neu} + 1);
  const double schritt = static_cast<double>(alt) / neu;
  for (uint32_t o = 0; o < neu; ++o) {
    const double von = o * schritt;
    const double bis = std::min(static_cast<double>(alt), (o + 1) * schritt);
    const uint32_t erster = static_cast<uint32_t>(von);
    const uint32_t letzter = std::min(alt - 1, static_cast<uint32_t>(std::ceil(bis)) - 1);
    a.anfang[o] = erster;
    a.ab[o] = static_cast<uint32_t>(a.gewicht.size());
    for (uint32_t i = erster; i <= letzter; ++i) {
      const double teil = std::min<double>(i + 1, bis) - std::max<double>(i, von);
      a.gewicht.push_back(static_cast<float>(std::max(0.0, teil) / schritt));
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
  std::vector<float> summe(n);
  for (uint32_t y = 0; y < neu_hoehe; ++y) {
    // The old rows of this new one, weighted.
    std::fill(summe.begin(), summe.end(), 0.0f);
    for (uint32_t j = zeilen.ab[y]; j < zeilen.ab[y + 1]; ++j) {
      const float w = zeilen.gewicht[j];
      const uint8_t* zeile = rgb + (std::size_t{zeilen.anfang[y]} + (j - zeilen.ab[y])) * n;
      for (std::size_t i = 0; i < n; ++i) summe[i] += w * zeile[i];
    }
    // Then across.
    uint8_t* aus = ziel + std::size_t{y} * neu_breite * 3;
    for (uint32_t x = 0; x < neu_breite; ++x) {
      float r = 0, g = 0, b = 0;
      const float* p = summe.data() + std::size_t{spalten.anfang[x]} * 3;
      for (uint32_t j = spalten.ab[x]; j < spalten.ab[x + 1]; ++j, p += 3) {
        const float w = spalten.gewicht[j];
        r += w * p[0];
        g += w * p[1];
        b += w * p[2];
      }
      for (float v : {r, g, b})
        *aus++ = static_cast<uint8_t>(std::clamp(static_cast<int>(std::lround(v)), 0, 255));
    }
  }
}

}  // namespace paginor
