// CCITT T.6 (Group 4) data of a bilevel raster, for CCITTFaxDecode with /K -1: libtiff's fax
// coder writing a one-strip TIFF into memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace paginor {

// Codes `hoehe` rows of `breite` 1-bit pixels, each row `zeilenbytes` bytes with its first
// pixel in the high bit. As in a TIFF, 0 bits are the code's white runs: a reader decodes the
// bits as they were with /BlackIs1 true (PDF 32000-1, 7.4.6, Table 11). The data ends with
// the end-of-facsimile-block code. Every failure throws Fehler naming `datei`.
std::vector<uint8_t> g4_kodieren(const std::string& datei, const uint8_t* zeilen,
                                 std::size_t zeilenbytes, uint32_t breite, uint32_t hoehe);

}  // namespace paginor
