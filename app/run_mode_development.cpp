// Linked into every executable that is not the installed program: build/bin/paginor and the
// development-mode tests. The package build links run_mode_packaged.cpp instead.
#include "paginor.h"

bool paginor::packaged_run() { return false; }
