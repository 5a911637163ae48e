// The engine's steps for one picture on its own, for the tests and fuzz targets that look at one
// reader or one page at a time. Each call is a job of its own, as to_pdf makes one: its own
// colour conversions (farbe.h), its own RGB buffer (seitenpuffer.h), the product's bounds for
// the scratch file (auslagerung.h). The engine's own entry points take these from the job.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "codec/auslagerung.h"
#include "codec/farbe.h"
#include "codec/vektor.h"
#include "formats/bild.h"
#include "formats/formats.h"
#include "formats/laden.h"
#include "formats/seitenpuffer.h"
#include "pdf/seite.h"
#include "system/quelle.h"

namespace paginor {

// Every set of vector ways this processor can run (codec/vektor.h): the plain twins, on x86-64
// the SSE2 variants alone (what a processor without SSSE3, AVX and AVX2 gets), and
// vektorwege(). Defined in codec/vektor.cpp, which knows how the engine was built; no product
// code asks for it.
std::vector<const Vektorwege*> vektorwege_alle();

}  // namespace paginor

namespace test {

inline paginor::Bild jpeg_laden(paginor::Quelle& quelle) {
  paginor::Farbwandler farben;
  return paginor::jpeg_laden(quelle, farben, paginor::Auslagerung{});
}

inline paginor::Bild png_laden(paginor::Quelle& quelle) {
  paginor::Seitenpuffer puffer;
  return paginor::png_laden(quelle, puffer);
}

inline paginor::Bild bmp_laden(paginor::Quelle& quelle) {
  paginor::Seitenpuffer puffer;
  return paginor::bmp_laden(quelle, puffer);
}

inline paginor::Bild tiff_laden(paginor::Quelle& quelle) {
  paginor::Farbwandler farben;
  paginor::Seitenpuffer puffer;
  return paginor::tiff_laden(quelle, farben, puffer);
}

inline paginor::Bild webp_laden(paginor::Quelle& quelle) {
  paginor::Seitenpuffer puffer;
  return paginor::webp_laden(quelle, puffer);
}

inline paginor::Bild heif_laden(paginor::Quelle& quelle) {
  paginor::Seitenpuffer puffer;
  return paginor::heif_laden(quelle, puffer);
}

// _laden: the file `f`, its format sniffed.
inline paginor::Bild laden(const std::string& f) {
  paginor::Farbwandler farben;
  paginor::Seitenpuffer puffer;
  return paginor::_laden(f, farben, puffer, paginor::Auslagerung{});
}

// seite_vorbereiten; an RGB buffer the page is done with is released.
inline paginor::Seite seite_vorbereiten(const std::string& datei, paginor::Bild&& bild) {
  paginor::Seitenpuffer puffer;
  return paginor::seite_vorbereiten(datei, std::move(bild), puffer);
}

}  // namespace test
