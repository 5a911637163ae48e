// The document information of a PDF (its Info dictionary): titles and names as PDF text strings.
#pragma once

#include <string>

#include "paginor_engine.h"

namespace paginor {

// dokumentinfo_fehler is declared in paginor_engine.h.

// The Info dictionary's entries (" /Title (Urlaub) /Author <FEFF...>"), empty when every field
// is. Printable ASCII goes as a literal string, anything else as UTF-16BE with its byte order
// mark. `info` must be valid (dokumentinfo_fehler).
std::string info_eintraege(const Dokumentinfo& info);

}  // namespace paginor
