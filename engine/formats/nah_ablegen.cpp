/*
 * Encodes the pixels as JPEG first, tries Flate unless that JPEG already settles the matter, and
 * gives the pixel buffer back on either path.
 */
#include "formats/nah_ablegen.h"

#include "codec/flate.h"
#include "codec/jpeg_kodieren.h"

namespace paginor {

Ablage nah_ablegen(const std::string& datei, std::vector<uint8_t>&& rgb, uint32_t breite,
                   uint32_t hoehe, Wiederkodierung start, Seitenpuffer& puffer) {
  NaheJpeg jpeg = jpeg_nah_kodieren(datei, rgb, breite, hoehe, start.qualitaet,
                                    start.farbe_halbiert, nah_ziel_db);
  const bool erreicht = jpeg.psnr_db >= nah_ziel_db;
  const uint64_t pixel = uint64_t{breite} * hoehe;
  // A 2000 x 1000 page has 2000000 pixels: a JPEG of 1500000 bytes returns here, one of 2000000
  // goes on to Flate.
  if (erreicht && pixel > (uint64_t{1} << 20) && jpeg.daten.size() < pixel) {
    puffer.zurueckgeben(std::move(rgb));
    return JpegDaten{std::move(jpeg.daten), false};
  }
  // The rows are filtered in the buffer itself, which then goes on to the next page.
  std::vector<uint8_t> flate = flate_zeilen(rgb, breite, hoehe);
  puffer.zurueckgeben(std::move(rgb));
  // On a tie Flate wins, as its pixels are exact.
  if (!erreicht || flate.size() <= jpeg.daten.size()) return PngIdat{std::move(flate)};
  return JpegDaten{std::move(jpeg.daten), false};
}

}  // namespace paginor
