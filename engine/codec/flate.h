// Lossless page data: PNG row filters (ISO/IEC 15948 (PNG), 9), then zlib (libdeflate), for
// FlateDecode with /Predictor 15.
#pragma once

#include <cstddef>
#include <cstdint>
#include <variant>
#include <vector>

namespace paginor {

// How rows are deflated: at a libdeflate level, or by one of our own coders.
struct FlateStufe {  // libdeflate (deflate.h) at this level, 1 to 12
  int stufe;
  bool operator==(const FlateStufe&) const = default;
};
struct NurLiterale {  // every byte a literal, no match search (flate_huffman.h)
  bool operator==(const NurLiterale&) const = default;
};
struct EigeneTreffer {  // our own match coder for rows of long repeats (flate_lz77.h)
  bool operator==(const EigeneTreffer&) const = default;
};
using FlateWahl = std::variant<FlateStufe, NurLiterale, EigeneTreffer>;

// `rgb` holds breite*hoehe*3 bytes of 8-bit RGB, top row first. A trial on a sample of the rows
// decides whether they are filtered in place (zeilen_filtern) or keep filter type None on every
// row, and how they are compressed. Returns the zlib stream for /Predictor 15 /Colors 3
// /BitsPerComponent 8 /Columns breite. Small pages (up to a MiB of RGB) are compressed whole
// both ways at a deep level too, and the smallest stream is taken. `rgb` keeps its memory (it
// holds rows then), so that the caller can hand it on to the next page.
std::vector<uint8_t> flate_zeilen(std::vector<uint8_t>& rgb, uint32_t breite, uint32_t hoehe);

// The rows of `rgb` (as for flate_zeilen) made in place into what flate_zeilen compresses, hoehe
// rows of 1 + 3*breite bytes, filtered or all of filter type None as its trial decides; returns
// how to compress them (flate_komprimieren).
FlateWahl rgb_zeilen_vorbereiten(std::vector<uint8_t>& rgb, uint32_t breite, uint32_t hoehe);

// Filters the rows of `rgb` (as for flate_zeilen) in place, each with the PNG filter type whose
// bytes sum smallest: the vector grows by one byte a row, to hoehe rows of 1 + 3*breite bytes.
void zeilen_filtern(std::vector<uint8_t>& rgb, uint32_t breite, uint32_t hoehe);

// Compresses `hoehe` rows that are already PNG-filtered, each `zeile` bytes with its filter
// type byte first, as flate_stufe chooses, and releases `zeilen` as soon as they are
// compressed. Returns the zlib stream.
std::vector<uint8_t> flate_gefiltert(std::vector<uint8_t>&& zeilen, std::size_t zeile,
                                     std::size_t hoehe);

// How to compress these rows, from a trial on a sample of them: literals only where matches are
// rare (photos, noise), a deeper libdeflate level only where it saves much, our own match coder
// in its place on rows of long repeats where it stays near it; small pages get level 5 without
// a trial. The thresholds are in flate.cpp. Deterministic for the same rows.
FlateWahl flate_stufe(const uint8_t* zeilen, std::size_t zeile, std::size_t hoehe);

// The zlib stream of `n` bytes, compressed as flate_stufe (or rgb_zeilen_vorbereiten) chose.
std::vector<uint8_t> flate_komprimieren(const uint8_t* daten, std::size_t n, const FlateWahl& wahl);

}  // namespace paginor
