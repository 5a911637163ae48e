// Literal-only Deflate: every stream inflates, with zlib and with libdeflate, to exactly the bytes
// it was made from, its Adler-32 included, over block borders and for skewed and flat data; and
// the size it announces is the size it makes.
#include <gtest/gtest.h>

#include <bit>
#include <random>

#include "codec/flate_huffman.h"
#include "zlib_beide.h"

namespace {

std::vector<uint8_t> daten(std::size_t n, int art) {
  std::mt19937 zufall(static_cast<unsigned>(n * 7 + art));
  std::vector<uint8_t> d(n);
  for (std::size_t i = 0; i < n; ++i) {
    switch (art) {
      case 0: d[i] = static_cast<uint8_t>(zufall()); break;                        // every value
      case 1: d[i] = 42; break;                                                    // one value only
      case 2: d[i] = zufall() % 5000 ? uint8_t(i % 3) : uint8_t(zufall()); break;  // rare values
      case 3: {  // value v twice as often as v + 1, the rarest first in each block: a block's
                 // first bytes have codes of 14 and 15 bits one after the other
        const std::size_t j = i % (256u << 10);
        d[i] = static_cast<uint8_t>(j < 8 ? 15 : 18 - std::bit_width(j));
        break;
      }
      default: {  // roughly geometric: codes up to the 15-bit limit and beyond before limiting
        unsigned v = 0;
        while (v < 255 && (zufall() & 1)) ++v;
        d[i] = static_cast<uint8_t>(v);
      }
    }
  }
  return d;
}

TEST(flate_huffman_test, streams_inflate_to_their_bytes_at_block_borders_and_any_value_spread) {
  const std::size_t block = 256u << 10;
  const std::size_t laengen[] = {1, 2, 1000, block - 1, block, block + 1, 3 * block + 17};
  for (const std::size_t n : laengen)
    for (int art = 0; art < 5; ++art) {
      const std::string fall = std::to_string(n) + " bytes, kind " + std::to_string(art);
      const std::vector<uint8_t> d = daten(n, art);
      const std::vector<uint8_t> z = paginor::flate_nur_huffman(d.data(), d.size());
      EXPECT_EQ(z.size(), paginor::flate_nur_huffman_groesse(d.data(), d.size())) << fall;

      EXPECT_EQ(test::zlib_beide(z, d), "") << fall;
    }
}

}  // namespace
