// The few inner loops that have vector variants (SSE2, SSSE3, AVX, AVX2 on x86-64), each beside its
// plain twin, which gives the same bytes. vektorwege() is the one place that chooses between
// them; a build with PAGINOR_VEKTOR off has the plain twins only. Nothing else in the engine
// uses intrinsics.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace paginor {

struct Vektorwege {
  // The four PNG filter candidates of a row (ISO/IEC 15948 (PNG), 9.2) and the five weights:
  // `z` is the row of `n` bytes, `o` the row above (zeros for the first), `bpp` the bytes of a
  // pixel (at least 1), `k` takes four rows of `n` bytes for Sub, Up, Average and Paeth. w[0] is
  // the weight of `z` itself (None), w[1..4] those of the candidates: the sum of the bytes read
  // as signed values (ISO/IEC 15948 (PNG), 12.8).
  void (*filter_kandidaten)(const uint8_t* z, const uint8_t* o, std::size_t n, std::size_t bpp,
                            uint8_t* k, uint64_t w[5]);

  // Replaces the `n` bytes at `z` by their running sum (modulo 256), in place: the horizontal
  // predictor of one sample a pixel undone (TIFF 6.0, section 14).
  void (*laufsumme)(uint8_t* z, std::size_t n);

  // The first i from `i` on, below n - 2, where three equal bytes start; n - 2 if none (n if
  // n < 2).
  std::size_t (*lauf_suchen)(const uint8_t* d, std::size_t i, std::size_t n);

  // The end of the run of d[i] that starts at i (i < n).
  std::size_t (*lauf_ende)(const uint8_t* d, std::size_t i, std::size_t n);

  // `breite` pixels of 4 bytes at `von` to their first 3 bytes at `nach`; `nach` may equal `von`
  // or lie before it (the row only shrinks). Writes nothing past the 3 * breite bytes.
  void (*rgba_zu_rgb)(const uint8_t* von, uint8_t* nach, std::size_t breite);

  // After code that leaves the upper halves of the AVX registers in use (ISA-L's inflate):
  // clears them, since legacy SSE code that runs after it (the alpha drop above, libc's string
  // functions on some processors) pays for every instruction until they are. Nothing to do
  // without AVX.
  void (*avx_aufraeumen)();

  // `breite` pixels of 3 bytes at `z` turned round in place, B, G, R to R, G, B (BMP's rows).
  void (*bgr_tauschen)(uint8_t* z, std::size_t breite);
};

// The fastest ways this processor has, chosen once.
const Vektorwege& vektorwege();

// The plain twins, on every processor (tests compare them with vektorwege()).
const Vektorwege& vektorwege_schlicht();

}  // namespace paginor
