#include "auftrag/ziel.h"

#include <filesystem>
#include <system_error>

#include "system/dateifehler.h"
#include "paginor_dateien.h"
#include "system/platform.h"

namespace paginor {

void ziel_pruefen(const std::vector<std::string>& files, const std::string& out) {
  namespace fs = std::filesystem;
  const fs::path ziel = pfad(out);
  if (geraetename(text(ziel.filename())))
    fehler(out,
           "ist der Name eines Geraets (wie NUL oder CON), keine Datei; bitte einen anderen "
           "Namen waehlen");
  std::error_code ec;
  if (!fs::exists(ziel, ec)) return;
  for (const std::string& f : files) {
    // Same device and inode (on Windows: volume and file index), which also covers hard links,
    // symlinks and letter case.
    if (!fs::equivalent(ziel, pfad(f), ec) || ec) continue;
    const std::string was = f == out ? "ist eines der Bilder der Liste"
                                     : "ist dieselbe Datei wie das Bild " + f + " der Liste";
    fehler(out, was + "; das PDF wuerde es ersetzen, bitte einen anderen Namen waehlen");
  }
}

}  // namespace paginor
