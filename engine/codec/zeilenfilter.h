// PNG row filters (ISO/IEC 15948 (PNG), 9.2) chosen row by row, for any pixel width: the
// predictor of FlateDecode's /Predictor 15 (PDF 32000-1, 7.4.4.4).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace paginor {

class Zeilenfilter {
 public:
  // Rows of `zeilenbytes` bytes, `bpp` bytes a pixel (1 for samples below 8 bits, as PNG counts
  // them). Throws std::bad_alloc.
  Zeilenfilter(std::size_t zeilenbytes, std::size_t bpp);

  struct Wahl {
    uint8_t typ;           // the PNG filter type, 0 (None) to 4 (Paeth)
    const uint8_t* zeile;  // the filtered bytes: the row itself for None, else kept here
  };

  // Filters the row `z` with the filter type whose bytes, read as signed values, sum smallest
  // (the heuristic of ISO/IEC 15948 (PNG), 12.8; ties go to the lower type). `oben` is the row
  // above, nullptr for the first. The bytes stay valid until the next call; `z` and `oben` are
  // only read.
  Wahl filtern(const uint8_t* z, const uint8_t* oben);

 private:
  std::size_t n_, bpp_;
  std::vector<uint8_t> kandidaten_, null_;
};

}  // namespace paginor
