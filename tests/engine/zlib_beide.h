// Our Deflate coders' streams read back by two independent inflaters.
#pragma once

#include <libdeflate.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace test {

// Whether zlib's uncompress and libdeflate both make exactly `soll` of the zlib stream `z`
// (Adler-32 included); the message says which did not.
inline std::string zlib_beide(const std::vector<uint8_t>& z, const std::vector<uint8_t>& soll) {
  std::vector<uint8_t> zurueck(soll.size() + 1);
  uLongf m = zurueck.size();
  if (uncompress(zurueck.data(), &m, z.data(), z.size()) != Z_OK) return "zlib refuses it";
  zurueck.resize(m);
  if (zurueck != soll) return "zlib makes other bytes";
  zurueck.assign(soll.size() + 1, 0);
  libdeflate_decompressor* ld = libdeflate_alloc_decompressor();
  std::size_t k = 0;
  const libdeflate_result r =
      libdeflate_zlib_decompress(ld, z.data(), z.size(), zurueck.data(), zurueck.size(), &k);
  libdeflate_free_decompressor(ld);
  if (r != LIBDEFLATE_SUCCESS) return "libdeflate refuses it";
  zurueck.resize(k);
  if (zurueck != soll) return "libdeflate makes other bytes";
  return "";
}

}  // namespace test
