// Lossless page data: PNG row filters (ISO/IEC 15948 (PNG), 9), then zlib (libdeflate), for
// FlateDecode with /Predictor 15.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace paginor {

// `rgb` holds breite*hoehe*3 bytes of 8-bit RGB, top row first. A trial on a sample of the rows
// decides whether they are filtered in place (zeilen_filtern) or keep filter type None on every
// row, and how they are compressed; `rgb` is released once they are. Returns the zlib stream for
// /Predictor 15 /Colors 3 /BitsPerComponent 8 /Columns breite.
std::vector<uint8_t> flate_zeilen(std::vector<uint8_t>&& rgb, uint32_t breite, uint32_t hoehe);

// The rows of `rgb` (as for flate_zeilen) made in place into what flate_zeilen compresses, hoehe
// rows of 1 + 3*breite bytes, filtered or all of filter type None as its trial decides; returns
// the level to compress them at (flate_komprimieren).
int rgb_zeilen_vorbereiten(std::vector<uint8_t>& rgb, uint32_t breite, uint32_t hoehe);

// Filters the rows of `rgb` (as for flate_zeilen) in place, each with the PNG filter type whose
// bytes sum smallest: the vector grows by one byte a row, to hoehe rows of 1 + 3*breite bytes.
void zeilen_filtern(std::vector<uint8_t>& rgb, uint32_t breite, uint32_t hoehe);

// Compresses `hoehe` rows that are already PNG-filtered, each `zeile` bytes with its filter
// type byte first, at the level flate_stufe chooses, and releases `zeilen` as soon as they are
// compressed. Returns the zlib stream.
std::vector<uint8_t> flate_gefiltert(std::vector<uint8_t>&& zeilen, std::size_t zeile,
                                     std::size_t hoehe);

// How flate_stufe may choose to code every byte as a literal (flate_huffman.h) instead of a
// libdeflate level.
inline constexpr int flate_nur_literale = 0;

// How the trials may choose our own match coder (flate_lz77.h) instead of a libdeflate level.
inline constexpr int flate_eigene_treffer = -1;

// How to compress these rows: flate_nur_literale where a sample of them shows literals alone
// within 2 % of libdeflate level 1 (photos, noise), else level 5 where it saves at least 10 %
// against level 1 (level 7 where level 5 saves a fifth and stays more than 3 % above level 7),
// else level 1, or level 5 where level 1 makes less than a tenth of the sample, and there our
// own match coder where it stays within 3 % of level 5 (small pages: level 5). Deterministic for
// the same rows.
int flate_stufe(const uint8_t* zeilen, std::size_t zeile, std::size_t hoehe);

// The zlib stream of `n` bytes, compressed as flate_stufe (or rgb_zeilen_vorbereiten) said.
std::vector<uint8_t> flate_komprimieren(const uint8_t* daten, std::size_t n, int stufe);

}  // namespace paginor
