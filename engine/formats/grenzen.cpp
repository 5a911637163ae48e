/*
 * Checks a picture's claimed width and height before pixel memory is allocated, and fails with
 * both numbers in the message.
 */
#include "formats/grenzen.h"

#include "system/dateifehler.h"

namespace paginor {

void pruefe_groesse(const std::string& datei, uint64_t breite, uint64_t hoehe) {
  if (breite == 0 || hoehe == 0)
    fehler(datei, "ungueltige Bildgroesse " + std::to_string(breite) + " x " +
                      std::to_string(hoehe) + " Pixel");
  // Each side is tested alone first so the product can't wrap: at the default limit it is at most
  // 250'000'000 squared, 6.25e16, which fits 64 bits.
  if (breite > max_pixel || hoehe > max_pixel || breite * hoehe > max_pixel)
    fehler(datei, "Bild zu gross (" + std::to_string(breite) + " x " + std::to_string(hoehe) +
                      " Pixel; hoechstens " + std::to_string(max_pixel / 1'000'000) +
                      " Megapixel)");
}

}  // namespace paginor
