// Writes a phone-like HEIC for the benchmark: a photo-sized picture (default 4032 x 3024) with
// fine grain, as a grid of 512 x 512 HEVC tiles (the last row and column cut, as iPhones store
// them), an EXIF block (72 dpi, orientation 6) and an nclx Display P3 colour box.
//   build/bin/paginor_heif_foto OUT.heic [BREITE HOEHE]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "bilder.h"
#include "heif_bauen.h"

int main(int argc, char** argv) {
  if (argc != 2 && argc != 4) {
    std::fprintf(stderr, "Aufruf: paginor_heif_foto AUS.heic [BREITE HOEHE]\n");
    return 2;
  }
  const int w = argc == 4 ? std::atoi(argv[2]) : 4032, h = argc == 4 ? std::atoi(argv[3]) : 3024;
  test::Raster r = test::muster(w, h);
  uint32_t z = 5;
  for (uint8_t& v : r.rgb) {
    z = z * 1103515245u + 12345u;
    v = uint8_t(std::clamp(int(v) + int((z >> 16) % 9) - 4, 0, 255));
  }
  const std::vector<uint8_t> d = test::heif_gitter(r, 512, 60, test::exif_bauen(6, false, 72), 12);
  if (d.empty()) {
    std::fprintf(stderr, "paginor_heif_foto: libheif kann hier kein HEVC kodieren\n");
    return 1;
  }
  std::ofstream(argv[1], std::ios::binary)
      .write(reinterpret_cast<const char*>(d.data()), std::streamsize(d.size()));
  return 0;
}
