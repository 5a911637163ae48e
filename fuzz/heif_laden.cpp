// Fuzz target: the HEIF reader (HEIC and AVIF), then the page made from what it returns.
#include "formats/formats.h"
#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* d, size_t n) {
  paginor::fuzz::lesen(paginor::ist_heif, test::heif_laden, d, n);
  return 0;
}
