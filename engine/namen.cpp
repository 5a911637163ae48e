/*
 * Derives PDF output names: one function strips the extension, the other numbers a name until
 * neither the disk nor the caller's set holds it.
 */
#include "namen.h"

#include <filesystem>
#include <system_error>

#include "paginor_dateien.h"

namespace paginor {

std::string _stamm(const std::string& name) {
  const std::size_t punkt = name.rfind('.');
  if (punkt == std::string::npos) return name;
  // Leading dots start no extension: ".profile" stays whole, while "scan.tar.gz" becomes
  // "scan.tar".
  if (name.find_first_not_of('.') >= punkt) return name;
  return name.substr(0, punkt);
}

namespace {

std::string verbinden(const std::string& outdir, const std::string& datei) {
  if (outdir.empty()) return datei;
  return text(pfad(outdir) / pfad(datei));
}

bool vorhanden(const std::string& p) {
  std::error_code ec;
  // Does not follow links, so a dangling symlink also counts as taken.
  const auto st = std::filesystem::symlink_status(pfad(p), ec);
  return !ec && st.type() != std::filesystem::file_type::not_found;
}

}  // namespace

std::string _freier_name(const std::string& outdir, const std::string& base,
                         std::set<std::string>& belegt) {
  std::string kandidat = verbinden(outdir, base + ".pdf");
  for (unsigned long long k = 2; belegt.count(kandidat) || vorhanden(kandidat); ++k)
    kandidat = verbinden(outdir, base + "_" + std::to_string(k) + ".pdf");
  // Reserves the name before its file exists; the next request for "a" gets "a_2.pdf".
  belegt.insert(kandidat);
  return kandidat;
}

}  // namespace paginor
