// Whether an ICC profile embedded in an image can travel into the PDF with its pixels.
#pragma once

#include <cstddef>
#include <cstdint>

namespace paginor {

// True when Little CMS opens the profile `icc` of `n` bytes, its data colour space is RGB, and
// it converts to sRGB, as a PDF reader must use it (poppler, for one, builds such a transform and
// says it "can't create transform" otherwise). A profile that fails this is left out and the
// picture kept, as for a damaged PNG ancillary chunk.
bool icc_rgb_brauchbar(const uint8_t* icc, std::size_t n);

}  // namespace paginor
