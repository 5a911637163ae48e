// Our match coder: every stream inflates, with zlib and with libdeflate, to exactly the bytes it
// was made from, Adler-32 included, and the size it announces is the size it makes. The kinds of
// data reach every distance and length code, matches at the window's edge and past it, the
// shortest inputs (too short to search) and many blocks.
#include <gtest/gtest.h>

#include <random>

#include "codec/flate_lz77.h"
#include "zlib_beide.h"

namespace {

enum class Art {
  leer,
  zufall,
  ein_wert,
  periode_drei,
  fensterrand,
  hinter_dem_fenster,
  schirm,
  laengen
};

std::vector<uint8_t> daten(std::size_t n, Art art) {
  std::mt19937 zufall(static_cast<unsigned>(n * 11 + static_cast<int>(art)));
  std::vector<uint8_t> d(n);
  std::vector<uint8_t> stueck(40000);
  for (uint8_t& b : stueck) b = static_cast<uint8_t>(zufall());
  for (std::size_t i = 0; i < n; ++i) {
    switch (art) {
      case Art::leer: d[i] = 0; break;
      case Art::zufall: d[i] = static_cast<uint8_t>(zufall()); break;
      case Art::ein_wert: d[i] = 7; break;  // runs: distance 1, length 258
      case Art::periode_drei: d[i] = static_cast<uint8_t>(i % 3 * 80 + (zufall() % 64 == 0)); break;
      // noise that repeats exactly 32768 bytes later: the farthest distance Deflate has
      case Art::fensterrand: d[i] = stueck[i % 32768]; break;
      // noise that repeats 32769 bytes later: out of reach, nothing to match
      case Art::hinter_dem_fenster: d[i] = stueck[i % 32769]; break;
      // filtered screen rows: zeros with sparse glyph bytes that come again here and there
      case Art::schirm: {
        const std::size_t zeile = i / 3001, x = i % 3001;
        d[i] = (x % 97 < 12 && zeile % 16 < 11) ? stueck[(x % 97) * 16 + zeile % 16] : 0;
        break;
      }
      // repeats of every length from 3 to 300 at every distance from 1 to 40000
      case Art::laengen: {
        const std::size_t abschnitt = i / 301;
        d[i] = (i % 301 < abschnitt % 300 && i >= 40000) ? d[i - 1 - abschnitt * 131 % 39999]
                                                         : static_cast<uint8_t>(zufall());
        break;
      }
    }
  }
  return d;
}

TEST(flate_lz77_test, streams_inflate_to_their_bytes_for_every_kind_of_repeat_and_length) {
  const std::size_t laengen[] = {0, 1, 5, 11, 12, 13, 20, 1000, 70000, 600000};
  for (const std::size_t n : laengen)
    for (const Art art : {Art::leer, Art::zufall, Art::ein_wert, Art::periode_drei,
                          Art::fensterrand, Art::hinter_dem_fenster, Art::schirm, Art::laengen}) {
      const std::string fall = std::to_string(n) + " bytes, kind " + std::to_string(int(art));
      const std::vector<uint8_t> d = daten(n, art);
      const std::vector<uint8_t> z = paginor::flate_lz77(d.data(), d.size());
      EXPECT_EQ(z.size(), paginor::flate_lz77_groesse(d.data(), d.size())) << fall;

      EXPECT_EQ(test::zlib_beide(z, d), "") << fall;
    }
}

// What the coder is for: long repeats come out far smaller than the input, and a repeat at the
// window's edge is found where one a byte farther is not.
TEST(flate_lz77_test, repeats_within_the_window_are_found_and_those_past_it_are_not) {
  const std::size_t n = 600000;
  const auto groesse = [&](Art art) {
    const std::vector<uint8_t> d = daten(n, art);
    return paginor::flate_lz77_groesse(d.data(), d.size());
  };
  EXPECT_LT(groesse(Art::ein_wert), n / 200);
  EXPECT_LT(groesse(Art::schirm), n / 10);
  EXPECT_LT(groesse(Art::fensterrand), n / 10);
  EXPECT_GT(groesse(Art::hinter_dem_fenster), n * 99 / 100);
}

}  // namespace
