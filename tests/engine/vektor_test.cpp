// The vector variants of the inner loops (vektorwege) against their plain twins
// (vektorwege_schlicht), which must give the same bytes, and the plain twins against the plain
// definitions they stand for: at lengths around the vector widths, on noise, runs and ramps. In
// a build without the vector paths both are the plain twins, which the definitions still check.
#include "codec/vektor.h"
#include "einzeln.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

using paginor::Vektorwege;

enum class Inhalt { rauschen, laeufe, verlauf };

std::vector<uint8_t> daten(std::size_t n, Inhalt art, unsigned saat) {
  std::mt19937 zufall(saat);
  std::vector<uint8_t> d(n);
  for (std::size_t i = 0; i < n; ++i) switch (art) {
      case Inhalt::rauschen: d[i] = static_cast<uint8_t>(zufall()); break;
      case Inhalt::laeufe:
        d[i] = static_cast<uint8_t>(zufall() % 7 == 0 ? zufall() : i / 23);
        break;
      case Inhalt::verlauf: d[i] = static_cast<uint8_t>(i * 3 + (zufall() & 1)); break;
    }
  return d;
}

const Inhalt inhalte[] = {Inhalt::rauschen, Inhalt::laeufe, Inhalt::verlauf};
const std::size_t laengen[] = {0,  1,  2,  3,  15, 16, 17, 18, 19, 31,  32,   33,
                               34, 35, 47, 48, 63, 64, 65, 66, 67, 100, 1000, 70001};
std::string fall(std::size_t n, Inhalt art) {
  return "n " + std::to_string(n) + ", Inhalt " + std::to_string(static_cast<int>(art));
}

// Which set of ways a failure came from.
std::string weg_name(const Vektorwege* wege) {
  const std::vector<const Vektorwege*> alle = paginor::vektorwege_alle();
  for (std::size_t i = 0; i < alle.size(); ++i)
    if (alle[i] == wege)
      return ", Wege " + std::to_string(i) + " von " + std::to_string(alle.size());
  return "";
}

int paeth(int a, int b, int c) {
  const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

TEST(vektor_test, filter_candidates_and_weights_are_those_of_iso_15948_at_every_pixel_width) {
  for (const std::size_t bpp : {1, 2, 3, 4, 6, 8})
    for (const std::size_t n : laengen)
      for (const Inhalt art : inhalte) {
        const std::vector<uint8_t> z = daten(n, art, 1), o = daten(n, art, 2);
        std::vector<uint8_t> erwartet(4 * n);
        uint64_t w_erwartet[5] = {};
        for (std::size_t i = 0; i < n; ++i) {
          const int a = i >= bpp ? z[i - bpp] : 0, b = o[i], c = i >= bpp ? o[i - bpp] : 0;
          erwartet[i] = static_cast<uint8_t>(z[i] - a);
          erwartet[n + i] = static_cast<uint8_t>(z[i] - b);
          erwartet[2 * n + i] = static_cast<uint8_t>(z[i] - (a + b) / 2);
          erwartet[3 * n + i] = static_cast<uint8_t>(z[i] - paeth(a, b, c));
          const auto gewicht = [](uint8_t v) { return v < 128 ? v : 256 - v; };
          w_erwartet[0] += gewicht(z[i]);
          for (int f = 1; f < 5; ++f) w_erwartet[f] += gewicht(erwartet[(f - 1) * n + i]);
        }
        for (const Vektorwege* wege : paginor::vektorwege_alle()) {
          std::vector<uint8_t> k(4 * n);
          uint64_t w[5];
          wege->filter_kandidaten(z.data(), o.data(), n, bpp, k.data(), w);
          const std::string was = fall(n, art) + ", bpp " + std::to_string(bpp) + weg_name(wege);
          EXPECT_EQ(k, erwartet) << was;
          for (int f = 0; f < 5; ++f) EXPECT_EQ(w[f], w_erwartet[f]) << was << ", Filter " << f;
        }
      }
}

TEST(vektor_test, running_sums_run_length_searches_alpha_drop_and_bgr_turn_give_the_plain_bytes) {
  const Vektorwege& v = paginor::vektorwege();
  const Vektorwege& s = paginor::vektorwege_schlicht();
  for (const std::size_t n : laengen)
    for (const Inhalt art : inhalte) {
      const std::string was = fall(n, art);
      const std::vector<uint8_t> d = daten(n, art, 3);

      std::vector<uint8_t> summe = d, summe_v = d;
      uint8_t t = 0;
      for (auto& b : summe) b = t = static_cast<uint8_t>(t + b);
      v.laufsumme(summe_v.data(), n);
      EXPECT_EQ(summe_v, summe) << was;
      std::vector<uint8_t> summe_s = d;
      s.laufsumme(summe_s.data(), n);
      EXPECT_EQ(summe_s, summe) << was;

      // Every start: the first place of three equal bytes, and where each run ends.
      for (std::size_t i = 0; i<n; i += n> 1000 ? 97 : 1) {
        std::size_t erwartet = i;
        while (erwartet + 2 < n &&
               !(d[erwartet] == d[erwartet + 1] && d[erwartet] == d[erwartet + 2]))
          ++erwartet;
        if (erwartet + 2 >= n) erwartet = n < 2 ? n : n - 2;
        EXPECT_EQ(v.lauf_suchen(d.data(), i, n), erwartet) << was << ", ab " << i;
        EXPECT_EQ(s.lauf_suchen(d.data(), i, n), erwartet) << was << ", ab " << i;
        std::size_t ende = i + 1;
        while (ende < n && d[ende] == d[i]) ++ende;
        EXPECT_EQ(v.lauf_ende(d.data(), i, n), ende) << was << ", ab " << i;
        EXPECT_EQ(s.lauf_ende(d.data(), i, n), ende) << was << ", ab " << i;
      }

      // n pixels of RGBA, apart and in place, with a guard byte after the row that stays.
      const std::vector<uint8_t> rgba = daten(4 * n, art, 4);
      std::vector<uint8_t> rgb;
      for (std::size_t x = 0; x < n; ++x) rgb.insert(rgb.end(), &rgba[4 * x], &rgba[4 * x + 3]);
      for (const Vektorwege* wege : paginor::vektorwege_alle()) {
        std::vector<uint8_t> aus(3 * n + 1, 0xA5);
        wege->rgba_zu_rgb(rgba.data(), aus.data(), n);
        EXPECT_EQ(aus.back(), 0xA5) << was << weg_name(wege);
        aus.pop_back();
        EXPECT_EQ(aus, rgb) << was << weg_name(wege);
        std::vector<uint8_t> vor_ort = rgba;
        vor_ort.push_back(0xA5);
        wege->rgba_zu_rgb(vor_ort.data(), vor_ort.data(), n);
        EXPECT_TRUE(std::equal(rgb.begin(), rgb.end(), vor_ort.begin()))
            << was << weg_name(wege) << ", in place";
      }

      // n pixels of B, G, R turned round in place, with a guard byte after the row that stays.
      std::vector<uint8_t> gedreht = daten(3 * n, art, 5);
      const std::vector<uint8_t> bgr = gedreht;
      for (std::size_t x = 0; x < n; ++x) std::swap(gedreht[3 * x], gedreht[3 * x + 2]);
      for (const Vektorwege* wege : paginor::vektorwege_alle()) {
        std::vector<uint8_t> z = bgr;
        z.push_back(0xA5);
        wege->bgr_tauschen(z.data(), n);
        EXPECT_EQ(z.back(), 0xA5) << was << weg_name(wege);
        z.pop_back();
        EXPECT_EQ(z, gedreht) << was << weg_name(wege);
      }
    }
}

}  // namespace
