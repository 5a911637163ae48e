#include "codec/tiff_entpacken.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <new>
#include <span>
#include <vector>

#include "codec/inflieren.h"

namespace paginor {

namespace {

// Whether libtiff's zlib codec reads the strip: it inflates into the strip's room until that is
// full and the stream is left there, unless the same call of inflate finds it damaged right
// after the room's last byte (a wrong checksum of a stream that fills the room exactly, a
// broken block header). `aus` gets the same bytes again.
bool wie_libtiff(const uint8_t* ein, std::size_t ein_n, uint8_t* aus, std::size_t n) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) throw std::bad_alloc();
  z.next_in = const_cast<Bytef*>(ein);
  z.avail_in = static_cast<uInt>(std::min<std::size_t>(ein_n, UINT_MAX));
  z.next_out = aus;
  z.avail_out = static_cast<uInt>(std::min<std::size_t>(n, UINT_MAX));
  int rc = Z_OK;
  while (rc == Z_OK && z.avail_out > 0) rc = inflate(&z, Z_PARTIAL_FLUSH);
  const bool voll = z.total_out == n;
  inflateEnd(&z);
  if (rc == Z_MEM_ERROR) throw std::bad_alloc();
  return voll && (rc == Z_OK || rc == Z_STREAM_END || rc == Z_BUF_ERROR);
}

}  // namespace

bool deflate_entpacken(const uint8_t* ein, std::size_t ein_n, uint8_t* aus, std::size_t n) {
  // The common strip fills its room exactly: one call, straight into the destination, where
  // libdeflate is the faster inflater (a strip that compresses well).
  if (ganz_schneller(ein_n, n) && ganz_inflieren({ein, ein_n}, aus, n)) return true;
  // Otherwise the strip is noisy (a photo's), or the stream is damaged, short, or longer than
  // the room: in pieces, the first n bytes into the destination, the rest through a small
  // buffer to the stream's end, where the Adler-32 is checked. Deflate's output is bounded by
  // its input (at most 1032:1), so the rest costs no more than the strip's bytes allow.
  std::span<const uint8_t> strom(ein, ein_n);
  const std::unique_ptr<Inflierer> inflierer = stueckweise_inflierer();
  std::span<uint8_t> frei(aus, n);
  Inflierer::Stand stand = Inflierer::Stand::weiter;
  while (!frei.empty()) {
    const std::size_t vorher = strom.size() + frei.size();
    stand = inflierer->inflieren(strom, frei);
    if (stand != Inflierer::Stand::weiter && !frei.empty()) return false;  // damaged or short
    if (stand == Inflierer::Stand::weiter && strom.size() + frei.size() == vorher) return false;
  }
  std::vector<uint8_t> rest;
  while (stand == Inflierer::Stand::weiter) {
    if (rest.empty()) rest.resize(std::size_t{64} << 10);
    std::span<uint8_t> weg(rest);
    const std::size_t vorher = strom.size() + weg.size();
    stand = inflierer->inflieren(strom, weg);
    if (stand == Inflierer::Stand::weiter && strom.size() + weg.size() == vorher) break;
  }
  // Every row is there, and the stream after them is damaged, cut off or its checksum wrong:
  // what libtiff shows then is what every TIFF reader shows.
  return stand == Inflierer::Stand::ende || wie_libtiff(ein, ein_n, aus, n);
}

}  // namespace paginor
