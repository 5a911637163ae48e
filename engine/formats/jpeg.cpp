#include <span>

#include "datei.h"
#include "formats/formate.h"

namespace paginor {

bool ist_jpeg(std::span<const uint8_t>) { return false; }

Bild jpeg_laden(const std::string& datei, std::vector<uint8_t>) {
  fehler(datei, "jpeg wird noch nicht gelesen");
}

}  // namespace paginor
