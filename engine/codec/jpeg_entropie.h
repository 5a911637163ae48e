// The check of a passed-through JPEG's entropy-coded data: every scan decoded with its Huffman
// tables to exactly the data units the frame needs, without keeping a coefficient. A JPEG that
// passes through is never decoded otherwise, and data damaged inside a scan is repaired by each
// PDF reader its own way.
#pragma once

#include <string>

#include "codec/jpeg_aufbau.h"

namespace paginor {

class Quelle;

// Walks the data of every scan of the Huffman-coded frame `g` describes (baseline, extended or
// progressive; g must have passed jpeg_kopf_fehler): no invalid code, no coefficient past the
// end of its block or band, EOB runs and successive-approximation bits as the process defines
// them (ITU-T T.81, F.2.2 and G.2), each restart interval whole. Bytes left after an interval's
// or a scan's last data unit are stepped over, as every reader does. Returns the first fault in
// plain German, or empty. The file is read through a buffer; progressive refinement keeps one bit
// per coefficient.
std::string jpeg_entropie_fehler(Quelle& quelle, const JpegGliederung& g);

}  // namespace paginor
