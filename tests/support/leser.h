// Every real PDF reader the tests ask, side by side: poppler (pdftoppm), mupdf (mutool draw),
// Ghostscript (gs) and pdf.js (pdfjs-dist under node). A storage kind is right only when all of
// them show the loaded image's pixels.
#pragma once

#include <string>
#include <vector>

#include "werkzeug.h"

namespace test {

// Renders page `seite` to exactly breite x hoehe pixels with Ghostscript.
Raster ghostscript_rendern_auf(const std::string& pdf, int seite, int breite, int hoehe,
                               std::string* meldungen = nullptr);

// The first image drawn on page `seite` as pdf.js decodes it: the stored raster, before the
// page's matrix turns or scales it. pdf.js is installed on first use into the build folder
// (npm ci of tests/pdfjs, the version pinned there); when that is impossible (no npm, no
// registry) the raster is empty and `grund` says why.
// With `meldungen`, the warnings pdf.js gave while it decoded land there.
Raster pdfjs_bild(const std::string& pdf, int seite, std::string* grund,
                  std::string* meldungen = nullptr);

struct Ansicht {
  std::string leser;  // "poppler", "mupdf", "ghostscript", "pdf.js"
  Raster bild;
  std::string fehlt;      // why this reader could not be asked (bild then empty); else empty
  std::string meldungen;  // what the reader printed: its errors and warnings; empty when none
};

// What each reader shows of page `seite` of a page whose stored raster is breite x hoehe and
// upright (orientation 1): the three renderers draw the page at that size, pdf.js gives the
// decoded image.
std::vector<Ansicht> alle_leser(const std::string& pdf, int seite, int breite, int hoehe);

}  // namespace test
