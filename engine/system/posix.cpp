// platform.h for POSIX systems (Linux, macOS): files are reached through the folder's descriptor
// (openat and its kin), so a job keeps working in its folder even when that is renamed.
#include <fcntl.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>

#include "system/dateifehler.h"
#include "system/platform.h"
#include "system/platform_gemeinsam.h"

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

int zwischen_anlegen(const Ordner& o, bool namenlos_erlaubt, Zwischen& z) {
  z = Zwischen();
#ifdef O_TMPFILE
  if (namenlos_erlaubt) {
    z.fd = ::openat(o.fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (z.fd >= 0) return 0;
    // Not supported here (file system, or a kernel that reads the flag as O_DIRECTORY): a
    // named file instead. Anything else (no permission, full, read-only) is the answer.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return errno;
  }
#else
  (void)namenlos_erlaubt;
#endif
  handler_setzen();
  return mit_zufallsnamen(z.name, [&](const char*) { return benannt_anlegen(o, z, 0666, z.fd); });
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
      e = mit_zufallsnamen(benannt.name, [&](const char* name) {
        SignaleAufhalten aufhalten;
        const int f = verknuepfen(z.fd, o.fd, name);
        if (f == 0) {
          benannt.eintrag = liste.eintragen(
              o.fd, [&](Weg& w) { std::memcpy(w.name, benannt.name, sizeof w.name); });
        }
        return f;
      });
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

// Not yet on POSIX: the lock that would tell a live job's named files from a dead one's is not
// taken here, so nothing can be told and everything stays.
void verwaiste_entfernen(const Ordner&) {}

// POSIX has no names reserved for devices in every folder.
bool geraetename(const std::string&) { return false; }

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

std::size_t namenlose_hoechstens() {
  struct rlimit r {};
  if (::getrlimit(RLIMIT_NOFILE, &r) != 0) return 0;
  // Half the limit: the other half stays for everything else the process has open.
  const rlim_t haelfte = r.rlim_cur == RLIM_INFINITY ? 65536 : r.rlim_cur / 2;
  return static_cast<std::size_t>(haelfte < 65536 ? haelfte : 65536);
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
  char name[24];
  return mit_zufallsnamen(name, [&](const char* n) {
    const std::filesystem::path p = ordner / n;
    SignaleAufhalten aufhalten;
    fd = ::open(p.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return errno;
    ::unlink(p.c_str());
    return 0;
  });
}

namespace {

// pwrite or pread until all `n` bytes are moved or the call moves nothing (a full disk, the end
// of the file); `bewegt` says how many were. Interrupted calls are repeated.
template <typename Aufruf, typename Zeiger>
int ganz_uebertragen(Aufruf aufruf, int fd, uint64_t pos, Zeiger* p, std::size_t n,
                     std::size_t& bewegt) {
  bewegt = 0;
  while (bewegt < n) {
    const ssize_t r = aufruf(fd, p + bewegt, n - bewegt, static_cast<off_t>(pos + bewegt));
    if (r < 0) {
      if (errno == EINTR) continue;
      return errno ? errno : EIO;
    }
    if (r == 0) break;
    bewegt += static_cast<std::size_t>(r);
  }
  return 0;
}

// What a file that is not a regular file is, for the message.
std::string art(mode_t m) {
  if (S_ISDIR(m)) return ursache(EISDIR);
  if (S_ISFIFO(m)) return "ist eine Pipe (FIFO), keine Bilddatei";
  if (S_ISSOCK(m)) return "ist ein Socket, keine Bilddatei";
  if (S_ISCHR(m) || S_ISBLK(m)) return "ist ein Geraet, keine Bilddatei";
  return "ist keine gewoehnliche Datei, kein Bild";
}

}  // namespace

int lesen_bei(int fd, uint64_t pos, void* ziel, std::size_t n, std::size_t& gelesen) {
  return ganz_uebertragen(::pread, fd, pos, static_cast<char*>(ziel), n, gelesen);
}

int schreiben_bei(int fd, uint64_t pos, const void* daten, std::size_t n, std::size_t& geschrieben) {
  return ganz_uebertragen(::pwrite, fd, pos, static_cast<const char*>(daten), n, geschrieben);
}

void auslagerung_schliessen(int fd) {
  if (fd >= 0) ::close(fd);
}

int errno_von_systemfehler(int code) { return code; }

int eingabe_oeffnen(const std::string& datei, uint64_t& groesse) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer for ever. It is
  // taken off again once the file is known to be regular, where it means nothing anyway.
  int fd;
  do fd = ::open(datei.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int e = errno;
    // A socket can't be opened at all (ENXIO): say what the path is rather than why open failed.
    struct stat st;
    if (::stat(datei.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) fehler(datei, art(st.st_mode));
    fehler(datei, "kann nicht geoeffnet werden (" + ursache(e) + ")");
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    const int e = errno;
    ::close(fd);
    fehler(datei, "kann nicht gelesen werden (" + ursache(e) + ")");
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    fehler(datei, art(st.st_mode));
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  groesse = static_cast<uint64_t>(st.st_size);
  return fd;
}

void eingabe_schliessen(int fd) { ::close(fd); }

}  // namespace paginor
