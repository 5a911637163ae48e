// platform.h for Windows. Paths are wide (UTF-16) throughout; descriptors are the C runtime's.
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <windows.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>

#include "system/dateifehler.h"
#include "system/platform.h"
#include "system/platform_gemeinsam.h"

namespace paginor {

namespace {

struct Weg {
  wchar_t pfad[520];
};
Aufraeumliste<Weg> liste;

// The C runtime resets the handler to the default before it calls it; raising the signal again
// ends the process as it would have ended.
extern "C" void aufraeumen(int sig) {
  liste.alle([](int, Weg& w) { _wunlink(w.pfad); });
  std::raise(sig);
}

void handler_setzen() {
  static std::once_flag einmal;
  std::call_once(einmal, [] {
    for (int sig : {SIGINT, SIGTERM}) {
      auto vorher = std::signal(sig, aufraeumen);
      // A program that handles or ignores the signal itself keeps its own way.
      if (vorher != SIG_DFL) std::signal(sig, vorher);
    }
  });
}

// A failed system call's errno value (never 0): the errno a code has, else EIO.
int fehler_von(DWORD e) {
  const int n = errno_von_systemfehler(static_cast<int>(e));
  return n != 0 ? n : EIO;
}

std::filesystem::path zwischen_pfad(const Ordner& o, const Zwischen& z) {
  return o.pfad.empty() ? std::filesystem::path(z.name) : o.pfad / z.name;
}

}  // namespace

int errno_von_systemfehler(int code) {
  switch (static_cast<DWORD>(code)) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_NETPATH:
    case ERROR_INVALID_DRIVE: return ENOENT;
    case ERROR_ACCESS_DENIED: return EACCES;
    // Another program has the file open without sharing it, or has locked a part of it: the
    // file is in use, which the user can end, not a missing permission.
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return EBUSY;
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_DISK_FULL: return ENOSPC;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_INVALID_NAME: return EINVAL;
    case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
    case ERROR_DIR_NOT_EMPTY: return ENOTEMPTY;
    case ERROR_WRITE_PROTECT: return EROFS;
    case ERROR_NOT_SAME_DEVICE: return EXDEV;
    case ERROR_DIRECTORY: return ENOTDIR;
    case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return ENOMEM;
    case ERROR_NOT_READY:
    case ERROR_CRC: return EIO;
    case ERROR_CANT_RESOLVE_FILENAME: return ELOOP;
    default: return 0;
  }
}

int ordner_oeffnen(const std::filesystem::path& p, Ordner& o) {
  const DWORD a = GetFileAttributesW(p.empty() ? L"." : p.c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return fehler_von(GetLastError());
  if (!(a & FILE_ATTRIBUTE_DIRECTORY)) return ENOTDIR;
  o.pfad = p;
  return 0;
}

void ordner_schliessen(Ordner& o) { o.pfad.clear(); }

// MoveFileExW with MOVEFILE_WRITE_THROUGH returns only once the rename is on the disk.
int ordner_sichern(const Ordner&) { return 0; }

int zwischen_anlegen(const Ordner& o, bool, Zwischen& z) {
  handler_setzen();
  return mit_zufallsnamen(z.name, [&](const char*) {
    const std::filesystem::path p = zwischen_pfad(o, z);
    int fd = -1;
    const errno_t e =
        _wsopen_s(&fd, p.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                  _SH_DENYNO, _S_IREAD | _S_IWRITE);
    if (e != 0) return static_cast<int>(e);
    z.fd = fd;
    const std::wstring w = p.wstring();
    if (w.size() < sizeof(Weg::pfad) / sizeof(wchar_t))
      z.eintrag = liste.eintragen(1, [&](Weg& weg) { std::wcscpy(weg.pfad, w.c_str()); });
    return 0;
  });
}

std::FILE* zwischen_strom(const Zwischen& z) {
  const int kopie = _dup(z.fd);
  if (kopie < 0) return nullptr;
  std::FILE* f = _fdopen(kopie, "wb");
  if (f == nullptr) _close(kopie);
  return f;
}

int zwischen_zumachen(Zwischen& z) {
  if (z.fd < 0) return 0;
  const int r = _close(z.fd);
  z.fd = -1;
  return r == 0 ? 0 : errno;
}

int zwischen_sichern(const Ordner& o, const Zwischen& z) {
  if (z.fd >= 0) return _commit(z.fd) == 0 ? 0 : errno;
  int fd = -1;
  if (const errno_t e =
          _wsopen_s(&fd, zwischen_pfad(o, z).c_str(), _O_WRONLY | _O_BINARY, _SH_DENYNO, 0))
    return e;
  const int e = _commit(fd) == 0 ? 0 : errno;
  _close(fd);
  return e;
}

void zwischen_anstossen(const Zwischen&) {}

bool alle_auf_einmal_sicherbar() { return false; }

int zwischen_alle_sichern(const Ordner&) { return ENOSYS; }

// A new file takes its permissions from its folder's access list, as the replaced one did.
int rechte_uebernehmen(const Zwischen&, const std::filesystem::path&) { return 0; }

int zwischen_veroeffentlichen(const Ordner& o, Zwischen& z, const std::filesystem::path& nach,
                              bool ersetzen) {
  // An open file can't be renamed: the data is all written, so close first.
  if (const int e = zwischen_zumachen(z)) return e;
  DWORD art = MOVEFILE_WRITE_THROUGH;
  if (ersetzen) art |= MOVEFILE_REPLACE_EXISTING;
  if (!MoveFileExW(zwischen_pfad(o, z).c_str(), nach.c_str(), art))
    return fehler_von(GetLastError());
  liste.austragen(z.eintrag);
  z.eintrag = -1;
  z.name[0] = 0;
  return 0;
}

void zwischen_entfernen(const Ordner& o, Zwischen& z) {
  zwischen_zumachen(z);
  if (z.name[0] != 0) _wunlink(zwischen_pfad(o, z).c_str());
  liste.austragen(z.eintrag);
  z.eintrag = -1;
  z.name[0] = 0;
}

// Nothing here tells a live job's temporary files from a dead one's yet, so everything stays.
void verwaiste_entfernen(const Ordner&) {}

int ersetzen_erlaubt(const std::filesystem::path& ziel) {
  const DWORD a = GetFileAttributesW(ziel.c_str());
  if (a == INVALID_FILE_ATTRIBUTES) {
    const DWORD e = GetLastError();
    return (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) ? 0 : fehler_von(e);
  }
  if (a & FILE_ATTRIBUTE_DIRECTORY) return 0;  // the rename says why not
  return (a & FILE_ATTRIBUTE_READONLY) ? EACCES : 0;
}

std::size_t namenlose_hoechstens() { return 0; }

int auslagerung_anlegen(int& fd) {
  fd = -1;
  wchar_t ordner[MAX_PATH + 1];
  const DWORD n = GetTempPathW(MAX_PATH + 1, ordner);
  if (n == 0 || n > MAX_PATH) return fehler_von(GetLastError());
  char name[24];
  return mit_zufallsnamen(name, [&](const char* n) {
    const std::filesystem::path p = std::filesystem::path(ordner) / n;
    // _O_TEMPORARY: FILE_FLAG_DELETE_ON_CLOSE, so the system removes it when the last handle
    // goes, also when the process is ended.
    const errno_t e = _wsopen_s(
        &fd, p.c_str(),
        _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT | _O_TEMPORARY | _O_SHORT_LIVED,
        _SH_DENYRW, _S_IREAD | _S_IWRITE);
    if (e != 0) fd = -1;
    return static_cast<int>(e);
  });
}

namespace {

// _write or _read until all `n` bytes are moved or the call moves nothing (a full disk, the end
// of the file); `bewegt` says how many were. They count in int, so a large transfer goes in
// parts that an int can count.
template <typename Aufruf, typename Zeiger>
int ganz_uebertragen(Aufruf aufruf, int fd, uint64_t pos, Zeiger* p, std::size_t n,
                     std::size_t& bewegt) {
  bewegt = 0;
  while (bewegt < n) {
    if (_lseeki64(fd, static_cast<long long>(pos + bewegt), SEEK_SET) < 0)
      return errno ? errno : EIO;
    const unsigned teil = static_cast<unsigned>(std::min<std::size_t>(n - bewegt, 1u << 30));
    const int r = aufruf(fd, p + bewegt, teil);
    if (r < 0) return errno ? errno : EIO;
    if (r == 0) break;
    bewegt += static_cast<unsigned>(r);
  }
  return 0;
}

}  // namespace

int lesen_bei(int fd, uint64_t pos, void* ziel, std::size_t n, std::size_t& gelesen) {
  return ganz_uebertragen(_read, fd, pos, static_cast<char*>(ziel), n, gelesen);
}

int schreiben_bei(int fd, uint64_t pos, const void* daten, std::size_t n, std::size_t& geschrieben) {
  return ganz_uebertragen(_write, fd, pos, static_cast<const char*>(daten), n, geschrieben);
}

void auslagerung_schliessen(int fd) {
  if (fd >= 0) _close(fd);
}

int eingabe_oeffnen(const std::string& datei, uint64_t& groesse) {
  int fd = -1;
  if (_wsopen_s(&fd, pfad(datei).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT, _SH_DENYNO, 0) !=
      0) {
    const int e = errno ? errno : ENOENT;
    // Windows refuses to open a folder as a file with EACCES; say what it is instead.
    std::error_code ec;
    if (e == EACCES && std::filesystem::is_directory(pfad(datei), ec))
      fehler(datei, ursache(EISDIR));
    fehler(datei, "kann nicht geoeffnet werden (" + ursache(e) + ")");
  }
  struct _stat64 st;
  if (_fstat64(fd, &st) != 0) {
    const int e = errno;
    _close(fd);
    fehler(datei, "kann nicht gelesen werden (" + ursache(e ? e : EIO) + ")");
  }
  if ((st.st_mode & _S_IFMT) != _S_IFREG) {
    _close(fd);
    fehler(datei, (st.st_mode & _S_IFMT) == _S_IFDIR ? ursache(EISDIR)
                                                     : "ist keine gewoehnliche Datei, kein Bild");
  }
  groesse = static_cast<uint64_t>(st.st_size);
  return fd;
}

void eingabe_schliessen(int fd) { _close(fd); }

}  // namespace paginor
