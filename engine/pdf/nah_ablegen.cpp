#include "pdf/nah_ablegen.h"

#include <algorithm>

#include "codec/flate.h"
#include "codec/jpeg_kodieren.h"
#include "codec/stichprobe.h"

namespace paginor {

namespace {

// About what the exact pixels take under Flate, from a sample: 8 bands of a 64th of the rows
// each (all rows of a small picture), compressed at level 1 without row filters, scaled to the
// whole. Row filters and higher levels make a photo's rows smaller, up to about half of this.
uint64_t flate_schaetzen(const std::vector<uint8_t>& rgb, uint32_t breite, uint32_t hoehe) {
  const std::size_t zeile = std::size_t{breite} * 3;
  const uint32_t band = std::max<uint32_t>(1, hoehe / 64);
  if (uint64_t{band} * 8 >= hoehe)
    return flate_komprimieren(rgb.data(), rgb.size(), FlateStufe{1}).size();
  uint64_t summe = 0;
  baender_abgehen(hoehe, 8, band, [&](std::size_t von, std::size_t bis) {
    summe +=
        flate_komprimieren(rgb.data() + von * zeile, (bis - von) * zeile, FlateStufe{1}).size();
  });
  return summe * hoehe / (uint64_t{band} * 8);
}

}  // namespace

Ablage nah_ablegen(const std::string& datei, std::vector<uint8_t>&& rgb, uint32_t breite,
                   uint32_t hoehe, const Wiederkodierung& start, Seitenpuffer& puffer) {
  NaheJpeg jpeg = jpeg_nah_kodieren(datei, rgb, breite, hoehe, start.qualitaet,
                                    start.farbe_halbiert, nah_ziel_db);
  const bool erreicht = jpeg.psnr_db >= nah_ziel_db;
  const uint64_t pixel = uint64_t{breite} * hoehe;
  if (erreicht && ((pixel > (uint64_t{1} << 20) && jpeg.daten.size() < pixel) ||
                   (start.flate_nach_probe &&
                    uint64_t{jpeg.daten.size()} * 2 < flate_schaetzen(rgb, breite, hoehe)))) {
    puffer.zurueckgeben(std::move(rgb));
    return JpegDaten{std::move(jpeg.daten), false};
  }
  // The rows are filtered in the buffer itself, which then goes on to the next page.
  std::vector<uint8_t> flate = flate_zeilen(rgb, breite, hoehe);
  puffer.zurueckgeben(std::move(rgb));
  if (!erreicht || flate.size() <= jpeg.daten.size()) return PngIdat{std::move(flate)};
  return JpegDaten{std::move(jpeg.daten), false};
}

void nah_ablegen(const std::string& datei, Bild& bild, Seitenpuffer& puffer) {
  auto* rgb = std::get_if<Rgb>(&bild.ablage);
  if (rgb == nullptr || !rgb->als_jpeg || !rgb->als_jpeg->nah) return;
  const Wiederkodierung start = *rgb->als_jpeg;
  bild.ablage =
      nah_ablegen(datei, std::move(rgb->daten), bild.kopf.breite, bild.kopf.hoehe, start, puffer);
}

}  // namespace paginor
