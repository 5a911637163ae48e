#include <span>

#include "datei.h"
#include "formats/formate.h"

namespace paginor {

bool ist_webp(std::span<const uint8_t>) { return false; }

Bild webp_laden(const std::string& datei, std::vector<uint8_t>) {
  fehler(datei, "webp wird noch nicht gelesen");
}

}  // namespace paginor
