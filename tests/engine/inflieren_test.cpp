// The inflate that checks passed-through PNG rows and takes the alpha out of RGBA rows, in every
// way it can go (ISA-L or zlib in pieces, libdeflate whole): whatever the pieces, the bytes come
// out as zlib made them, and every kind of damage is found.
#include "codec/inflieren.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using paginor::Inflierer;

// `zeilen` rows of `zeile` bytes, filter types 0..4 in turn, the rest half noise, half runs.
std::vector<uint8_t> rohzeilen(std::size_t zeile, std::size_t zeilen) {
  std::vector<uint8_t> roh(zeile * zeilen);
  std::mt19937 zufall(7);
  for (std::size_t y = 0; y < zeilen; ++y) {
    roh[y * zeile] = static_cast<uint8_t>(y % 5);
    for (std::size_t x = 1; x < zeile; ++x)
      roh[y * zeile + x] =
          x < zeile / 2 ? static_cast<uint8_t>(zufall()) : static_cast<uint8_t>(x / 9);
  }
  return roh;
}

std::vector<uint8_t> zlib(const std::vector<uint8_t>& roh, int stufe = 6) {
  uLongf n = compressBound(roh.size());
  std::vector<uint8_t> z(n);
  EXPECT_EQ(compress2(z.data(), &n, roh.data(), roh.size(), stufe), Z_OK);
  z.resize(n);
  return z;
}

// What the inflater gives for `z`, fed `ein` bytes and given room for `aus` bytes at a time.
std::vector<uint8_t> stueckweise(const std::vector<uint8_t>& z, std::size_t ein, std::size_t aus,
                                 bool mit_zlib, Inflierer::Stand& stand) {
  const std::unique_ptr<Inflierer> inf =
      mit_zlib ? paginor::zlib_inflierer() : paginor::stueckweise_inflierer();
  std::vector<uint8_t> raus, puffer(aus);
  std::size_t gegeben = 0;
  std::span<const uint8_t> rest;
  stand = Inflierer::Stand::weiter;
  while (stand == Inflierer::Stand::weiter) {
    if (rest.empty() && gegeben < z.size()) {
      const std::size_t n = std::min(ein, z.size() - gegeben);
      rest = {z.data() + gegeben, n};
      gegeben += n;
    }
    // After the last input the inflater may still hold output: asked again until it stops.
    const std::size_t vorher = rest.size();
    std::span<uint8_t> frei(puffer);
    stand = inf->inflieren(rest, frei);
    raus.insert(raus.end(), puffer.begin(),
                puffer.end() - static_cast<std::ptrdiff_t>(frei.size()));
    if (frei.size() == puffer.size() && rest.size() == vorher) break;
  }
  return raus;
}

const bool backends[] = {false, true};
std::string name(bool mit_zlib) { return mit_zlib ? "zlib" : "schnell"; }

// Every way of checking rows: the two zeilen_pruefen chooses between, in pieces with the build's
// fast inflater and with zlib's, and the choice itself. A row is good when its first byte is at
// most 4 (a PNG filter type).
bool filtertyp(const uint8_t* zeile) { return zeile[0] <= 4; }
using Pruefweg = std::function<bool(const std::vector<uint8_t>&, std::size_t, std::size_t)>;
const struct {
  const char* name;
  Pruefweg pruefen;
} wege[] = {
    {"stueckweise",
     [](const std::vector<uint8_t>& z, std::size_t zeile, std::size_t zeilen) {
       return paginor::zeilen_pruefen_stueckweise(z, zeile, zeilen, filtertyp,
                                                  *paginor::stueckweise_inflierer());
     }},
    {"stueckweise mit zlib",
     [](const std::vector<uint8_t>& z, std::size_t zeile, std::size_t zeilen) {
       return paginor::zeilen_pruefen_stueckweise(z, zeile, zeilen, filtertyp,
                                                  *paginor::zlib_inflierer());
     }},
    {"ganz",
     [](const std::vector<uint8_t>& z, std::size_t zeile, std::size_t zeilen) {
       return paginor::zeilen_pruefen_ganz(z, zeile, zeilen, filtertyp);
     }},
    {"gewaehlt",
     [](const std::vector<uint8_t>& z, std::size_t zeile, std::size_t zeilen) {
       return paginor::zeilen_pruefen(z, zeile, zeilen, filtertyp);
     }},
};

TEST(inflieren_test, any_pieces_of_input_and_room_give_the_bytes_zlib_made) {
  const std::vector<uint8_t> roh = rohzeilen(301, 200);
  const struct {
    std::size_t ein, aus;
  } teilungen[] = {{1, 1}, {1, 1 << 20}, {7, 13}, {1 << 20, 1}, {4096, 65536}, {1 << 20, 1 << 20}};
  for (const bool mit_zlib : backends)
    for (const int stufe : {0, 1, 9})
      for (const auto& t : teilungen) {
        const std::string fall = name(mit_zlib) + ", Stufe " + std::to_string(stufe) + ", " +
                                 std::to_string(t.ein) + "/" + std::to_string(t.aus);
        Inflierer::Stand stand;
        EXPECT_EQ(stueckweise(zlib(roh, stufe), t.ein, t.aus, mit_zlib, stand), roh) << fall;
        EXPECT_EQ(stand, Inflierer::Stand::ende) << fall;
      }
}

TEST(inflieren_test, rows_are_checked_to_the_last_byte_of_the_stream) {
  const std::size_t zeile = 301, zeilen = 1000;  // over 256 KiB: the rows come in several pieces
  const std::vector<uint8_t> roh = rohzeilen(zeile, zeilen);
  const struct {
    const char* fall;
    std::function<std::vector<uint8_t>()> strom;
    bool gut;
  } faelle[] = {
      {"intact", [&] { return zlib(roh); }, true},
      {"intact, stored blocks", [&] { return zlib(roh, 0); }, true},
      {"Adler-32 wrong",
       [&] {
         auto z = zlib(roh);
         z.back() ^= 1;
         return z;
       },
       false},
      {"Adler-32 cut off",
       [&] {
         auto z = zlib(roh);
         z.pop_back();
         z.pop_back();
         return z;
       },
       false},
      {"stream cut in the middle",
       [&] {
         auto z = zlib(roh);
         z.resize(z.size() / 2);
         return z;
       },
       false},
      {"a byte changed inside",
       [&] {
         auto z = zlib(roh);
         z[z.size() / 3] ^= 0x40;
         return z;
       },
       false},
      {"one row too few",
       [&] {
         return zlib({roh.begin(), roh.end() - zeile});
       },
       false},
      {"one byte too many",
       [&] {
         auto r = roh;
         r.push_back(0);
         return zlib(r);
       },
       false},
      {"filter type 5 in the last row",
       [&] {
         auto r = roh;
         r[(zeilen - 1) * zeile] = 5;
         return zlib(r);
       },
       false},
      {"no zlib header",
       [&] {
         auto z = zlib(roh);
         z[0] = 0x79;
         return z;
       },
       false},
      {"preset dictionary asked for",
       [&] {
         auto z = zlib(roh);
         z[1] |= 0x20;  // FDICT; FCHECK made right again (RFC 1950: CMF*256+FLG divisible by 31)
         z[1] =
             static_cast<uint8_t>((z[1] & 0xE0) + (31 - ((z[0] * 256 + (z[1] & 0xE0)) % 31)) % 31);
         return z;
       },
       false},
      {"garbage after the stream",
       [&] {
         auto z = zlib(roh);
         z.insert(z.end(), 64, 0xAB);
         return z;
       },
       true},
      {"empty", [] { return std::vector<uint8_t>(); }, false},
  };
  for (const auto& weg : wege)
    for (const auto& f : faelle) {
      const std::vector<uint8_t> z = f.strom();
      EXPECT_EQ(weg.pruefen(z, zeile, zeilen), f.gut) << weg.name << ": " << f.fall;
    }
}

}  // namespace
