// _laden: open the file, sniff the format from its first bytes, hand it to that format's reader.
#include "formats/laden.h"

#include "system/dateifehler.h"
#include "formats/formats.h"
#include "system/quelle.h"

namespace paginor {

Bild _laden(const std::string& f, Farbwandler& farben, Seitenpuffer& puffer,
            const Auslagerung& auslagerung, bool alle_bilder, JpegVorpruefung* vorpruefung) {
  Quelle quelle(f);
  const std::span<const uint8_t> kopf = quelle.kopf();
  // Must come before the plain WebP branch below, which would match the same header and load the
  // first frame alone. The frame count is asked last, so webp_bilder sees only WebP files; a count
  // of 1 falls through to that branch.
  if (alle_bilder && ist_webp(kopf) && webp_bilder(quelle) > 1)
    return webp_animation_laden(quelle, puffer);
  if (ist_jpeg(kopf)) return jpeg_laden(quelle, farben, auslagerung, vorpruefung);
  if (ist_png(kopf)) return png_laden(quelle, puffer);
  if (ist_tiff(kopf)) return tiff_laden(quelle, farben, puffer);
  if (ist_webp(kopf)) {
    Bild b = webp_laden(quelle, puffer);
    b.bilder_in_datei = webp_bilder(quelle);
    return b;
  }
  if (ist_heif(kopf)) return heif_laden(quelle, puffer);
  if (ist_bmp(kopf)) return bmp_laden(quelle, puffer);
  // Reached once no signature has matched, so an empty file gets its own message. fehler throws,
  // so the function needs no return after it.
  if (quelle.groesse() == 0) fehler(f, "die Datei ist leer, kein Bild");
  fehler(f, "kein erkanntes Bildformat (erwartet JPEG, PNG, BMP, TIFF, WebP, HEIC oder AVIF)");
}

}  // namespace paginor
