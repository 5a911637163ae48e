// _laden: one image file in, one loaded image (bild.h) out.
#pragma once

#include <string>

#include "formats/bild.h"

namespace paginor {

// Loads one image file. The format is found from the content, never from the name. Orientation
// is read but never applied to pixels; a damaged EXIF block leaves kopf.orientierung at 1,
// silently.
// Throws Fehler naming `f` when the file can't be read, isn't a recognised image, is damaged or
// truncated in a way the reader notices, or is larger than max_pixel.
Bild _laden(const std::string& f);

}  // namespace paginor
