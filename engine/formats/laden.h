// _laden: one image file in, one loaded image (bild.h) out.
#pragma once

#include <string>

#include "codec/auslagerung.h"
#include "codec/farbe.h"
#include "formats/bild.h"

namespace paginor {

class JpegVorpruefung;

// Loads one image file. The format is found from the content, never from the name. Orientation
// is read but never applied to pixels; a damaged EXIF block leaves kopf.orientierung at 1,
// silently.
// Throws Fehler naming `f` when the file can't be read, isn't a recognised image, is damaged or
// truncated in a way the reader notices, or is larger than max_pixel.
// `farben`: the colour conversions of the job the file belongs to (farbe.h), `puffer` the job's
// RGB buffer (seitenpuffer.h), `auslagerung` the job's bounds for a scratch file (auslagerung.h).
// With `alle_bilder`, every frame of an animated WebP (the first frame's Bild::weitere_seiten
// holds the rest); without, the first frame alone, as its reader keeps it. `vorpruefung`: the
// job's scan checks of JPEGs run ahead (formats.h), or nullptr.
Bild _laden(const std::string& f, Farbwandler& farben, Seitenpuffer& puffer,
            const Auslagerung& auslagerung, bool alle_bilder = false,
            JpegVorpruefung* vorpruefung = nullptr);

}  // namespace paginor
