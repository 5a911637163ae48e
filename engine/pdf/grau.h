// Grey and bilevel pages in their smallest exact form: a table that is a grey ramp as
// DeviceGray, 1-bit rows as CCITT G4 where that is smaller than their Flate data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace paginor {

// How the indices into `palette` (2^bits RGB triples) show as DeviceGray, if they can exactly:
// a table whose entry v is the grey v * 255 / (2^bits - 1) is the colour space's own scaling
// (PDF 32000-1, 8.9.5.2), one whose entries run the other way is it with /Decode [1 0].
enum class Grau { nein, rampe, umgekehrt };
Grau grau_rampe(const std::vector<uint8_t>& palette);

// `hoehe` rows of `breite` 1-bit pixels, each row `zeilenbytes` bytes: their CCITT G4 data when
// it is smaller than `flate_bytes`, else empty. Throws Fehler naming `datei` when the coder
// fails.
std::vector<uint8_t> g4_wenn_kleiner(const std::string& datei, const uint8_t* zeilen,
                                     std::size_t zeilenbytes, uint32_t breite, uint32_t hoehe,
                                     std::size_t flate_bytes);

// The rows of a zlib stream of PNG-filtered 1-bit rows (a bilevel PNG's IDAT data), unfiltered,
// for g4_wenn_kleiner; empty when the stream does not hold exactly those rows.
std::vector<uint8_t> png_1bit_zeilen(const std::vector<uint8_t>& idat, uint32_t breite,
                                     uint32_t hoehe);

}  // namespace paginor
