// Writes the seeds of the fuzz target heif_laden into the folder it is given (kept in
// fuzz/regressions/heif_laden/): small HEIC and AVIF files of every kind the reader handles,
// encoded here with libheif, so that the fuzzer starts from valid boxes and streams.
//   build/bin/heif_saaten fuzz/regressions/heif_laden
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "bilder.h"
#include "heif_bauen.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "Aufruf: heif_saaten ORDNER\n");
    return 2;
  }
  const std::filesystem::path ordner = argv[1];
  std::filesystem::create_directories(ordner);
  const test::Raster m = test::muster(24, 16);
  std::vector<uint8_t> alpha(24 * 16, 128);
  struct {
    const char* name;
    test::HeifArt art;
  } const saaten[] = {
      {"heic.heic", {}},
      {"avif.avif", {.avif = true}},
      {"heic-10bit.heic", {.bits = 10}},
      {"avif-12bit.avif", {.avif = true, .bits = 12}},
      {"heic-irot-imir-5.heic", {.orientierung = 5}},
      {"heic-exif-300dpi.heic", {.exif = test::exif_bauen(6, true, 300)}},
      {"heic-alpha.heic", {.alpha = alpha}},
      {"avif-alpha.avif", {.avif = true, .alpha = alpha}},
      {"heic-nclx-p3.heic", {.primaer = 12, .kennlinie = 13}},
      {"heic-nclx-pq.heic", {.primaer = 9, .kennlinie = 16, .bits = 10}},
  };
  int fehlt = 0;
  auto schreiben = [&](const char* name, const std::vector<uint8_t>& d) {
    if (d.empty()) {
      std::fprintf(stderr, "%s: libheif kann es hier nicht kodieren\n", name);
      ++fehlt;
      return;
    }
    std::ofstream(ordner / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(d.data()), std::streamsize(d.size()));
  };
  for (const auto& s : saaten) schreiben(s.name, test::heif_bauen(m, s.art));
  schreiben("heic-gitter-2x2.heic", test::heif_gitter(test::muster(40, 24), 32));
  return fehlt == 0 ? 0 : 1;
}
