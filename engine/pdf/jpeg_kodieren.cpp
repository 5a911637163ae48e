#include "pdf/jpeg_kodieren.h"

#include <csetjmp>
#include <cstdio>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

#include <cstdlib>
#include <cstring>

#include "datei.h"
#include "meldungen.h"
#include "libjpeg.h"

namespace paginor {

namespace {

// The most memory the Huffman optimisation may take for its coefficient buffer.
constexpr uint64_t max_optimierpuffer = 64u << 20;

}  // namespace

std::vector<uint8_t> jpeg_kodieren(const std::string& datei, std::vector<uint8_t>&& pixel,
                                   uint32_t breite, uint32_t hoehe, int qualitaet,
                                   bool farbe_halbiert) {
  const uint8_t* rgb = pixel.data();
  jpeg_compress_struct c;
  Fehlerziel z;
  c.err = fehlerziel_setzen(&z);
  JpegZiel ziel;
  std::memset(&ziel, 0, sizeof ziel);
  ziel.kapazitaet = std::size_t{breite} * hoehe / 2 + 4096;

  // Nothing with a destructor may live between setjmp and the last libjpeg call.
  if (setjmp(z.sprung)) {
    jpeg_destroy_compress(&c);
    std::free(ziel.puffer);
    fehler(datei, "JPEG-Kodierung fehlgeschlagen (" + jpeg_ursache(z.pub.msg_code) + ")");
  }
  jpeg_create_compress(&c);
  jpeg_ziel_setzen(&c, &ziel);
  c.image_width = breite;
  c.image_height = hoehe;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, qualitaet, TRUE);
  // Huffman tables made for the picture save a few per cent, but libjpeg then holds every
  // coefficient of it (2 bytes a sample: twice the RGB at 4:4:4) between its two passes. Only
  // where that buffer is small; larger pictures take the standard tables and stream row by row.
  const uint64_t samples = uint64_t{breite} * hoehe * (farbe_halbiert ? 3 : 6) / 2;
  c.optimize_coding = samples * 2 <= max_optimierpuffer ? TRUE : FALSE;
  c.dct_method = JDCT_ISLOW;
  // 4:4:4 unless the source's colour was halved already; then libjpeg's default 4:2:0 (Y at
  // 2x2, Cb and Cr at 1x1) keeps what it had.
  if (!farbe_halbiert) {
    for (int i = 0; i < c.num_components; ++i) {
      c.comp_info[i].h_samp_factor = 1;
      c.comp_info[i].v_samp_factor = 1;
    }
  }
  c.write_JFIF_header = FALSE;
  jpeg_start_compress(&c, TRUE);
  const std::size_t zeile = std::size_t{breite} * 3;
  while (c.next_scanline < c.image_height) {
    JSAMPROW r = const_cast<JSAMPROW>(rgb + c.next_scanline * zeile);
    jpeg_write_scanlines(&c, &r, 1);
  }
  // libjpeg holds what it still needs of the rows; the picture goes before the stream is copied.
  std::vector<uint8_t>().swap(pixel);
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);

  std::vector<uint8_t> ergebnis(ziel.puffer, ziel.puffer + ziel.groesse);
  std::free(ziel.puffer);
  return ergebnis;
}

}  // namespace paginor
