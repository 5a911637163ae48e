// A prepared page: the loaded image with its pixel data encoded for the PDF, its page size and
// the matrix that turns it upright. Preparing is all the work; writing a Seite is copying bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "formats/bild.h"
#include "system/quelle.h"

namespace paginor {

// A stream that pages of one document may share, such as a colour space's lookup table: made
// ready with the page, so that the writer only copies it. `eintraege` are the stream
// dictionary's entries besides /Length, `daten` the bytes as they go into the file. The writer
// writes each distinct one once per document and refers every page that carries it to that one.
struct GeteilterStrom {
  std::string eintraege;
  std::vector<uint8_t> daten;
};

struct Seite {
  uint32_t breite = 0;  // raster in pixels, as stored
  uint32_t hoehe = 0;
  double breite_pt = 0;  // MediaBox of the upright page, in points
  double hoehe_pt = 0;
  double matrix[6] = {1, 0, 0, 1, 0, 0};  // "cm" operands mapping the unit square onto the page
  double ausschnitt[4] = {0, 0, 0, 0};    // x y w h the picture is cut at, when w > 0
  std::string filter;     // a filter's name ("DCTDecode", "FlateDecode") or an array of them
  std::string parameter;  // the /DecodeParms dictionary, or empty
  GeteilterStrom icc;     // the ICC profile's stream for ICCBased /N 3 (Flate-compressed), or empty
                          // daten for DeviceRGB
  uint32_t tabelle_eintraege = 0;  // Indexed over DeviceRGB: the lookup table's size (never
                                   // with icc); 0 for DeviceRGB / the ICC profile
  GeteilterStrom tabelle;          // the lookup table's stream when tabelle_eintraege > 0
  bool grau = false;               // DeviceGray (never with a table or icc) ...
  bool grau_umgekehrt = false;     // ... with /Decode [1 0]: sample 0 shows white
  int bpc = 8;                     // /BitsPerComponent of the stream's samples
  std::vector<uint8_t> strom;      // the image XObject's stream data
  Ausschnitt strom_aus_datei;      // or, when set, these bytes of the input file (strom is empty)
};

// Encodes `bild` for the page (pass-through kinds are moved, not copied) and works out page size
// and orientation matrix. Throws Fehler naming `datei` if an encoder fails. An RGB buffer that
// is done with goes back to the job's `puffer` for the next page.
Seite seite_vorbereiten(const std::string& datei, Bild&& bild, Seitenpuffer& puffer);

// For formats whose resolution describes the page, not the pixels' shape: both axes get the
// horizontal resolution (the vertical one where only it is plausible).
void quadratisch_machen(double& dpi_x, double& dpi_y);

// Page size in points of the upright page for a stored raster of breite x hoehe at the stated
// resolution (0 = unknown, then 72 dpi), kept within the 3..14400 points that readers accept.
void seitengroesse(uint32_t breite, uint32_t hoehe, double dpi_x, double dpi_y, int orientierung,
                   double& breite_pt, double& hoehe_pt);

// The "cm" matrix that draws the stored raster upright on a page of w x h points.
void orientierungsmatrix(int orientierung, double w, double h, double m[6]);

}  // namespace paginor
