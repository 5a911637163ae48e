// _laden: read the file, sniff the format, hand the bytes to that format's reader.
#include <span>

#include "bild.h"
#include "datei.h"
#include "formats/formats.h"

namespace paginor {

Bild _laden(const std::string& f) {
  std::vector<uint8_t> bytes = datei_lesen(f);
  const std::span<const uint8_t> kopf(bytes.data(), bytes.size() < 64 ? bytes.size() : 64);
  if (ist_jpeg(kopf)) return jpeg_laden(f, std::move(bytes));
  if (ist_png(kopf)) return png_laden(f, std::move(bytes));
  if (ist_tiff(kopf)) return tiff_laden(f, std::move(bytes));
  if (ist_webp(kopf)) return webp_laden(f, std::move(bytes));
  if (ist_bmp(kopf)) return bmp_laden(f, std::move(bytes));
  if (bytes.empty()) fehler(f, "die Datei ist leer, kein Bild");
  fehler(f, "kein erkanntes Bildformat (erwartet JPEG, PNG, BMP, TIFF oder WebP)");
}

}  // namespace paginor
