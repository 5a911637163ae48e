// The readers, one per format. Each gets the opened file (quelle.h), reads what it needs of it,
// and returns a Bild (bild.h), or throws Fehler naming the file.
//
// ist_*: sniff the first bytes; they decide the format, the file name never does.
// *_laden: a header step first, which reads the header, checks the size limits (pruefe_groesse)
// and chooses the storage kind (bild.h) before any pixel is read; then the pixel step. Readers
// keep the source's compressed data where the page can hold it (JPEG, PNG, CCITT in TIFF) and
// indices where the source has them (grey and palettes); the rest is decoded to 8-bit RGB.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "codec/auslagerung.h"
#include "codec/farbe.h"
#include "formats/bild.h"
#include "system/quelle.h"

namespace paginor {

bool ist_jpeg(std::span<const uint8_t> kopf);
bool ist_png(std::span<const uint8_t> kopf);
bool ist_bmp(std::span<const uint8_t> kopf);
bool ist_tiff(std::span<const uint8_t> kopf);
bool ist_webp(std::span<const uint8_t> kopf);
bool ist_heif(std::span<const uint8_t> kopf);  // HEIC and AVIF

// The scan check of passed-through JPEGs run ahead of loading, on threads beside the job's
// (auftrag/vorpruefen.h). jpeg_laden asks it, once the file has passed every check before the
// scan check, for that check's outcome for the file open as `quelle`: the cause, or empty; or
// nullopt when it has none for this file in its present state, and jpeg_laden runs the check.
class JpegVorpruefung {
 public:
  virtual std::optional<std::string> entropie_befund(const Quelle& quelle) = 0;

 protected:
  ~JpegVorpruefung() = default;
};

// What jpeg_laden's scan check says of the file open as `quelle`, run alone and ahead of its
// load: the cause, or empty; nullopt when the file is no JPEG that jpeg_laden would pass
// through. Throws Fehler where jpeg_laden would fail before the scan check.
std::optional<std::string> jpeg_entropie_vorab(Quelle& quelle);

// What the readers take of the job: the readers that convert colour through an embedded profile
// (CMYK JPEG and TIFF) the job's conversions (farbe.h), so that a job builds each transform once;
// the readers that decode into RGB the job's Seitenpuffer for that buffer; the JPEG reader the
// job's bounds for its scratch file (auslagerung.h).
// `vorpruefung`: the job's scan checks run ahead of loading, or nullptr.
class JpegVorpruefung;
Bild jpeg_laden(Quelle& quelle, Farbwandler& farben, const Auslagerung& auslagerung,
                JpegVorpruefung* vorpruefung = nullptr);
Bild png_laden(Quelle& quelle, Seitenpuffer& puffer);
Bild bmp_laden(Quelle& quelle, Seitenpuffer& puffer);
Bild tiff_laden(Quelle& quelle, Farbwandler& farben, Seitenpuffer& puffer);
// How many frames a WebP holds (1 unless animated); reads only the chunks' headers.
uint32_t webp_bilder(Quelle& quelle);
// An animated WebP's first frame as it is shown (the canvas, composited as the animation
// draws it, alpha left out), with the frames after it as weitere_seiten; stored without loss.
Bild webp_animation_laden(Quelle& quelle, Seitenpuffer& puffer);
Bild webp_laden(Quelle& quelle, Seitenpuffer& puffer);
Bild heif_laden(Quelle& quelle, Seitenpuffer& puffer);

}  // namespace paginor
