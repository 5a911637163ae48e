// paginor-cli's entry point on Windows. There argv is in the ANSI code page, which loses every
// character it cannot show; the engine takes UTF-8 paths, so the arguments are read as UTF-16
// (wmain, linked with -municode) and converted. The paths printed are UTF-8 as well, and so is
// the console.
#include <windows.h>

#include <string>
#include <utility>
#include <vector>

#include "cli.h"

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
  return paginor::cli(std::move(args));
}
