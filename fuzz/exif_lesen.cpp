// Fuzz target: the EXIF parser, which must never throw and only ever give values in range.
#include <cmath>

#include "codec/exif.h"
#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* d, size_t n) {
  const paginor::ExifAngaben a = paginor::exif_lesen(std::span<const uint8_t>(d, n));
  if (a.orientierung < 1 || a.orientierung > 8) paginor::fuzz::falsch("Orientierung nicht 1..8");
  if (!std::isfinite(a.dpi_x) || !std::isfinite(a.dpi_y) || a.dpi_x < 0 || a.dpi_y < 0)
    paginor::fuzz::falsch("unsinnige Aufloesung");
  return 0;
}
