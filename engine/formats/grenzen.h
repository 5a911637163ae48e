// Limits every reader enforces before it allocates pixel memory.
#pragma once

#include <cstdint>
#include <string>

namespace paginor {

// Largest image accepted, in pixels: 250 megapixels, 750 MB as 8-bit RGB. The fuzz build sets a
// lower one, so that the fuzzers spend their time in the readers, not decoding large pictures.
#ifndef PAGINOR_MAX_PIXEL
#define PAGINOR_MAX_PIXEL 250'000'000
#endif
inline constexpr uint64_t max_pixel = PAGINOR_MAX_PIXEL;

// Most pages taken from one file (a multi-page TIFF, an animation): a scanner's or fax's documents
// have tens or hundreds; a file claiming more is damage or an attack on the job's time.
inline constexpr uint32_t max_seiten_je_datei = 10'000;

// Throws Fehler naming `datei` when width or height is 0 or width*height exceeds max_pixel.
// Call it with the header's dimensions, before any decode.
void pruefe_groesse(const std::string& datei, uint64_t breite, uint64_t hoehe);

}  // namespace paginor
