// A page of a given size: where the picture goes on it, by the page's matrix alone.
#pragma once

#include "paginor_engine.h"
#include "pdf/seite.h"

namespace paginor {

// Whether `f` asks for anything at all (a page size or a border).
bool seitenformat_gesetzt(const Seitenformat& f);

// Puts the prepared page `s` (its size the picture's own, its matrix upright) onto a page of
// format `f`: the page box becomes the asked size (or the picture's size plus the borders), the
// matrix scales and centres the upright picture in the box inside the borders, and a picture
// that reaches past that box is cut at it. `f` must be valid (seitenformat_fehler).
void seite_einpassen(Seite& s, int orientierung, const Seitenformat& f);

}  // namespace paginor
