#include <span>

#include "datei.h"
#include "formats/formate.h"

namespace paginor {

bool ist_bmp(std::span<const uint8_t>) { return false; }

Bild bmp_laden(const std::string& datei, std::vector<uint8_t>) {
  fehler(datei, "bmp wird noch nicht gelesen");
}

}  // namespace paginor
