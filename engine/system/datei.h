// Messages that name the file and the cause in plain words (inputs are read through quelle.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "paginor_dateien.h"  // ursache

namespace paginor {

// "<datei>: <was>" as a Fehler.
[[noreturn]] void fehler(const std::string& datei, const std::string& was);

}  // namespace paginor
