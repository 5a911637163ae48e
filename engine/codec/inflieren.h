// Inflating zlib streams (RFC 1950), their Adler-32 checked at the end: whole with libdeflate,
// which needs room for all of the output, or a piece at a time into the caller's buffer with the
// build's fastest inflate that works in pieces (ISA-L where the build has it, else zlib).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace paginor {

// An inflater that works in pieces.
class Inflierer {
 public:
  enum class Stand {
    weiter,  // more output may come: more input, or more room, is needed
    ende,    // the stream ended, its checksum right
    fehler,  // the stream is damaged (or its checksum wrong)
  };

  virtual ~Inflierer() = default;

  // Inflates from `ein` into `aus`, both moved past what was used: returns when the input is
  // used up, the room is full, the stream has ended or is found damaged. After ende or fehler
  // every further call returns the same. Throws std::bad_alloc only.
  virtual Stand inflieren(std::span<const uint8_t>& ein, std::span<uint8_t>& aus) = 0;
};

// The build's fastest inflater in pieces: ISA-L's where the build has it, else zlib's.
// Throws std::bad_alloc.
std::unique_ptr<Inflierer> stueckweise_inflierer();

// zlib's inflater, in every build: the one of builds without ISA-L. Throws std::bad_alloc.
std::unique_ptr<Inflierer> zlib_inflierer();

// Whether a zlib stream of `ein` bytes that inflates to `aus` bytes is inflated faster whole by
// libdeflate than in pieces: streams that compress well (rendered documents, screenshots: long
// matches) are, and so are those that hardly compress; noisy ones (scans, photos) go faster
// through ISA-L. Where the build has no ISA-L, always (zlib is slower on every kind).
bool ganz_schneller(std::size_t ein, std::size_t aus);

// Inflates the zlib stream `strom` into exactly [ziel, ziel + n) with libdeflate: false unless it
// fills them exactly and its Adler-32 holds (bytes after the stream are not looked at).
// Throws std::bad_alloc.
bool ganz_inflieren(std::span<const uint8_t> strom, uint8_t* ziel, std::size_t n);

// The zlib stream `strom` inflated whole, up to `hoechstens` bytes; empty when it is damaged or
// larger. Throws std::bad_alloc.
std::vector<uint8_t> inflieren_bis(std::span<const uint8_t> strom, std::size_t hoechstens);

// Whether one row of inflated data is good, given its first byte (the caller knows its length).
using Zeilenpruefung = bool (*)(const uint8_t* zeile);

// Whether the zlib stream `strom` inflates to exactly `zeilen` rows of `zeile` bytes, each of
// which `pruefen` accepts, and then ends, checksum right: whole where that is faster
// (ganz_schneller) and the rows are at most 64 MiB, else in pieces through a small buffer.
bool zeilen_pruefen(std::span<const uint8_t> strom, std::size_t zeile, std::size_t zeilen,
                    Zeilenpruefung pruefen);

// The two ways zeilen_pruefen chooses between: whole, the rows held once; in pieces through
// `inflierer`, which must be new.
bool zeilen_pruefen_ganz(std::span<const uint8_t> strom, std::size_t zeile, std::size_t zeilen,
                         Zeilenpruefung pruefen);
bool zeilen_pruefen_stueckweise(std::span<const uint8_t> strom, std::size_t zeile,
                                std::size_t zeilen, Zeilenpruefung pruefen, Inflierer& inflierer);

}  // namespace paginor
