// --max-dpi: pictures finer than asked for, at their size on the page, made smaller and stored
// lossily; the rest untouched.
#pragma once

#include <optional>
#include <string>

#include "formats/bild.h"
#include "paginor_engine.h"
#include "pdf/seite.h"

namespace paginor {

// The page a picture had before it was made smaller: its size and matrix stay.
struct Seitenmass {
  double breite_pt = 0;
  double hoehe_pt = 0;
};

// Why `max_dpi` can't bound a job ("hoechste Aufloesung ..."), in German; empty when it can
// (0 is off).
std::string max_dpi_fehler(double max_dpi);

// When `bild`, placed as seite_vorbereiten and (with `einpassen`) seite_einpassen put it on the
// page of `format`, has more than `max_dpi` pixels an inch along a side: resamples it there to
// `max_dpi` (flaeche_mitteln), stores it as the smallest JPEG that keeps 38 dB PSNR against the
// resampled pixels or as those pixels under Flate where that is smaller, and returns the page
// size it had, which the prepared page must keep (seitenmass_setzen). Otherwise leaves `bild` as
// it is, bytes and all, and returns nothing. CCITT fax pages are never touched: their bilevel
// data is far smaller than any resampled picture. Throws Fehler naming `datei`.
std::optional<Seitenmass> verkleinern(const std::string& datei, Bild& bild, double max_dpi,
                                      const Seitenformat& format, bool einpassen,
                                      Seitenpuffer& puffer);

// Gives the page prepared from a resampled picture the size and matrix of the picture before.
void seitenmass_setzen(Seite& s, int orientierung, const Seitenmass& mass);

}  // namespace paginor
