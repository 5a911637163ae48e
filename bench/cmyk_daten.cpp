// Inputs for measuring CMYK pages (bench/notes.md): CMYK JPEGs carrying a press-sized CMYK
// profile (a 17-point perceptual and a 9-point colorimetric table, about 540 KB, the size of
// the common press profiles), as thumbnails and as a photo. Built only on request:
//   cmake --build --preset release --target paginor_cmyk_daten
//   build-release/bin/paginor_cmyk_daten ORDNER
// writes ORDNER/profil.icc, ORDNER/klein_N.jpg (140 x 140, N = 1..20) and ORDNER/foto.jpg
// (3000 x 2000).
#include <lcms2.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "farbabstand.h"
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

namespace {

void jpeg(const std::string& pfad, int w, int h, const std::vector<uint8_t>& icc, unsigned saat) {
  FILE* f = std::fopen(pfad.c_str(), "wb");
  if (f == nullptr) std::exit(1);
  jpeg_compress_struct c;
  jpeg_error_mgr e;
  c.err = jpeg_std_error(&e);
  jpeg_create_compress(&c);
  jpeg_stdio_dest(&c, f);
  c.image_width = w;
  c.image_height = h;
  c.input_components = 4;
  c.in_color_space = JCS_CMYK;
  jpeg_set_defaults(&c);
  jpeg_set_colorspace(&c, JCS_YCCK);
  jpeg_set_quality(&c, 90, TRUE);
  c.write_Adobe_marker = TRUE;
  jpeg_start_compress(&c, TRUE);
  jpeg_write_icc_profile(&c, icc.data(), static_cast<unsigned>(icc.size()));
  std::mt19937 z(saat);
  std::vector<uint8_t> zeile(std::size_t(w) * 4);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &zeile[std::size_t(x) * 4];
      // Smooth photo-like ramps with a little grain, inverted as Adobe stores CMYK.
      p[0] = uint8_t(255 - (x * 200 / w + z() % 8));
      p[1] = uint8_t(255 - (y * 200 / h + z() % 8));
      p[2] = uint8_t(255 - ((x + y) * 120 / (w + h) + z() % 8));
      p[3] = uint8_t(255 - ((x * y) % 97 + z() % 8));
    }
    JSAMPROW r = zeile.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::fclose(f);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s ORDNER\n", argv[0]);
    return 2;
  }
  const std::string o = argv[1];
  const std::vector<uint8_t> icc = test::cmyk_profil(2.1, true, 17);
  FILE* f = std::fopen((o + "/profil.icc").c_str(), "wb");
  if (f == nullptr) return 1;
  std::fwrite(icc.data(), 1, icc.size(), f);
  std::fclose(f);
  for (int i = 1; i <= 20; ++i) jpeg(o + "/klein_" + std::to_string(i) + ".jpg", 140, 140, icc, i);
  jpeg(o + "/foto.jpg", 3000, 2000, icc, 99);
  return 0;
}
