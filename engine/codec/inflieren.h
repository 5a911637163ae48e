// A zlib stream (RFC 1950) inflated a piece at a time into the caller's buffer, its Adler-32
// checked at the end. The build's fastest inflate that works in pieces: ISA-L where the build has
// it (on 300-dpi scans about 1.5 times as fast as libdeflate's, which needs room for the whole
// output), else zlib.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace paginor {

class Inflierer {
 public:
  enum class Stand {
    weiter,  // more output may come: more input, or more room, is needed
    ende,    // the stream ended, its checksum right
    fehler,  // the stream is damaged (or its checksum wrong)
  };

  // mit_zlib takes zlib even where ISA-L is built in (tests compare the two).
  explicit Inflierer(bool mit_zlib = false);
  ~Inflierer();
  Inflierer(const Inflierer&) = delete;
  Inflierer& operator=(const Inflierer&) = delete;

  // Inflates from `ein` into `aus`, both moved past what was used: returns when the input is
  // used up, the room is full, the stream has ended or is found damaged. After ende or fehler
  // every further call returns the same. Throws std::bad_alloc only.
  Stand inflieren(std::span<const uint8_t>& ein, std::span<uint8_t>& aus);

  struct Zustand;

 private:
  std::unique_ptr<Zustand> z_;
};

// Whether a zlib stream of `ein` bytes that inflates to `aus` bytes is inflated faster whole by
// libdeflate (which needs room for all of the output) than in pieces: streams that compress well
// (rendered documents, screenshots: long matches) are, noisy ones (scans, photos) go faster
// through ISA-L. Where the build has no ISA-L, always (zlib is slower on every kind).
bool ganz_schneller(std::size_t ein, std::size_t aus);

// Inflates the zlib stream `strom` into exactly [ziel, ziel + n) with libdeflate: false unless it
// fills them exactly and its Adler-32 holds (bytes after the stream are not looked at).
bool ganz_inflieren(std::span<const uint8_t> strom, uint8_t* ziel, std::size_t n);

// Whether the zlib stream `strom` inflates to exactly `zeilen` rows of `zeile` bytes (the first
// byte of each a PNG filter type, ISO/IEC 15948 9.2, 0 to 4) and then ends, checksum right.
// Whole where that is faster (ganz_schneller) and the rows take at most 64 MiB, else in pieces.
bool zeilen_pruefen(std::span<const uint8_t> strom, std::size_t zeile, std::size_t zeilen);

// zeilen_pruefen's two ways, each with the same answer: whole, the rows are held once; in
// pieces (through an Inflierer, `mit_zlib` as there) they pass through a small buffer.
bool zeilen_pruefen_ganz(std::span<const uint8_t> strom, std::size_t zeile, std::size_t zeilen);
bool zeilen_pruefen_stueckweise(std::span<const uint8_t> strom, std::size_t zeile,
                                std::size_t zeilen, bool mit_zlib = false);

}  // namespace paginor
