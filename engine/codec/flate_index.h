// Lossless page data for indexed rasters: zlib (libdeflate) over packed rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace paginor {

// How the rows go into the zlib stream:
// - zeilen: the plain rows; FlateDecode, no /DecodeParms.
// - gefiltert: every row with the PNG filter (ISO/IEC 15948, 9.2) whose output weighs least, at
//   one byte per pixel; FlateDecode with /Predictor 15 /Colors 1 /BitsPerComponent 8. Filters
//   pay off for noisy 8-bit grey levels (scans of photos); for palette indices and samples below
//   8 bits PNG advises none (ISO/IEC 15948, 12.8).
// - lauflaenge: the rows as run-length data (lauflaenge.h), then deflated; /Filter
//   [/FlateDecode /RunLengthDecode]. Pages of documents are mostly runs of white: the runs shrink
//   the data some fifteenfold before Deflate sees it, whose window then spans many more rows,
//   so the stream comes out smaller and several times faster than the plain rows'.
enum class IndexArt { zeilen, gefiltert, lauflaenge };

struct IndexStrom {
  IndexArt art;
  std::vector<uint8_t> daten;  // the zlib stream
};

// Compresses `hoehe` rows of `zeilenbytes` bytes each, the way that suits them: run-length data
// where the runs shrink the rows much (document pages), at level 1 where very much (a few
// percent more bytes than level 6 in a fraction of its time, still far fewer than the plain rows
// give); otherwise the way a sample of the rows compresses best at level 6, where filters (tried
// only with `stufen`, for 8-bit grey levels) must save clearly over the other ways and run-length
// data must beat the plain rows. The thresholds are in flate_index.cpp. Deterministic for the
// same rows.
IndexStrom flate_index(const uint8_t* zeilen, std::size_t zeilenbytes, uint32_t hoehe, bool stufen);

}  // namespace paginor
