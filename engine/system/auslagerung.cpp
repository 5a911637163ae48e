// The scratch file's reads and writes, the same on every system: all of the bytes or a cause.
#include <cerrno>

#include "system/platform.h"

namespace paginor {

int auslagerung_schreiben(int fd, uint64_t pos, const void* daten, std::size_t n) {
  std::size_t geschrieben = 0;
  const int e = schreiben_bei(fd, pos, daten, n, geschrieben);
  // A write that stops short without a cause is a full disk.
  return e != 0 ? e : geschrieben < n ? ENOSPC : 0;
}

int auslagerung_lesen(int fd, uint64_t pos, void* ziel, std::size_t n) {
  std::size_t gelesen = 0;
  const int e = lesen_bei(fd, pos, ziel, n, gelesen);
  // Only what was written is read back: a short read means the file lost data.
  return e != 0 ? e : gelesen < n ? EIO : 0;
}

}  // namespace paginor
