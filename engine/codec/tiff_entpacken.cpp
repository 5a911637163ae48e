#include "codec/tiff_entpacken.h"

#include <memory>
#include <span>
#include <vector>

#include "codec/inflieren.h"

namespace paginor {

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
    if (stand == Inflierer::Stand::weiter && strom.size() + weg.size() == vorher) return false;
  }
  return stand == Inflierer::Stand::ende;
}

}  // namespace paginor
