// Reading whole input files, with messages that name the file and the cause in plain words.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "paginor_dateien.h"  // ursache

namespace paginor {

// Reads the whole file at `datei` (UTF-8 path). Throws Fehler "<datei>: <Ursache>" when it
// can't be opened or read (missing, no permission, a folder, ...).
std::vector<uint8_t> datei_lesen(const std::string& datei);

// "<datei>: <was>" as a Fehler.
[[noreturn]] void fehler(const std::string& datei, const std::string& was);

}  // namespace paginor
