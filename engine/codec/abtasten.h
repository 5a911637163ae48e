// Making a picture smaller: each new pixel the average of the old ones its area covers (a box
// filter with partial coverage at the edges), of the sRGB-coded values as stored. Averaged in
// linear light, thin dark strokes on white (a scan's small print, ruled lines) fade to a pale
// grey at 150 dpi; averaged as coded, they keep the weight they have on paper, and photos look
// the same either way. Integer weights only: the same bytes from every compiler and processor.
#pragma once

#include <cstdint>
#include <vector>

namespace paginor {

// `rgb` holds breite*hoehe*3 bytes of 8-bit sRGB, top row first; `ziel` gets neu_breite *
// neu_hoehe * 3 bytes (it must hold at least that many). Neither new side may be larger than the
// old one, nor 0. The input's rows are read once each (twice where a new row's area starts in
// them), and memory beyond `ziel` is one row of the old width.
void flaeche_mitteln(const uint8_t* rgb, uint32_t breite, uint32_t hoehe, uint8_t* ziel,
                     uint32_t neu_breite, uint32_t neu_hoehe);

}  // namespace paginor
