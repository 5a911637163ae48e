// How many pages a file should give, told by libtiff for TIFFs (the directories of the main
// chain that are no reduced-resolution copy or mask), 1 for every other format.
#include <tiffio.h>

#include <cstring>
#include <fstream>

#include "werkzeug.h"

namespace test {

int seitenzahl(const fs::path& datei) {
  char kopf[4] = {};
  std::ifstream(datei, std::ios::binary).read(kopf, 4);
  if (std::memcmp(kopf, "II*\0", 4) != 0 && std::memcmp(kopf, "MM\0*", 4) != 0) return 1;
  TIFFSetWarningHandler(nullptr);
  TIFFSetErrorHandler(nullptr);
  TIFF* t = TIFFOpen(datei.string().c_str(), "r");
  if (t == nullptr) return 1;
  int seiten = 0;
  do {
    uint32_t art = 0;
    if (!TIFFGetField(t, TIFFTAG_SUBFILETYPE, &art) ||
        !(art & (FILETYPE_REDUCEDIMAGE | FILETYPE_MASK)))
      ++seiten;
  } while (TIFFReadDirectory(t));
  TIFFClose(t);
  return seiten > 0 ? seiten : 1;
}

}  // namespace test
