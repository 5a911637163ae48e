// UTF-8 text <-> std::filesystem::path, portably: on Windows a narrow path would be read in the
// ANSI code page and break umlauts, so paths are always built from char8_t.
#pragma once

#include <filesystem>
#include <string>

namespace paginor {

inline std::filesystem::path pfad(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

inline std::string text(const std::filesystem::path& p) {
  const std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

}  // namespace paginor
