// The messages of failed file operations: "<datei>: <cause>", the cause in plain words
// (ursache, declared in paginor_dateien.h for the window too, is defined in dateifehler.cpp).
// The causes a codec library reports are worded in codec/meldungen.h.
#pragma once

#include <string>

#include "paginor_dateien.h"  // ursache

namespace paginor {

// "<datei>: <was>" as a Fehler.
[[noreturn]] void fehler(const std::string& datei, const std::string& was);

}  // namespace paginor
