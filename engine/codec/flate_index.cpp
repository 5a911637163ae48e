#include "codec/flate_index.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>

#include "codec/lauflaenge.h"

namespace paginor {

namespace {

// Index data is a third of the RGB size or less, so a stronger level than for RGB costs little.
// Grey pages rendered from documents (text on white) come out smaller without filters, and in a
// fraction of the time; noisy grey scans need the filters. A sample of the rows decides (probe).
// The figures are in bench/notes.md.
constexpr int stufe = 6;

// The sample: this many bands of rows spread over the page, together about a 32nd of it.
constexpr std::size_t baender = 4;

struct Kompressor {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

uint64_t gewicht(const uint8_t* z, std::size_t n) {
  uint64_t s = 0;
  for (std::size_t i = 0; i < n; ++i) s += z[i] < 128 ? z[i] : 256 - z[i];
  return s;
}

int paeth(int a, int b, int c) {
  const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
  return (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
}

std::vector<uint8_t> zlib(const uint8_t* d, std::size_t n, int stufe) {
  std::unique_ptr<libdeflate_compressor, Kompressor> c(libdeflate_alloc_compressor(stufe));
  if (!c) throw std::bad_alloc();
  std::vector<uint8_t> z(libdeflate_zlib_compress_bound(c.get(), n));
  z.resize(libdeflate_zlib_compress(c.get(), d, n, z.data(), z.size()));
  z.shrink_to_fit();
  return z;
}

void filtern_zeilen(const uint8_t* zeilen, std::size_t n, uint32_t von, uint32_t bis,
                    std::vector<uint8_t>& gefiltert) {
  std::vector<uint8_t> kand(4 * n);
  const std::vector<uint8_t> null(n, 0);
  for (uint32_t y = von; y < bis; ++y) {
    const uint8_t* z = zeilen + y * n;
    const uint8_t* o = y ? z - n : null.data();
    for (std::size_t i = 0; i < n; ++i) {
      const int a = i ? z[i - 1] : 0, b = o[i], c = i ? o[i - 1] : 0;
      kand[i] = static_cast<uint8_t>(z[i] - a);
      kand[n + i] = static_cast<uint8_t>(z[i] - b);
      kand[2 * n + i] = static_cast<uint8_t>(z[i] - ((a + b) >> 1));
      kand[3 * n + i] = static_cast<uint8_t>(z[i] - paeth(a, b, c));
    }
    int best = 0;
    uint64_t w_best = gewicht(z, n);
    for (int f = 1; f < 5; ++f) {
      const uint64_t w = gewicht(kand.data() + (f - 1) * n, n);
      if (w < w_best) {
        w_best = w;
        best = f;
      }
    }
    const uint8_t* wahl = best == 0 ? z : kand.data() + (best - 1) * n;
    gefiltert.push_back(static_cast<uint8_t>(best));
    gefiltert.insert(gefiltert.end(), wahl, wahl + n);
  }
}

// Which way a sample of the rows compresses best, all at level 6: filters (tried only with
// `stufen`) must save 3 % over the best other way, run-length data must be smaller than the
// plain rows.
IndexArt probe(const uint8_t* zeilen, std::size_t zeilenbytes, uint32_t hoehe, bool stufen) {
  const uint32_t band = std::max<uint32_t>(1, hoehe / (32 * baender));
  std::vector<uint8_t> roh, gefiltert, lauf;
  for (std::size_t b = 0; b < baender; ++b) {
    const auto y = static_cast<uint32_t>((hoehe - band) * b / (baender - 1));
    roh.insert(roh.end(), zeilen + y * zeilenbytes, zeilen + (y + band) * zeilenbytes);
    if (stufen) filtern_zeilen(zeilen, zeilenbytes, y, y + band, gefiltert);
  }
  lauflaenge(roh.data(), roh.size(), lauf);
  const std::size_t n_zeilen = zlib(roh.data(), roh.size(), stufe).size();
  const std::size_t n_lauf = zlib(lauf.data(), lauf.size(), stufe).size();
  const std::size_t n_best = std::min(n_zeilen, n_lauf);
  // Filters cost a filter pass and a predictor in every reader.
  if (stufen && zlib(gefiltert.data(), gefiltert.size(), stufe).size() * 100 < n_best * 97)
    return IndexArt::gefiltert;
  return n_lauf < n_zeilen ? IndexArt::lauflaenge : IndexArt::zeilen;
}

}  // namespace

IndexStrom flate_index(const uint8_t* zeilen, std::size_t zeilenbytes, uint32_t hoehe,
                       bool stufen) {
  const std::size_t n = zeilenbytes * hoehe;
  std::vector<uint8_t> lauf;
  lauf.reserve(n / 8 + 2);
  lauflaenge(zeilen, n, lauf);
  // Pages of runs (documents: text on white) as run-length data: where the runs shrink the rows
  // eightfold or more, at level 1, whose weaker matches cost less than the runs save; where only
  // fourfold (1-bit text pages, whose runs are of bytes of eight pixels), at level 6.
  if (lauf.size() <= n / 8) return {IndexArt::lauflaenge, zlib(lauf.data(), lauf.size(), 1)};
  if (lauf.size() <= n / 4) return {IndexArt::lauflaenge, zlib(lauf.data(), lauf.size(), stufe)};
  const IndexArt art = probe(zeilen, zeilenbytes, hoehe, stufen);
  if (art == IndexArt::lauflaenge) return {art, zlib(lauf.data(), lauf.size(), stufe)};
  lauf = {};
  if (art == IndexArt::zeilen) return {art, zlib(zeilen, n, stufe)};
  std::vector<uint8_t> gefiltert;
  gefiltert.reserve((zeilenbytes + 1) * hoehe);
  filtern_zeilen(zeilen, zeilenbytes, 0, hoehe, gefiltert);
  return {art, zlib(gefiltert.data(), gefiltert.size(), stufe)};
}

}  // namespace paginor
