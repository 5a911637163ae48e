// Fuzz target: the JPEG reader, then the page made from what it returns. A JPEG the reader
// accepts is one every PDF reader shows alike: the page's JPEG stream (the file's own bytes, or
// the reader's transcode) must decode in libjpeg-turbo without a warning.
#include <csetjmp>
#include <cstdio>
// jpeglib.h needs size_t and FILE declared first.
#include <jerror.h>
#include <jpeglib.h>

#include "formats/formats.h"
#include "fuzz.h"

namespace {

using namespace paginor;

struct Ziel {
  jpeg_error_mgr pub;
  std::jmp_buf sprung;
  int warnungen;
};

void bei_fehler(j_common_ptr c) { std::longjmp(reinterpret_cast<Ziel*>(c->err)->sprung, 1); }

// Two warnings say nothing about the pixels, and every reader goes on alike: bytes left over
// between segments or after a scan's last block (JWRN_EXTRANEOUS_DATA), which the engine allows,
// and a JFIF version other than 1.x (JWRN_JFIF_MAJOR).
void bei_meldung(j_common_ptr c, int stufe) {
  const int code = c->err->msg_code;
  if (stufe < 0 && code != JWRN_EXTRANEOUS_DATA && code != JWRN_JFIF_MAJOR)
    ++reinterpret_cast<Ziel*>(c->err)->warnungen;
}

// Decodes `j` to its last row; false on a failure or any warning. Plain C data only between
// setjmp and the last libjpeg call.
bool ohne_warnung(const std::vector<uint8_t>& j, std::vector<uint8_t>& zeile) {
  jpeg_decompress_struct d;
  Ziel z;
  d.err = jpeg_std_error(&z.pub);
  z.pub.error_exit = bei_fehler;
  z.pub.emit_message = bei_meldung;
  z.warnungen = 0;
  jpeg_create_decompress(&d);
  if (setjmp(z.sprung)) {
    jpeg_destroy_decompress(&d);
    return false;
  }
  jpeg_mem_src(&d, j.data(), static_cast<unsigned long>(j.size()));
  jpeg_read_header(&d, TRUE);
  d.dct_method = JDCT_IFAST;
  jpeg_start_decompress(&d);
  zeile.resize(std::size_t{d.output_width} * d.output_components);
  while (d.output_scanline < d.output_height) {
    JSAMPROW z0 = zeile.data();
    jpeg_read_scanlines(&d, &z0, 1);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return z.warnungen == 0;
}

void jpeg_pruefen(const Bild& b) {
  const auto* j = std::get_if<JpegDaten>(&b.ablage);
  if (j == nullptr) fuzz::falsch("JPEG nicht als JPEG abgelegt");
  if (uint64_t(b.kopf.breite) * b.kopf.hoehe > fuzz::max_seitenpixel) return;
  std::vector<uint8_t> bytes;
  if (const auto* v = std::get_if<std::vector<uint8_t>>(&j->bytes)) {
    bytes = *v;
  } else {
    const Ausschnitt& a = std::get<Ausschnitt>(j->bytes);
    bytes.resize(a.laenge());
    a.lesen(0, bytes.data(), bytes.size());
  }
  std::vector<uint8_t> zeile;
  if (!ohne_warnung(bytes, zeile))
    fuzz::falsch("angenommenes JPEG, das libjpeg-turbo nicht ohne Warnung dekodiert");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* d, size_t n) {
  const std::span<const uint8_t> kopf(d, n < 64 ? n : 64);
  if (!paginor::ist_jpeg(kopf)) return 0;
  try {
    paginor::Quelle quelle("fuzz", std::vector<uint8_t>(d, d + n));
    paginor::Bild b = test::jpeg_laden(quelle);
    paginor::fuzz::pruefen(b);
    jpeg_pruefen(b);
    paginor::fuzz::seite_bauen(std::move(b));
  } catch (const paginor::Fehler&) {
  } catch (const std::bad_alloc&) {
  }
  return 0;
}
