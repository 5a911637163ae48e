/*
 * Answers the questions about the operating system that start-up asks before Qt runs, with the
 * preprocessor picking one implementation per platform. Windows has a branch of its own; the POSIX
 * branch shares the environment and home lookups and splits again only for macOS. Nothing is
 * cached between calls, and an executable or home folder that can't be found comes back as an
 * empty path.
 */
#include "platform.h"

#include <cstdlib>
#include <string>
#include <system_error>

#if defined(_WIN32)
// ---- Windows ------------------------------------------------------------------------------
#include <windows.h>
#include <shlobj.h>
#elif defined(__APPLE__)
// ---- macOS --------------------------------------------------------------------------------
#include <mach-o/dyld.h>
#include <pwd.h>
#include <unistd.h>
#include <vector>
#else
// ---- Linux and other POSIX systems --------------------------------------------------------
#include <pwd.h>
#include <unistd.h>
#endif

namespace paginor {

namespace fs = std::filesystem;

#if defined(_WIN32)

fs::path own_executable() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};
    // A path that doesn't fit is cut and the buffer's full size returned, so only n < size proves
    // it complete; otherwise the buffer doubles, 260 to 520 and so on.
    if (n < buf.size()) {
      buf.resize(n);
      return fs::path(buf);
    }
    buf.resize(buf.size() * 2);
  }
}

std::optional<fs::path> environment_path(const char* name) {
  // Widens char by char, which is right only for ASCII names such as APPDATA.
  const std::wstring wname(name, name + std::char_traits<char>::length(name));
  const wchar_t* v = _wgetenv(wname.c_str());
  if (!v) return std::nullopt;
  return fs::path(std::wstring(v));
}

fs::path home_folder() {
  if (auto p = environment_path("USERPROFILE"); p && !p->empty()) return *p;
  PWSTR s = nullptr;
  fs::path home;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Profile, 0, nullptr, &s))) home = fs::path(s);
  // Freed on failure too; a null pointer is ignored here.
  CoTaskMemFree(s);
  return home;
}

bool display_plausible() { return true; }

fs::path nowhere_folder() { return fs::path(L"\\\\.\\NUL\\paginor"); }

#else  // POSIX

fs::path nowhere_folder() { return fs::path("/dev/null/paginor"); }

#if defined(__APPLE__)
fs::path own_executable() {
  uint32_t n = 0;
  // With size 0 this call only stores the needed length in n.
  _NSGetExecutablePath(nullptr, &n);
  std::vector<char> buf(n + 1, '\0');
  if (_NSGetExecutablePath(buf.data(), &n) != 0) return {};
  std::error_code ec;
  const fs::path p = fs::canonical(fs::path(buf.data()), ec);
  return ec ? fs::absolute(fs::path(buf.data())) : p;
}
bool display_plausible() { return true; }
#else
fs::path own_executable() {
  std::error_code ec;
  const fs::path p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : p;
}
bool display_plausible() {
  for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    // A variable set to an empty string counts as unset.
    const char* s = std::getenv(v);
    if (s && *s) return true;
  }
  return false;
}
#endif

std::optional<fs::path> environment_path(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return fs::path(v);
}

fs::path home_folder() {
  if (auto p = environment_path("HOME"); p && !p->empty()) return *p;
  // Reached when HOME is unset or empty.
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return fs::path(pw->pw_dir);
  return {};
}

#endif

}  // namespace paginor
