// The two per-user folders of the tools of Morrowfen: data under APPDATA (or ~/.config), documents
// under ~/Documents, each in "Morrowfen/<tool>". A development run keeps everything beside its
// own executable and touches nothing.
#include <system_error>

#include "paginor.h"
#include "paginor_dateien.h"
#include "paginor_engine.h"
#include "platform.h"

namespace paginor {

namespace fs = std::filesystem;

namespace {

const char* const maker = "Morrowfen";

fs::path own_folder() { return own_executable().parent_path(); }

// Creates `p` with its parents; an existing folder is fine. Fills `ec` on failure, including a
// file standing where the folder should be.
void create_folder(const fs::path& p, std::error_code& ec) {
  fs::create_directories(p, ec);
  if (ec) return;
  if (!fs::is_directory(p, ec) && !ec) ec = std::make_error_code(std::errc::not_a_directory);
}

std::string cause(const std::error_code& ec) { return ursache(ec); }

}  // namespace

fs::path _mf_datadir(const std::string& tool) {
  if (!packaged_run()) return own_folder();

  fs::path base;
  if (auto appdata = environment_path("APPDATA"); appdata && !appdata->empty()) {
    base = *appdata;
  } else {
    const fs::path home = home_folder();
    if (home.empty())
      throw Fehler("Datenordner kann nicht angelegt werden (Benutzerordner unbekannt)");
    base = home / ".config";
  }
  const fs::path folder = base / maker / pfad(tool);
  std::error_code ec;
  create_folder(folder, ec);
  if (ec)
    throw Fehler(text(folder) + ": Datenordner kann nicht angelegt werden (" + cause(ec) + ")");
  return folder;
}

fs::path _mf_docdir(const std::string& tool) {
  if (!packaged_run()) return own_folder();

  const fs::path home = home_folder();
  if (!home.empty()) {
    const fs::path folder = home / "Documents" / maker / pfad(tool);
    std::error_code ec;
    create_folder(folder, ec);
    if (!ec) return folder;
  }
  return _mf_datadir(tool);
}

void settle_folders() {
  APP_DIR = _mf_datadir("Paginor");
  DOC_DIR = _mf_docdir("Paginor");
}

}  // namespace paginor
