// Linked into the installed program (configure with -DPAGINOR_PACKAGED=ON, as `make package`
// does) and into the packaged-mode tests.
#include "paginor.h"

bool paginor::packaged_run() { return true; }
