// The collected PDF's destination, checked before anything is loaded or written.
#pragma once

#include <string>
#include <vector>

namespace paginor {

// Throws Fehler naming `out` when it is the same file as one of `files`: the same path, or
// another name for it (a hard link, a symlink, a different letter case on a file system that
// ignores case), as the file system identifies files. Writing the PDF there would replace a
// picture of the job. Paths that don't exist or can't be checked pass; the write decides. Also
// when its name is one the system reads as a device (Windows' NUL or CON), where no PDF can be.
void ziel_pruefen(const std::vector<std::string>& files, const std::string& out);

}  // namespace paginor
