#include <span>

#include "datei.h"
#include "formats/formate.h"

namespace paginor {

bool ist_png(std::span<const uint8_t>) { return false; }

Bild png_laden(const std::string& datei, std::vector<uint8_t>) {
  fehler(datei, "png wird noch nicht gelesen");
}

}  // namespace paginor
