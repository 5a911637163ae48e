/*
 * Encodes and decodes JPEGs in memory through libjpeg, running the caller's callback at the point
 * where settings can still change. Both directions share one error path: libjpeg's error exit
 * jumps back to the setjmp of the running function, which releases libjpeg's state and throws a
 * C++ exception instead.
 */
#include "libjpeg_roh.h"

#include <cstdlib>
#include <stdexcept>

namespace test {

// The cast works because pub is the first member of JpegFehler and so has the same address; it
// must stay first.
void jpeg_sprung(j_common_ptr c) { std::longjmp(reinterpret_cast<JpegFehler*>(c->err)->sprung, 1); }

std::vector<uint8_t> jpeg_roh(int breite, int hoehe, int komponenten, J_COLOR_SPACE ein,
                              const std::vector<uint8_t>& pixel,
                              const std::function<void(jpeg_compress_struct&)>& anpassen) {
  jpeg_compress_struct c;
  JpegFehler f;
  c.err = jpeg_std_error(&f.pub);
  f.pub.error_exit = jpeg_sprung;
  unsigned char* puffer = nullptr;
  unsigned long groesse = 0;
  if (setjmp(f.sprung)) {
    jpeg_destroy_compress(&c);
    std::free(puffer);
    throw std::runtime_error("jpeg_roh fehlgeschlagen");
  }
  jpeg_create_compress(&c);
  // With puffer null, libjpeg allocates the output with malloc, so it has to be released with
  // free.
  jpeg_mem_dest(&c, &puffer, &groesse);
  c.image_width = static_cast<JDIMENSION>(breite);
  c.image_height = static_cast<JDIMENSION>(hoehe);
  c.input_components = komponenten;
  c.in_color_space = ein;
  jpeg_set_defaults(&c);
  // Runs after jpeg_set_defaults, which would otherwise overwrite what the callback sets.
  anpassen(c);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    JSAMPROW z = const_cast<JSAMPROW>(&pixel[std::size_t(c.next_scanline) * breite * komponenten]);
    jpeg_write_scanlines(&c, &z, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::vector<uint8_t> v(puffer, puffer + groesse);
  std::free(puffer);
  return v;
}

JpegPixel jpeg_dekodieren(const std::vector<uint8_t>& jpeg,
                          const std::function<void(jpeg_decompress_struct&)>& einstellen) {
  jpeg_decompress_struct d;
  JpegFehler f;
  d.err = jpeg_std_error(&f.pub);
  f.pub.error_exit = jpeg_sprung;
  if (setjmp(f.sprung)) {
    jpeg_destroy_decompress(&d);
    throw std::runtime_error("jpeg_dekodieren fehlgeschlagen");
  }
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
  jpeg_read_header(&d, TRUE);
  einstellen(d);
  jpeg_start_decompress(&d);
  // The output sizes are final only after jpeg_start_decompress, since the callback may have asked
  // for scaling.
  JpegPixel p{
      int(d.output_width), int(d.output_height), d.output_components, d.saw_Adobe_marker != 0, {}};
  const std::size_t zeile = std::size_t(d.output_width) * d.output_components;
  p.daten.resize(zeile * d.output_height);
  while (d.output_scanline < d.output_height) {
    JSAMPROW z = &p.daten[d.output_scanline * zeile];
    jpeg_read_scanlines(&d, &z, 1);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return p;
}

}  // namespace test
