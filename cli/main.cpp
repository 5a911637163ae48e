// paginor-cli: the engine for scripts and benchmarks.
//   paginor-cli OUT.pdf IMAGE...              one collected PDF
//   paginor-cli --per-image DEST IMAGE...     one PDF per image in DEST
// Prints each written path; failures go to stderr with exit status 1, bad usage exits 2.
#include <cstdio>
#include <string>
#include <vector>

#include "paginor_engine.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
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
