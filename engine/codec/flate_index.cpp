#include "codec/flate_index.h"

#include <algorithm>

#include "codec/deflate.h"
#include "codec/lauflaenge.h"
#include "codec/stichprobe.h"
#include "codec/zeilenfilter.h"

namespace paginor {

namespace {

// Index data is a third of the RGB size or less, so a stronger level than for RGB costs little.
// Grey pages rendered from documents (text on white) come out smaller without filters, and in a
// fraction of the time; noisy grey scans need the filters. A sample of the rows decides (probe).
// The figures are in bench/notes.md.
constexpr int stufe = 6;

// The sample: this many bands of rows spread over the page, together about a 32nd of it.
constexpr std::size_t baender = 4;

// The thresholds, as the measurements in bench/notes.md ("Inflate and Deflate choices") chose
// them. Run-length data at level 1 where the runs shrink the rows to at most this part of them
// (documents: text on white), ...
constexpr std::size_t lauf_schnell_teil = 8;
// ... at level 6 where to at most this part (1-bit text pages, whose runs are of bytes of eight
// pixels), without a trial.
constexpr std::size_t lauf_teil = 4;
// Filters only where the sample comes to less than this percentage of the best other way.
constexpr std::size_t filter_unter = 97;

// Rows [von, bis), each with its filter type byte first, appended to `gefiltert`; one byte a
// pixel.
void filtern_zeilen(const uint8_t* zeilen, std::size_t n, uint32_t von, uint32_t bis,
                    std::vector<uint8_t>& gefiltert) {
  Zeilenfilter filter(n, 1);
  for (uint32_t y = von; y < bis; ++y) {
    const uint8_t* z = zeilen + y * n;
    const Zeilenfilter::Wahl w = filter.filtern(z, y ? z - n : nullptr);
    gefiltert.push_back(w.typ);
    gefiltert.insert(gefiltert.end(), w.zeile, w.zeile + n);
  }
}

// Which way a sample of the rows compresses best, all at level 6: filters (tried only with
// `stufen`) must save 3 % over the best other way, run-length data must be smaller than the
// plain rows.
IndexArt probe(const uint8_t* zeilen, std::size_t zeilenbytes, uint32_t hoehe, bool stufen) {
  const uint32_t band = std::max<uint32_t>(1, hoehe / (32 * baender));
  std::vector<uint8_t> roh, gefiltert, lauf;
  baender_abgehen(hoehe, baender, band, [&](std::size_t von, std::size_t bis) {
    roh.insert(roh.end(), zeilen + von * zeilenbytes, zeilen + bis * zeilenbytes);
    if (stufen)
      filtern_zeilen(zeilen, zeilenbytes, static_cast<uint32_t>(von), static_cast<uint32_t>(bis),
                     gefiltert);
  });
  lauflaenge(roh.data(), roh.size(), lauf);
  const std::size_t n_zeilen = zlib_packen(roh.data(), roh.size(), stufe).size();
  const std::size_t n_lauf = zlib_packen(lauf.data(), lauf.size(), stufe).size();
  const std::size_t n_best = std::min(n_zeilen, n_lauf);
  // Filters cost a filter pass and a predictor in every reader.
  if (stufen &&
      zlib_packen(gefiltert.data(), gefiltert.size(), stufe).size() * 100 < n_best * filter_unter)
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
  // Pages of runs as run-length data: where the runs shrink the rows much, at level 1, whose
  // weaker matches cost less than the runs save; where less, at level 6.
  if (lauf.size() <= n / lauf_schnell_teil)
    return {IndexArt::lauflaenge, zlib_packen(lauf.data(), lauf.size(), 1)};
  if (lauf.size() <= n / lauf_teil)
    return {IndexArt::lauflaenge, zlib_packen(lauf.data(), lauf.size(), stufe)};
  const IndexArt art = probe(zeilen, zeilenbytes, hoehe, stufen);
  if (art == IndexArt::lauflaenge) return {art, zlib_packen(lauf.data(), lauf.size(), stufe)};
  lauf = {};
  if (art == IndexArt::zeilen) return {art, zlib_packen(zeilen, n, stufe)};
  std::vector<uint8_t> gefiltert;
  gefiltert.reserve((zeilenbytes + 1) * hoehe);
  filtern_zeilen(zeilen, zeilenbytes, 0, hoehe, gefiltert);
  return {art, zlib_packen(gefiltert.data(), gefiltert.size(), stufe)};
}

}  // namespace paginor
