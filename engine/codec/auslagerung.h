// Auslagerung: when a picture's large working data goes to a scratch file (platform.h,
// auslagerung_anlegen), and how much memory it keeps then. A value of the job (to_pdf's
// Auftrag), which its loads hand to the decoder: the product's job takes Auslagerung{}; the
// engine's tests give lower bounds, so that small pictures take the scratch file's way.
#pragma once

#include <cstdint>

namespace paginor {

// For libjpeg's whole-image coefficient arrays (jpeg_koeffizienten.h), the one user today.
struct Auslagerung {
  // Arrays larger than this, all components together (bytes), go to a scratch file; smaller
  // ones stay wholly in memory as libjpeg keeps them itself.
  uint64_t ab = uint64_t{64} << 20;
  // Memory for the windows of all arrays of one decompressor together, so that the file is read
  // and written in pieces of some MB; each window holds at least the rows libjpeg asks for at
  // once.
  uint64_t fensterspeicher = uint64_t{16} << 20;
  // When no scratch file can be had (none can be made in the temporary folder, or it has no
  // room for them), the arrays are held in memory if they take no more than the picture's 8-bit
  // RGB size and this: the most one picture may cost beyond its RGB pixels anywhere in the
  // engine. Larger ones fail the picture.
  uint64_t spielraum = uint64_t{32} << 20;
};

}  // namespace paginor
