/*
 * Creates, flushes and renames files through the system's own calls, in one set of functions for
 * Windows and one for POSIX, chosen at compile time. Both report failures as errno values, so
 * callers need no platform code. The functions share no state; sichern needs the stream still
 * open, so it comes before the caller's fclose.
 */
#include "platform.h"

#include <cerrno>
#include <cstdio>

#ifdef _WIN32
// ---- Windows ----------------------------------------------------------------------------------
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>

namespace paginor {

std::FILE* neu_anlegen(const std::filesystem::path& p) {
  // Not _wfopen(p, L"wbx"): msvcrt.dll, the C library MinGW programs use, ignores the "x" and
  // truncates an existing file. _O_EXCL is honoured by every Windows C library.
  int fd = -1;
  const errno_t e =
      _wsopen_s(&fd, p.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                _SH_DENYNO, _S_IREAD | _S_IWRITE);
  // _wsopen_s hands back its error as the return value, while callers look for it in errno.
  if (e != 0) {
    errno = e;
    return nullptr;
  }
  // From here the stream owns the descriptor, and fclose closes both; only when this fails must it
  // be closed by hand.
  std::FILE* f = _fdopen(fd, "wb");
  if (f == nullptr) {
    const int fe = errno;
    _close(fd);
    errno = fe;
  }
  return f;
}

int sichern(std::FILE* f) {
  // fflush comes first, since the system can only sync bytes that have left the C library's
  // buffer. EIO stands in for an errno of 0, which would read as success.
  if (std::fflush(f) != 0) return errno ? errno : EIO;
  return FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)))) ? 0 : EIO;
}

int umbenennen_ohne_ersetzen(const std::filesystem::path& von, const std::filesystem::path& nach) {
  if (MoveFileExW(von.c_str(), nach.c_str(), MOVEFILE_WRITE_THROUGH)) return 0;
  const DWORD e = GetLastError();
  return (e == ERROR_ALREADY_EXISTS || e == ERROR_FILE_EXISTS) ? EEXIST : EACCES;
}

int umbenennen_ersetzen(const std::filesystem::path& von, const std::filesystem::path& nach) {
  if (MoveFileExW(von.c_str(), nach.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return 0;
  return GetLastError() == ERROR_ACCESS_DENIED ? EACCES : EIO;
}

}  // namespace paginor

#else
// ---- POSIX (Linux, macOS) ---------------------------------------------------------------------
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

namespace paginor {

std::FILE* neu_anlegen(const std::filesystem::path& p) {
  // O_EXCL makes an existing name fail with EEXIST, even a dangling symbolic link. The umask still
  // takes bits from 0666.
  const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  std::FILE* f = ::fdopen(fd, "wb");
  if (f == nullptr) {
    // Kept because close may overwrite errno.
    const int e = errno;
    ::close(fd);
    errno = e;
  }
  return f;
}

int sichern(std::FILE* f) {
  if (std::fflush(f) != 0) return errno ? errno : EIO;
  // EINVAL and EROFS mean that this file can't be synced, and count as success.
  if (::fsync(::fileno(f)) != 0 && errno != EINVAL && errno != EROFS) return errno;
  return 0;
}

int umbenennen_ohne_ersetzen(const std::filesystem::path& von, const std::filesystem::path& nach) {
#ifdef RENAME_NOREPLACE
  if (::renameat2(AT_FDCWD, von.c_str(), AT_FDCWD, nach.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // Only "not supported here" goes on to the link below; EEXIST and other causes are final.
  if (errno != EINVAL && errno != ENOSYS) return errno;
#endif
  // File systems without RENAME_NOREPLACE: a hard link fails with EEXIST when the name is taken.
  if (::link(von.c_str(), nach.c_str()) != 0) return errno;
  ::unlink(von.c_str());
  return 0;
}

int umbenennen_ersetzen(const std::filesystem::path& von, const std::filesystem::path& nach) {
  return std::rename(von.c_str(), nach.c_str()) == 0 ? 0 : errno;
}

}  // namespace paginor
#endif
