// The two things we take from an EXIF block: orientation and resolution.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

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

// The EXIF block in ImageMagick's "raw profile" text, as it keeps EXIF in PNG text chunks
// ("Raw profile type exif" / "APP1"): "\n<type>\n<length>\n" and then `length` bytes as hex
// digits in lines. Empty when the text is not of that form or holds fewer digits than stated.
std::vector<uint8_t> exif_aus_rohprofil(std::string_view text);

}  // namespace paginor
