// The two things we take from an EXIF block: orientation and resolution.
#pragma once

#include <cstdint>
#include <span>

namespace paginor {

struct ExifAngaben {
  int orientierung = 1;  // 0x0112, 1..8; anything else or absent gives 1
  double dpi_x = 0;      // 0x011A/0x011B with 0x0128 (2 = inch, 3 = cm); 0 when absent
  double dpi_y = 0;
};

// Parses an EXIF block: either a JPEG APP1 payload starting with "Exif\0\0", or a bare TIFF
// structure ("II*\0" / "MM\0*") as PNG eXIf and WebP EXIF chunks hold it. Never throws: a damaged
// or unreadable block gives the defaults.
ExifAngaben exif_lesen(std::span<const uint8_t> block) noexcept;

}  // namespace paginor
