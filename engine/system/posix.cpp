// platform.h for POSIX systems (Linux, macOS): a job's files are made, published, removed and
// synced through its folder's descriptor (openat, renameat, linkat and their kin), so that they
// all stay in the folder that was opened even when it is renamed or another one takes its name;
// the job asks before each PDF whether the folder still has its path (ordner_am_platz). The scratch
// file and the threads beside the job are here too, for the clean-up signals they share;
// posix_dateien.cpp holds the input files and the descriptor budget.
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <csignal>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "system/dateifehler.h"
#include "system/platform.h"
#include "system/platform_gemeinsam.h"

namespace paginor {

namespace {

struct Weg {
  char name[32];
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

// The lock that tells a live job's named temporary files from a dead one's: the job holds it on
// its lock file for as long as it has the folder open. An open file description lock, so that
// it belongs to the job's descriptor, not to the process (two jobs of one process tell each
// other apart) and goes when the process dies in any way. `schreibend` for the owner; a cleaner
// asks with a read lock, which a file it may only read allows, and which the owner's lock
// refuses. 0 or errno.
int sperren(int fd, bool schreibend) {
#ifdef F_OFD_SETLK
  struct flock l {};
  l.l_type = schreibend ? F_WRLCK : F_RDLCK;
  l.l_whence = SEEK_SET;
  return ::fcntl(fd, F_OFD_SETLK, &l) == 0 ? 0 : errno;
#else
  (void)schreibend;
  return ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
#endif
}

// Whether the answer of sperren says that the file system has no locks at all (NFSv3 without its
// lock daemon answers ENOLCK, some FUSE file systems EOPNOTSUPP or ENOSYS, a kernel without open
// file description locks EINVAL), rather than that someone holds one.
bool ohne_sperren(int e) {
  return e == ENOLCK || e == EOPNOTSUPP || e == ENOSYS || e == EINVAL
#if defined(ENOTSUP) && ENOTSUP != EOPNOTSUPP
         || e == ENOTSUP
#endif
      ;
}

// On a file system without locks a lock file only reserves its job's id; its age, renewed with
// every file the job names, then tells a dead job's files from a live one's. A day: far longer
// than a job goes between two of its files.
constexpr time_t ungesperrt_verwaist_nach = 24 * 60 * 60;

// Whether the unlockable lock file `fd` (see ohne_sperren) is a dead job's by its age.
bool ungesperrt_verwaist(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  const time_t jetzt = ::time(nullptr);
  return jetzt != static_cast<time_t>(-1) && st.st_mtime < jetzt - ungesperrt_verwaist_nach;
}

// Up to `hoechstens` bytes of the file `datei`, "" if it can't be read.
std::string text_von(const char* datei, std::size_t hoechstens) {
  const int fd = ::open(datei, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::string();
  std::string t(hoechstens, '\0');
  const ssize_t n = ::read(fd, t.data(), t.size());
  ::close(fd);
  t.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return t;
}

// The start time of process `pid` (field 22 of /proc/<pid>/stat), or "" if it has none.
std::string startzeit(long pid) {
  const std::string stat = text_von(("/proc/" + std::to_string(pid) + "/stat").c_str(), 1024);
  const std::size_t klammer = stat.rfind(')');
  if (klammer == std::string::npos) return std::string();
  std::size_t pos = klammer + 1;
  for (int feld = 2; feld < 22 && pos != std::string::npos; ++feld) pos = stat.find(' ', pos + 1);
  if (pos == std::string::npos) return std::string();
  return stat.substr(pos + 1, stat.find(' ', pos + 1) - pos - 1);
}

// "<boot id> <pid namespace>": the processes whose pids mean the same as ours.
std::string rechner_kennung() {
  std::string boot = text_von("/proc/sys/kernel/random/boot_id", 64);
  while (!boot.empty() && (boot.back() == '\n' || boot.back() == ' ')) boot.pop_back();
  struct stat ns {};
  if (boot.empty() || ::stat("/proc/self/ns/pid", &ns) != 0) return std::string();
  return boot + " " + std::to_string(static_cast<unsigned long long>(ns.st_ino));
}

// Who a job is, written into its lock file on a file system without locks, so that a job on the
// same machine tells a killed one's files at once instead of by their age: "<boot id> <pid
// namespace> <pid> <start time>\n" (Linux: the kernel's boot id, the inode of the process's pid
// namespace, and the pid's start in clock ticks since boot, so that a reused pid is no match).
// Empty where the system does not tell (no /proc): then only the age tells.
std::string auftrag_kennung() {
  const std::string rechner = rechner_kennung();
  const std::string start = startzeit(static_cast<long>(::getpid()));
  if (rechner.empty() || start.empty()) return std::string();
  return rechner + " " + std::to_string(static_cast<long>(::getpid())) + " " + start + "\n";
}

// Whether the unlockable lock file `fd` names a job of this machine's processes that has ended.
bool kennung_tot(int fd) {
  char puffer[160] = {};
  const ssize_t n = ::pread(fd, puffer, sizeof puffer - 1, 0);
  if (n <= 0) return false;
  const std::string inhalt(puffer, static_cast<std::size_t>(n));
  const std::string rechner = rechner_kennung();
  if (rechner.empty() || inhalt.compare(0, rechner.size() + 1, rechner + " ") != 0) return false;
  char* ende = nullptr;
  const long pid = std::strtol(inhalt.c_str() + rechner.size() + 1, &ende, 10);
  if (pid <= 0 || ende == nullptr || *ende != ' ') return false;
  std::string start(ende + 1);
  if (start.empty() || start.back() != '\n') return false;
  start.pop_back();
  return startzeit(pid) != start;
}

// Whether `name` in folder `ordner` still names the open file `fd`: a cleaner may have removed
// the name between its opening and its locking.
bool noch_derselbe(int ordner, const char* name, int fd) {
  struct stat a {
  }, b{};
  return ::fstat(fd, &a) == 0 && ::fstatat(ordner, name, &b, AT_SYMLINK_NOFOLLOW) == 0 &&
         a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Makes and locks the job's lock file in `o` unless it has one. Locked before anything carries
// its id, and checked to be still in place after locking: a cleaner that found it unlocked in
// between has removed it, and another id is taken. On a file system without locks the file
// stays unlocked (Ordner::ungesperrt), as the reservation of the job's id.
int sperre_nehmen(const Ordner& o) {
  if (o.sperre >= 0) return 0;
  for (int versuch = 0; versuch < 100; ++versuch) {
    char name[sizeof o.sperre_name];
    std::snprintf(name, sizeof name, ".paginor-%08x.lock", zufallszahl());
    SignaleAufhalten aufhalten;
    const int fd = ::openat(o.fd, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return errno;
    }
    const int gesperrt = sperren(fd, true);
    const bool ungesperrt = gesperrt != 0 && ohne_sperren(gesperrt);
    if ((gesperrt != 0 && !ungesperrt) || !noch_derselbe(o.fd, name, fd)) {
      // A cleaner's read lock came first: it removes the name, unless it has let it go again
      // already; then the file is ours to remove.
      if (gesperrt != 0 && noch_derselbe(o.fd, name, fd)) ::unlinkat(o.fd, name, 0);
      ::close(fd);
      continue;
    }
    o.sperre_eintrag =
        liste.eintragen(o.fd, [&](Weg& w) { std::memcpy(w.name, name, sizeof name); });
    if (o.sperre_eintrag < 0) {
      ::unlinkat(o.fd, name, 0);
      ::close(fd);
      return ENOMEM;
    }
    std::memcpy(o.sperre_name, name, sizeof name);
    o.sperre = fd;
    o.ungesperrt = ungesperrt;
    if (ungesperrt) {
      // Without it only the file's age tells; a failed write changes nothing else.
      const std::string kennung = auftrag_kennung();
      std::size_t geschrieben = 0;
      if (!kennung.empty()) schreiben_bei(fd, 0, kennung.data(), kennung.size(), geschrieben);
    }
    return 0;
  }
  return EEXIST;
}

// On a file system without locks: the lock file's time renewed, so that it does not age into a
// dead job's while the job goes on (see ungesperrt_verwaist).
void ungesperrt_auffrischen(const Ordner& o) {
  if (o.ungesperrt) ::futimens(o.sperre, nullptr);
}

// Gives `name` the job's next temporary name in `o` (".paginor-<id>-<n>.tmp", the id that of its
// lock file) and calls `anlegen(name)`, which makes the file and lists it for clean-up, with the
// clean-up signals held off: 0 or errno. A taken name means the next number.
template <typename Anlegen>
int mit_auftragsnamen(const Ordner& o, char (&name)[32], Anlegen anlegen) {
  if (const int e = sperre_nehmen(o)) {
    name[0] = 0;
    return e;
  }
  return mit_freiem_namen(
      1000, name,
      // The id is the lock file's eight hex digits after ".paginor-".
      [&] {
        std::snprintf(name, sizeof name, ".paginor-%.8s-%x.tmp", o.sperre_name + 9, o.naechste++);
      },
      [&](const char* n) {
        SignaleAufhalten aufhalten;
        ungesperrt_auffrischen(o);
        return anlegen(n);
      });
}

// Creates a new named temporary file in the folder, listed for clean-up. Returns 0 or errno.
int benannt_anlegen(const Ordner& o, Zwischen& z, int rechte) {
  return mit_auftragsnamen(o, z.name, [&](const char* name) {
    z.fd = ::openat(o.fd, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, rechte);
    if (z.fd < 0) return errno;
    z.eintrag = liste.eintragen(o.fd, [&](Weg& w) { std::memcpy(w.name, name, sizeof w.name); });
    if (z.eintrag < 0) {
      ::close(z.fd);
      ::unlinkat(o.fd, name, 0);
      z.fd = -1;
      return ENOMEM;
    }
    return 0;
  });
}

// Whether `name` is one of a job's temporary names (".paginor-" eight hex digits "-" a hex
// number ".tmp"), and then its id.
bool auftragsname(const char* name, std::string& id) {
  const std::size_t n = std::strlen(name);
  if (n < 23 || n > 30 || std::strncmp(name, ".paginor-", 9) != 0 || name[17] != '-' ||
      std::strcmp(name + n - 4, ".tmp") != 0)
    return false;
  for (std::size_t i = 9; i < n - 4; ++i)
    if (i != 17 && !std::isxdigit(static_cast<unsigned char>(name[i]))) return false;
  id.assign(name + 9, 8);
  return true;
}

// Whether `name` is a job's lock file (".paginor-" eight hex digits ".lock"), and then its id.
bool sperrname(const char* name, std::string& id) {
  if (std::strlen(name) != 22 || std::strncmp(name, ".paginor-", 9) != 0 ||
      std::strcmp(name + 17, ".lock") != 0)
    return false;
  for (int i = 9; i < 17; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(name[i]))) return false;
  id.assign(name + 9, 8);
  return true;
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

// A write past the process's file size limit (ulimit -f) raises SIGXFSZ, which by default ends
// the process without a word. Ignored, the write fails with EFBIG instead and the job reports it
// as it reports a full disk. A program that handles or ignores the signal itself keeps its way.
void dateigroessen_signal_abfangen() {
  static std::once_flag einmal;
  std::call_once(einmal, [] {
    struct sigaction bisher {};
    if (::sigaction(SIGXFSZ, nullptr, &bisher) != 0) return;
    if ((bisher.sa_flags & SA_SIGINFO) || bisher.sa_handler != SIG_DFL) return;
    struct sigaction neu {};
    neu.sa_handler = SIG_IGN;
    sigemptyset(&neu.sa_mask);
    ::sigaction(SIGXFSZ, &neu, nullptr);
  });
}

}  // namespace

int ordner_oeffnen(const std::filesystem::path& p, Ordner& o) {
  dateigroessen_signal_abfangen();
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
  if (o.sperre >= 0) {
    // Every temporary file of the job is gone by now; its lock file goes while still locked.
    ::unlinkat(o.fd, o.sperre_name, 0);
    liste.austragen(o.sperre_eintrag);
    ::close(o.sperre);
    o.sperre = -1;
    o.sperre_eintrag = -1;
    o.ungesperrt = false;
  }
  if (o.fd >= 0) ::close(o.fd);
  o.fd = -1;
}

bool ordner_am_platz(const Ordner& o) {
  struct stat offen {
  }, pfad{};
  return ::fstat(o.fd, &offen) == 0 && ::stat(o.pfad.empty() ? "." : o.pfad.c_str(), &pfad) == 0 &&
         offen.st_dev == pfad.st_dev && offen.st_ino == pfad.st_ino;
}

int ordner_sichern(const Ordner& o) {
  if (::fsync(o.fd) == 0) return 0;
  if (errno == EBADF) return 0;  // opened by path only, see above: it can't be synced
  return sync_fehler(-1);
}

namespace {

// A folder removed while its job has it open refuses new files with EPERM (O_TMPFILE) or ENOENT:
// both are told as ENOENT, the folder is not there any more.
int ordner_weg_oder(const Ordner& o, int e) {
  struct stat st {};
  if (e != 0 && ::fstat(o.fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_nlink == 0) return ENOENT;
  return e;
}

int anlegen(const Ordner& o, bool namenlos_erlaubt, Zwischen& z);

}  // namespace

int zwischen_anlegen(const Ordner& o, bool namenlos_erlaubt, Zwischen& z) {
  return ordner_weg_oder(o, anlegen(o, namenlos_erlaubt, z));
}

namespace {

int anlegen(const Ordner& o, bool namenlos_erlaubt, Zwischen& z) {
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
  return benannt_anlegen(o, z, 0666);
}

}  // namespace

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
#else
void zwischen_anstossen(const Zwischen&) {}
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
  // Through the folder's descriptor: the PDF goes into the folder the job opened and synced,
  // whatever has become of its path meanwhile.
  const std::string blatt = nach.filename().string();
  if (blatt.empty() || blatt == "." || blatt == "..") return EISDIR;
  const char* n = blatt.c_str();
  if (z.name[0] == 0) {
    // A link never replaces; when replacing is asked for and something is there, the file is
    // linked under a temporary name, which is then renamed over `nach`. Only between those two
    // steps has it a name that a SIGKILL would leave.
    int e = verknuepfen(z.fd, o.fd, n);
    if (e == EEXIST && ersetzen) {
      handler_setzen();
      Zwischen benannt;
      // Named as the job's own, so that the next job in the folder removes it should the
      // process be killed before the rename.
      e = mit_auftragsnamen(o, benannt.name, [&](const char* name) {
        const int f = verknuepfen(z.fd, o.fd, name);
        if (f == 0) {
          benannt.eintrag =
              liste.eintragen(o.fd, [&](Weg& w) { std::memcpy(w.name, name, sizeof w.name); });
        }
        return f;
      });
      if (e != 0) return e;
      if (::renameat(o.fd, benannt.name, o.fd, n) != 0) {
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
    if (::renameat(o.fd, z.name, o.fd, n) != 0) return errno;
  } else {
    bool erledigt = false;
#ifdef RENAME_NOREPLACE
    if (::renameat2(o.fd, z.name, o.fd, n, RENAME_NOREPLACE) == 0)
      erledigt = true;
    else if (errno != EINVAL && errno != ENOSYS)
      return errno;
#endif
    if (!erledigt) {
      // File systems without RENAME_NOREPLACE: a hard link fails with EEXIST when the name is
      // taken.
      if (::linkat(o.fd, z.name, o.fd, n, 0) != 0) return errno;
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

namespace {

// Whether the lock file `fd` is a dead job's: nobody holds its lock, or, on a file system
// without locks, it names a process of this machine that has ended, or it is older than any
// live job's.
bool verwaist(int fd) {
  const int e = sperren(fd, false);
  if (e == 0) return true;
  return ohne_sperren(e) && (kennung_tot(fd) || ungesperrt_verwaist(fd));
}

}  // namespace

void verwaiste_entfernen(const Ordner& o) {
  // Listed through a descriptor of its own: readdir moves the one it reads.
  const int d = ::openat(o.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d < 0) return;  // a folder one may not list: nothing can be told
  DIR* ordner = ::fdopendir(d);
  if (ordner == nullptr) {
    ::close(d);
    return;
  }
  std::vector<std::string> sperren_namen, dateien;
  std::string id;
  try {
    while (const dirent* e = ::readdir(ordner)) {
      if (e->d_name[0] != '.') continue;
      if (sperrname(e->d_name, id))
        sperren_namen.emplace_back(e->d_name);
      else if (auftragsname(e->d_name, id))
        dateien.emplace_back(e->d_name);
    }
  } catch (const std::bad_alloc&) {
  }
  ::closedir(ordner);
  for (const std::string& sperre : sperren_namen) {
    const int fd =
        ::openat(o.fd, sperre.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    // Locked: its job runs. Gone from under its name: another cleaner has it.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !verwaist(fd) ||
        !noch_derselbe(o.fd, sperre.c_str(), fd)) {
      ::close(fd);
      continue;
    }
    // Its job is dead, and no job takes its id while the lock file is there: its files go,
    // then the lock file.
    sperrname(sperre.c_str(), id);
    std::string ihre;
    for (const std::string& datei : dateien) {
      if (!auftragsname(datei.c_str(), ihre) || ihre != id) continue;
      struct stat ds {};
      if (::fstatat(o.fd, datei.c_str(), &ds, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(ds.st_mode))
        ::unlinkat(o.fd, datei.c_str(), 0);
    }
    ::unlinkat(o.fd, sperre.c_str(), 0);
    ::close(fd);
  }
}

// A file name taken from another file's name is one here too: it holds no '/' and no NUL.
std::string als_dateiname(const std::string& stamm) { return stamm; }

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

std::string auslagerung_ordner() {
  const char* t = std::getenv("TMPDIR");
  return t != nullptr && t[0] != 0 ? std::string(t) : std::string("/tmp");
}

int auslagerung_anlegen(int& fd) {
  fd = -1;
  dateigroessen_signal_abfangen();
  const std::filesystem::path ordner = auslagerung_ordner();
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

int auslagerung_reservieren(int fd, uint64_t n) {
#ifdef __linux__
  if (n == 0) return 0;
  int r;
  do r = ::fallocate(fd, 0, 0, static_cast<off_t>(n));
  while (r != 0 && errno == EINTR);
  // File systems that can't reserve (EOPNOTSUPP) leave it to the writes.
  if (r == 0 || errno == EOPNOTSUPP || errno == ENOSYS) return 0;
  return errno;
#else
  (void)fd;
  (void)n;
  return 0;
#endif
}

void auslagerung_schliessen(int fd) {
  if (fd >= 0) ::close(fd);
}

std::thread nebenthread(std::function<void()> arbeit) {
  SignaleAufhalten aufhalten;  // the new thread inherits the blocked mask
  return std::thread(std::move(arbeit));
}

}  // namespace paginor
