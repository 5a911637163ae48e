#include "codec/lauflaenge.h"

#include <cstring>

#include "codec/vektor.h"

namespace paginor {

namespace {

// Literal pieces: a length byte 0..127 for 1..128 bytes, then the bytes.
void woertlich(const uint8_t* d, std::size_t n, std::vector<uint8_t>& aus) {
  while (n > 0) {
    const std::size_t k = n < 128 ? n : 128;
    const std::size_t ab = aus.size();
    aus.resize(ab + 1 + k);
    aus[ab] = static_cast<uint8_t>(k - 1);
    std::memcpy(&aus[ab + 1], d, k);
    d += k;
    n -= k;
  }
}

}  // namespace

void lauflaenge(const uint8_t* d, std::size_t n, std::vector<uint8_t>& aus) {
  const Vektorwege& wege = vektorwege();
  std::size_t offen = 0;  // where the bytes not yet written start
  for (std::size_t i = wege.lauf_suchen(d, 0, n); i + 2 < n; i = wege.lauf_suchen(d, i, n)) {
    const uint8_t v = d[i];
    const std::size_t j = wege.lauf_ende(d, i, n);
    woertlich(d + offen, i - offen, aus);
    // Repeats: a length byte 257 - k for k = 2..128 copies; a single byte left over is literal.
    for (std::size_t rest = j - i; rest > 0;) {
      const std::size_t k = rest < 128 ? rest : 128;
      aus.push_back(k == 1 ? 0 : static_cast<uint8_t>(257 - k));
      aus.push_back(v);
      rest -= k;
    }
    i = offen = j;
  }
  woertlich(d + offen, n - offen, aus);
  aus.push_back(128);  // end of data
}

}  // namespace paginor
