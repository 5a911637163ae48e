#include "system/platform.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <random>
#include <vector>

namespace paginor {

namespace {

// ".paginor-XXXXXXXX.tmp" with a random number; the pattern tells the user whose file it is.
void zufallsname(char (&name)[24]) {
  static std::mutex schutz;
  static std::mt19937_64 zufall{std::random_device{}()};
  unsigned wert;
  {
    std::lock_guard<std::mutex> halten(schutz);
    wert = static_cast<unsigned>(zufall());
  }
  std::snprintf(name, sizeof name, ".paginor-%08x.tmp", wert);
}

// The list of named temporary files that a signal handler removes before the process ends.
// The handler only reads it: entries live in blocks that are never freed, and an entry is in
// use while its `ordner` holds a folder (POSIX: its descriptor; Windows: 1). Adding and taking
// out happens under a mutex, outside the handler. `Inhalt` is what the handler needs to remove
// the file.
template <typename Inhalt>
class Aufraeumliste {
 public:
  static constexpr int block_groesse = 128;
  struct Eintrag {
    std::atomic<int> ordner{-1};
    Inhalt inhalt{};
  };
  struct Block {
    Eintrag e[block_groesse];
    std::atomic<Block*> naechster{nullptr};
  };

  // Takes a free entry, fills it and makes it visible. Returns its number, or -1 when out of
  // memory.
  template <typename Fuellen>
  int eintragen(int ordner, Fuellen fuellen) {
    std::lock_guard<std::mutex> halten(schutz_);
    int nr;
    if (!frei_.empty()) {
      nr = frei_.back();
      frei_.pop_back();
    } else {
      nr = anzahl_;
      if (nr % block_groesse == 0 && nr > 0) {
        Block* neu = new (std::nothrow) Block;
        if (neu == nullptr) return -1;
        Block* letzter = bloecke_.back();
        try {
          bloecke_.push_back(neu);
        } catch (const std::bad_alloc&) {
          delete neu;
          return -1;
        }
        letzter->naechster.store(neu, std::memory_order_release);
      }
      ++anzahl_;
    }
    Eintrag& e = eintrag(nr);
    fuellen(e.inhalt);
    e.ordner.store(ordner, std::memory_order_release);
    return nr;
  }

  void austragen(int nr) {
    if (nr < 0) return;
    std::lock_guard<std::mutex> halten(schutz_);
    eintrag(nr).ordner.store(-1, std::memory_order_release);
    try {
      frei_.push_back(nr);
    } catch (const std::bad_alloc&) {
      // The entry is simply not used again.
    }
  }

  // For the signal handler: calls `weg` for every entry in use. Only atomic loads.
  template <typename Weg>
  void alle(Weg weg) {
    for (Block* b = &erster_; b != nullptr; b = b->naechster.load(std::memory_order_acquire))
      for (Eintrag& e : b->e) {
        const int ordner = e.ordner.load(std::memory_order_acquire);
        if (ordner >= 0) weg(ordner, e.inhalt);
      }
  }

 private:
  Eintrag& eintrag(int nr) { return bloecke_[nr / block_groesse]->e[nr % block_groesse]; }

  std::mutex schutz_;
  Block erster_;
  std::vector<Block*> bloecke_{&erster_};
  std::vector<int> frei_;
  int anzahl_ = 0;
};

}  // namespace

}  // namespace paginor

#ifdef _WIN32
// ---- Windows ----------------------------------------------------------------------------------
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#include <windows.h>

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

int fehler_von(DWORD e) {
  switch (e) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return ENOENT;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS: return EEXIST;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION: return EACCES;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_WRITE_PROTECT: return EROFS;
    case ERROR_NOT_SAME_DEVICE: return EXDEV;
    case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
    default: return EIO;
  }
}

std::filesystem::path zwischen_pfad(const Ordner& o, const Zwischen& z) {
  return o.pfad.empty() ? std::filesystem::path(z.name) : o.pfad / z.name;
}

}  // namespace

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
  for (int versuch = 0; versuch < 100; ++versuch) {
    zufallsname(z.name);
    const std::filesystem::path p = zwischen_pfad(o, z);
    int fd = -1;
    const errno_t e =
        _wsopen_s(&fd, p.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                  _SH_DENYNO, _S_IREAD | _S_IWRITE);
    if (e == 0) {
      z.fd = fd;
      const std::wstring w = p.wstring();
      if (w.size() < sizeof(Weg::pfad) / sizeof(wchar_t))
        z.eintrag = liste.eintragen(1, [&](Weg& weg) { std::wcscpy(weg.pfad, w.c_str()); });
      return 0;
    }
    if (e != EEXIST) {
      z.name[0] = 0;
      return e;
    }
  }
  z.name[0] = 0;
  return EEXIST;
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

int ersetzen_erlaubt(const std::filesystem::path& ziel) {
  const DWORD a = GetFileAttributesW(ziel.c_str());
  if (a == INVALID_FILE_ATTRIBUTES) {
    const DWORD e = GetLastError();
    return (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) ? 0 : fehler_von(e);
  }
  if (a & FILE_ATTRIBUTE_DIRECTORY) return 0;  // the rename says why not
  return (a & FILE_ATTRIBUTE_READONLY) ? EACCES : 0;
}

std::size_t unbenannte_hoechstens() { return 0; }

int umbenennen_ohne_ersetzen(const std::filesystem::path& von, const std::filesystem::path& nach) {
  if (MoveFileExW(von.c_str(), nach.c_str(), MOVEFILE_WRITE_THROUGH)) return 0;
  return fehler_von(GetLastError());
}

int auslagerung_anlegen(int& fd) {
  fd = -1;
  wchar_t ordner[MAX_PATH + 1];
  const DWORD n = GetTempPathW(MAX_PATH + 1, ordner);
  if (n == 0 || n > MAX_PATH) return fehler_von(GetLastError());
  for (int versuch = 0; versuch < 100; ++versuch) {
    char name[24];
    zufallsname(name);
    const std::filesystem::path p = std::filesystem::path(ordner) / name;
    // _O_TEMPORARY: FILE_FLAG_DELETE_ON_CLOSE, so the system removes it when the last handle
    // goes, also when the process is ended.
    const errno_t e = _wsopen_s(
        &fd, p.c_str(),
        _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT | _O_TEMPORARY | _O_SHORT_LIVED,
        _SH_DENYRW, _S_IREAD | _S_IWRITE);
    if (e == 0) return 0;
    fd = -1;
    if (e != EEXIST) return e;
  }
  return EEXIST;
}

namespace {

// _write or _read until all `n` bytes are moved, at most 1 GiB a call (they count in int);
// `am_ende` is the answer when the call moves nothing (a full disk, or a file shorter than asked).
template <typename Aufruf, typename Zeiger>
int ganz_uebertragen(Aufruf aufruf, int fd, uint64_t pos, Zeiger* p, std::size_t n, int am_ende) {
  while (n > 0) {
    if (_lseeki64(fd, static_cast<long long>(pos), SEEK_SET) < 0) return errno;
    const unsigned teil = static_cast<unsigned>(std::min<std::size_t>(n, 1u << 30));
    const int r = aufruf(fd, p, teil);
    if (r < 0) return errno;
    if (r == 0) return am_ende;
    p += r;
    pos += static_cast<unsigned>(r);
    n -= static_cast<unsigned>(r);
  }
  return 0;
}

}  // namespace

int auslagerung_schreiben(int fd, uint64_t pos, const void* daten, std::size_t n) {
  return ganz_uebertragen(_write, fd, pos, static_cast<const char*>(daten), n, ENOSPC);
}

int auslagerung_lesen(int fd, uint64_t pos, void* ziel, std::size_t n) {
  return ganz_uebertragen(_read, fd, pos, static_cast<char*>(ziel), n, EIO);
}

void auslagerung_schliessen(int fd) {
  if (fd >= 0) _close(fd);
}

}  // namespace paginor

#else
// ---- POSIX (Linux, macOS) ---------------------------------------------------------------------
#include <fcntl.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace paginor {

namespace {

struct Weg {
  char name[24];
};
Aufraeumliste<Weg> liste;

constexpr int signale[] = {SIGINT, SIGTERM, SIGHUP};

// Async-signal-safe only: atomic loads and unlinkat. SA_RESETHAND has put back the default
// action, so raising the signal again ends the process as it would have ended without us.
extern "C" void aufraeumen(int sig) {
  const int gespeichert = errno;
  liste.alle([](int ordner, Weg& w) { ::unlinkat(ordner, w.name, 0); });
  ::raise(sig);
  errno = gespeichert;
}

void handler_setzen() {
  static std::once_flag einmal;
  std::call_once(einmal, [] {
    for (int sig : signale) {
      struct sigaction bisher {};
      if (::sigaction(sig, nullptr, &bisher) != 0) continue;
      // A program that handles or ignores the signal itself (nohup, the window's toolkit)
      // keeps its own way; its temporary files are then removed only by its own exit path.
      if ((bisher.sa_flags & SA_SIGINFO) || bisher.sa_handler != SIG_DFL) continue;
      struct sigaction neu {};
      neu.sa_handler = aufraeumen;
      sigemptyset(&neu.sa_mask);
      for (int s : signale) sigaddset(&neu.sa_mask, s);
      neu.sa_flags = SA_RESETHAND;
      ::sigaction(sig, &neu, nullptr);
    }
  });
}

// Blocks the clean-up signals while a named file is created and listed, so that no signal
// finds it created but not listed.
class SignaleAufhalten {
 public:
  SignaleAufhalten() {
    sigset_t s;
    sigemptyset(&s);
    for (int sig : signale) sigaddset(&s, sig);
    ::pthread_sigmask(SIG_BLOCK, &s, &vorher_);
  }
  ~SignaleAufhalten() { ::pthread_sigmask(SIG_SETMASK, &vorher_, nullptr); }

 private:
  sigset_t vorher_;
};

// Creates a new file called `name` in the folder, listed for clean-up. Returns 0 or errno.
int benannt_anlegen(const Ordner& o, Zwischen& z, int rechte, int& fd) {
  SignaleAufhalten aufhalten;
  fd = ::openat(o.fd, z.name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, rechte);
  if (fd < 0) return errno;
  z.eintrag = liste.eintragen(o.fd, [&](Weg& w) { std::memcpy(w.name, z.name, sizeof w.name); });
  if (z.eintrag < 0) {
    ::close(fd);
    ::unlinkat(o.fd, z.name, 0);
    fd = -1;
    return ENOMEM;
  }
  return 0;
}

// Links the open (unnamed) file `fd` at `nach` in folder `ordner`; never replaces (EEXIST).
int verknuepfen(int fd, int ordner, const char* nach) {
#ifdef AT_EMPTY_PATH
  // Needs the right to look up files by descriptor (root has it); else the way through /proc.
  if (::linkat(fd, "", ordner, nach, AT_EMPTY_PATH) == 0) return 0;
  if (errno != ENOENT && errno != EPERM && errno != EINVAL) return errno;
#endif
  char proc[48];
  std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
  return ::linkat(AT_FDCWD, proc, ordner, nach, AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

int sync_fehler(int r) {
  // File systems without a disk behind them (pipes aside) answer EINVAL or EROFS: nothing to do.
  if (r == 0 || errno == EINVAL || errno == EROFS) return 0;
  return errno;
}

void austragen(Zwischen& z) {
  liste.austragen(z.eintrag);
  z.eintrag = -1;
}

}  // namespace

int ordner_oeffnen(const std::filesystem::path& p, Ordner& o) {
  const char* name = p.empty() ? "." : p.c_str();
  o.fd = ::open(name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#ifdef O_PATH
  // A folder one may write into but not list still takes files; it can't be synced then.
  if (o.fd < 0 && errno == EACCES) o.fd = ::open(name, O_PATH | O_DIRECTORY | O_CLOEXEC);
#endif
  if (o.fd < 0) return errno;
  o.pfad = p;
  return 0;
}

void ordner_schliessen(Ordner& o) {
  if (o.fd >= 0) ::close(o.fd);
  o.fd = -1;
}

int ordner_sichern(const Ordner& o) {
  if (::fsync(o.fd) == 0) return 0;
  if (errno == EBADF) return 0;  // opened by path only, see above: it can't be synced
  return sync_fehler(-1);
}

int zwischen_anlegen(const Ordner& o, bool unbenannt, Zwischen& z) {
  z = Zwischen();
#ifdef O_TMPFILE
  if (unbenannt) {
    z.fd = ::openat(o.fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (z.fd >= 0) return 0;
    // Not supported here (file system, or a kernel that reads the flag as O_DIRECTORY): a
    // named file instead. Anything else (no permission, full, read-only) is the answer.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return errno;
  }
#else
  (void)unbenannt;
#endif
  handler_setzen();
  for (int versuch = 0; versuch < 100; ++versuch) {
    zufallsname(z.name);
    const int e = benannt_anlegen(o, z, 0666, z.fd);
    if (e == 0) return 0;
    if (e != EEXIST) {
      z.name[0] = 0;
      return e;
    }
  }
  z.name[0] = 0;
  return EEXIST;
}

std::FILE* zwischen_strom(const Zwischen& z) {
  const int kopie = ::fcntl(z.fd, F_DUPFD_CLOEXEC, 0);
  if (kopie < 0) return nullptr;
  std::FILE* f = ::fdopen(kopie, "wb");
  if (f == nullptr) {
    const int e = errno;
    ::close(kopie);
    errno = e;
  }
  return f;
}

int zwischen_zumachen(Zwischen& z) {
  if (z.name[0] == 0 || z.fd < 0) return 0;
  const int r = ::close(z.fd);
  z.fd = -1;
  return r == 0 ? 0 : errno;
}

int zwischen_sichern(const Ordner& o, const Zwischen& z) {
  if (z.fd >= 0) return sync_fehler(::fsync(z.fd));
  const int fd = ::openat(o.fd, z.name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int e = sync_fehler(::fsync(fd));
  ::close(fd);
  return e;
}

#ifdef __linux__
void zwischen_anstossen(const Zwischen& z) {
  if (z.fd >= 0) ::sync_file_range(z.fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

bool alle_auf_einmal_sicherbar() { return true; }

int zwischen_alle_sichern(const Ordner& o) {
  const int r = ::syncfs(o.fd);
  if (r != 0 && errno == EBADF) return ENOSYS;  // a folder opened by path only
  return sync_fehler(r);
}
#else
void zwischen_anstossen(const Zwischen&) {}

bool alle_auf_einmal_sicherbar() { return false; }

int zwischen_alle_sichern(const Ordner&) { return ENOSYS; }
#endif

int rechte_uebernehmen(const Zwischen& z, const std::filesystem::path& wie) {
  struct stat alt {};
  if (::stat(wie.c_str(), &alt) != 0) return errno == ENOENT ? 0 : errno;
  if (!S_ISREG(alt.st_mode)) return 0;
  struct stat neu {};
  if (::fstat(z.fd, &neu) != 0) return errno;
  // Owner and group first: changing them may clear permission bits. Only root (or the owner,
  // for a group it is in) may; otherwise the file is the user's own, as any new file would be.
  if ((neu.st_uid != alt.st_uid || neu.st_gid != alt.st_gid) &&
      ::fchown(z.fd, alt.st_uid, alt.st_gid) != 0 && errno != EPERM && errno != EINVAL)
    return errno;
  // The permission bits only: set-user-ID and the like are not carried over to a new file.
  if (::fchmod(z.fd, alt.st_mode & 0777) != 0 && errno != EPERM && errno != EOPNOTSUPP)
    return errno;
  return 0;
}

int zwischen_veroeffentlichen(const Ordner& o, Zwischen& z, const std::filesystem::path& nach,
                              bool ersetzen) {
  if (z.name[0] == 0) {
    // A link never replaces; when replacing is asked for and something is there, the file is
    // linked under a temporary name, which is then renamed over `nach`. Only between those two
    // steps has it a name that a SIGKILL would leave.
    int e = verknuepfen(z.fd, AT_FDCWD, nach.c_str());
    if (e == EEXIST && ersetzen) {
      handler_setzen();
      Zwischen benannt;
      for (int versuch = 0; versuch < 100 && e == EEXIST; ++versuch) {
        zufallsname(benannt.name);
        SignaleAufhalten aufhalten;
        e = verknuepfen(z.fd, o.fd, benannt.name);
        if (e == 0) {
          benannt.eintrag = liste.eintragen(
              o.fd, [&](Weg& w) { std::memcpy(w.name, benannt.name, sizeof w.name); });
        }
      }
      if (e != 0) return e;
      if (::renameat(o.fd, benannt.name, AT_FDCWD, nach.c_str()) != 0) {
        e = errno;
        ::unlinkat(o.fd, benannt.name, 0);
        austragen(benannt);
        return e;
      }
      austragen(benannt);
    } else if (e != 0) {
      return e;
    }
    ::close(z.fd);
    z.fd = -1;
    return 0;
  }

  if (ersetzen) {
    if (::renameat(o.fd, z.name, AT_FDCWD, nach.c_str()) != 0) return errno;
  } else {
    bool erledigt = false;
#ifdef RENAME_NOREPLACE
    if (::renameat2(o.fd, z.name, AT_FDCWD, nach.c_str(), RENAME_NOREPLACE) == 0)
      erledigt = true;
    else if (errno != EINVAL && errno != ENOSYS)
      return errno;
#endif
    if (!erledigt) {
      // File systems without RENAME_NOREPLACE: a hard link fails with EEXIST when the name is
      // taken.
      if (::linkat(o.fd, z.name, AT_FDCWD, nach.c_str(), 0) != 0) return errno;
      ::unlinkat(o.fd, z.name, 0);
    }
  }
  austragen(z);
  z.name[0] = 0;
  if (z.fd >= 0) ::close(z.fd);
  z.fd = -1;
  return 0;
}

void zwischen_entfernen(const Ordner& o, Zwischen& z) {
  if (z.fd >= 0) ::close(z.fd);
  z.fd = -1;
  if (z.name[0] != 0) ::unlinkat(o.fd, z.name, 0);
  austragen(z);
  z.name[0] = 0;
}

int ersetzen_erlaubt(const std::filesystem::path& ziel) {
  struct stat st {};
  if (::stat(ziel.c_str(), &st) != 0) return errno == ENOENT ? 0 : errno;
  if (!S_ISREG(st.st_mode)) return 0;  // a folder and the like: the rename says why not
  // No write bit for anyone: protected on purpose. Root could write it, and is stopped here too.
  if ((st.st_mode & 0222) == 0) return EACCES;
  if (::faccessat(AT_FDCWD, ziel.c_str(), W_OK, AT_EACCESS) != 0)
    return (errno == EPERM) ? EACCES : errno;
  return 0;
}

std::size_t unbenannte_hoechstens() {
  struct rlimit r {};
  if (::getrlimit(RLIMIT_NOFILE, &r) != 0) return 0;
  // Half the limit: the other half stays for everything else the process has open.
  const rlim_t haelfte = r.rlim_cur == RLIM_INFINITY ? 65536 : r.rlim_cur / 2;
  return static_cast<std::size_t>(haelfte < 65536 ? haelfte : 65536);
}

int umbenennen_ohne_ersetzen(const std::filesystem::path& von, const std::filesystem::path& nach) {
#ifdef RENAME_NOREPLACE
  if (::renameat2(AT_FDCWD, von.c_str(), AT_FDCWD, nach.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
#endif
  // File systems without RENAME_NOREPLACE: a hard link fails with EEXIST when the name is taken.
  if (::link(von.c_str(), nach.c_str()) != 0) return errno;
  ::unlink(von.c_str());
  return 0;
}

int auslagerung_anlegen(int& fd) {
  fd = -1;
  std::error_code ec;
  std::filesystem::path ordner = std::filesystem::temp_directory_path(ec);
  if (ec) ordner = "/tmp";
#ifdef O_TMPFILE
  do fd = ::open(ordner.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  while (fd < 0 && errno == EINTR);
  if (fd >= 0) return 0;
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return errno;
#endif
  for (int versuch = 0; versuch < 100; ++versuch) {
    char name[24];
    zufallsname(name);
    const std::filesystem::path p = ordner / name;
    SignaleAufhalten aufhalten;
    fd = ::open(p.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::unlink(p.c_str());
      return 0;
    }
    if (errno != EEXIST) return errno;
  }
  return EEXIST;
}

namespace {

// pwrite or pread until all `n` bytes are moved; `am_ende` is the answer when the call moves
// nothing (a full disk, or a file shorter than asked).
template <typename Aufruf, typename Zeiger>
int ganz_uebertragen(Aufruf aufruf, int fd, uint64_t pos, Zeiger* p, std::size_t n, int am_ende) {
  while (n > 0) {
    const ssize_t r = aufruf(fd, p, n, static_cast<off_t>(pos));
    if (r < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (r == 0) return am_ende;
    p += r;
    pos += static_cast<uint64_t>(r);
    n -= static_cast<std::size_t>(r);
  }
  return 0;
}

}  // namespace

int auslagerung_schreiben(int fd, uint64_t pos, const void* daten, std::size_t n) {
  return ganz_uebertragen(::pwrite, fd, pos, static_cast<const char*>(daten), n, ENOSPC);
}

int auslagerung_lesen(int fd, uint64_t pos, void* ziel, std::size_t n) {
  return ganz_uebertragen(::pread, fd, pos, static_cast<char*>(ziel), n, EIO);
}

void auslagerung_schliessen(int fd) {
  if (fd >= 0) ::close(fd);
}

}  // namespace paginor
#endif
