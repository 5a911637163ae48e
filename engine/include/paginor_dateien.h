// Paths and the causes of file failures as the engine handles them, for a front end that works
// with files itself and reports in the engine's words (the window's per-user folders).
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <system_error>

namespace paginor {

// UTF-8 text <-> std::filesystem::path, portably: on Windows a narrow path would be read in the
// ANSI code page and break umlauts, so paths are always built from char8_t.
inline std::filesystem::path pfad(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

inline std::string text(const std::filesystem::path& p) {
  const std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

// The cause of a failed file operation for errno value `e`, in German ASCII, as the engine's
// messages ("<datei>: <Ursache>") give it.
std::string ursache(int e);

// The same for a std::error_code (std::filesystem), never its English message().
std::string ursache(const std::error_code& ec);

// Up to `n` bytes from the start of the file `datei` (UTF-8 path), for a front end that looks at
// a file before the engine replaces it. Throws Fehler "<datei>: <cause>" in the engine's words
// when it can't be opened or read (a file another program holds open is "belegt").
std::string dateianfang(const std::string& datei, std::size_t n);

}  // namespace paginor
