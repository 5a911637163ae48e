#include "auftrag/namen.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "paginor_dateien.h"
#include "system/dateifehler.h"
#include "system/platform.h"

namespace paginor {

std::string _stamm(const std::string& name) {
  const std::size_t punkt = name.rfind('.');
  if (punkt == std::string::npos) return name;
  if (name.find_first_not_of('.') >= punkt) return name;
  return name.substr(0, punkt);
}

namespace {

// outdir joined with the file name `datei`, which must be one name in that folder and nothing
// else: no drive, no root, no folder of its own (joining "C:x.pdf" would leave outdir).
std::string verbinden(const std::string& outdir, const std::string& datei) {
  const std::filesystem::path name = pfad(datei);
  if (name.has_root_path() || name.has_parent_path() || name != name.filename())
    fehler(outdir.empty() ? datei : text(pfad(outdir) / name),
           "kann nicht geschrieben werden (kein Dateiname im Zielordner)");
  if (outdir.empty()) return datei;
  return text(pfad(outdir) / name);
}

bool vorhanden(const std::string& p) {
  std::error_code ec;
  const auto st = std::filesystem::symlink_status(pfad(p), ec);
  return !ec && st.type() != std::filesystem::file_type::not_found;
}

// The k-th file name for stem `base`: base.pdf, then base_2.pdf, base_3.pdf, ...
std::string kandidat(const std::string& base, unsigned long long k) {
  if (k == 1) return base + ".pdf";
  // Appended, not "_" + to_string(k): GCC 12 warns falsely about the overlap of that one.
  std::string nummer = "_";
  nummer += std::to_string(k);
  // Windows reads a device name in the part before the first dot ("aux.x.pdf" is AUX): the
  // number goes there, or no name of the stem would ever be free.
  const std::size_t punkt = base.find('.');
  if (punkt != std::string::npos && geraetename(base + ".pdf"))
    return base.substr(0, punkt) + nummer + base.substr(punkt) + ".pdf";
  return base + nummer + ".pdf";
}

}  // namespace

std::string _freier_name(const std::string& outdir, const std::string& base,
                         std::set<std::string>& belegt, Suchanfaenge* suchanfaenge) {
  // Every name before *start is in belegt, which only grows during a job: skipping them skips
  // only what the search would skip without asking the disk.
  unsigned long long* start = nullptr;
  unsigned long long k = 1;
  if (suchanfaenge != nullptr) {
    start = &(*suchanfaenge)[outdir + '\0' + base];
    k = *start == 0 ? 1 : *start;
  }
  bool nur_belegte = true;
  std::string datei = kandidat(base, k);
  for (;; datei = kandidat(base, ++k)) {
    if (belegt.count(datei)) {
      if (nur_belegte && start != nullptr) *start = k + 1;
    } else if (geraetename(datei)) {
      // Windows' NUL or CON: taken for good, in every folder, though no file is there.
      nur_belegte = false;
    } else if (vorhanden(verbinden(outdir, datei))) {
      nur_belegte = false;  // may be gone next time
    } else {
      break;
    }
  }
  if (nur_belegte && start != nullptr) *start = k + 1;
  std::string name = verbinden(outdir, datei);
  belegt.insert(std::move(datei));
  return name;
}

}  // namespace paginor
