#include <span>

#include "datei.h"
#include "formats/formate.h"

namespace paginor {

bool ist_tiff(std::span<const uint8_t>) { return false; }

Bild tiff_laden(const std::string& datei, std::vector<uint8_t>) {
  fehler(datei, "tiff wird noch nicht gelesen");
}

}  // namespace paginor
