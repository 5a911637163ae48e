// paginor-cli: the engine for scripts and benchmarks.
//   paginor-cli OUT.pdf IMAGE...              one collected PDF
//   paginor-cli --per-image DEST IMAGE...     one PDF per image in DEST
// Prints each written path; failures go to stderr with exit status 1, bad usage exits 2.
#include <cstdio>
#include <string>
#include <vector>

#include "paginor_engine.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

int cli(std::vector<std::string> args) {
  bool single = true;
  if (!args.empty() && args[0] == "--per-image") {
    single = false;
    args.erase(args.begin());
  }
  if (args.size() < 2 || args[0].empty() || args[0][0] == '-') {
    std::fputs(
        "Aufruf: paginor-cli AUSGABE.pdf BILD...\n"
        "        paginor-cli --per-image ZIELORDNER BILD...\n"
        "Schreibt ein Sammel-PDF mit einer Seite je Bild, oder mit --per-image je Bild ein PDF.\n",
        stderr);
    return 2;
  }
  const std::vector<std::string> files(args.begin() + 1, args.end());
  try {
    for (const std::string& p : paginor::to_pdf(files, args[0], single)) std::puts(p.c_str());
  } catch (const paginor::Fehler& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}

}  // namespace

#ifdef _WIN32
// On Windows argv is in the ANSI code page, which loses every character it cannot show; the
// engine takes UTF-8 paths, so the arguments are read as UTF-16 (wmain, linked with -municode)
// and converted. The paths it prints are UTF-8 as well, and so is the console.
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
    std::string a(n > 0 ? static_cast<std::size_t>(n) : 1, '\0');
    if (n > 0) WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, a.data(), n, nullptr, nullptr);
    a.pop_back();
    args.push_back(std::move(a));
  }
  SetConsoleOutputCP(CP_UTF8);
  return cli(std::move(args));
}
#else
int main(int argc, char** argv) { return cli(std::vector<std::string>(argv + 1, argv + argc)); }
#endif
