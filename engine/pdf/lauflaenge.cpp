#include "pdf/lauflaenge.h"

#include <cstring>

namespace paginor {

namespace {

// Literal pieces: a length byte 0..127 for 1..128 bytes, then the bytes.
void woertlich(const uint8_t* d, std::size_t n, std::vector<uint8_t>& aus) {
  while (n > 0) {
    const std::size_t k = n < 128 ? n : 128;
    aus.push_back(static_cast<uint8_t>(k - 1));
    aus.insert(aus.end(), d, d + k);
    d += k;
    n -= k;
  }
}

}  // namespace

void lauflaenge(const uint8_t* d, std::size_t n, std::vector<uint8_t>& aus) {
  std::size_t i = 0, offen = 0;  // offen: where the bytes not yet written start
  while (i + 2 < n) {
    const uint8_t v = d[i];
    if (d[i + 1] != v || d[i + 2] != v) {
      ++i;
      continue;
    }
    std::size_t j = i + 3;
    // Long runs (a page's white) eight bytes at a time.
    const uint64_t acht = 0x0101010101010101ull * v;
    for (uint64_t w; j + 8 <= n; j += 8) {
      std::memcpy(&w, d + j, 8);
      if (w != acht) break;
    }
    while (j < n && d[j] == v) ++j;
    woertlich(d + offen, i - offen, aus);
    // Repeats: a length byte 257 - k for k = 2..128 copies; a single byte left over is literal.
    for (std::size_t rest = j - i; rest > 0;) {
      const std::size_t k = rest < 128 ? rest : 128;
      if (k == 1) {
        aus.push_back(0);
      } else {
        aus.push_back(static_cast<uint8_t>(257 - k));
      }
      aus.push_back(v);
      rest -= k;
    }
    i = offen = j;
  }
  woertlich(d + offen, n - offen, aus);
  aus.push_back(128);  // end of data
}

}  // namespace paginor
