// platform.h for POSIX systems (Linux, macOS), its side that is no job's folder: input files
// opened without waiting, reads and writes at an offset, how many descriptors a job may hold,
// the cores it may use. posix.cpp holds the folders, temporary files and publishing.
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <string>
#include <thread>

#include "system/dateifehler.h"
#include "system/platform.h"

namespace paginor {

namespace {

// How many descriptors below `grenze` are open now (counted up to 1024: above that, those few
// that a process may hold make no difference to half the limit).
rlim_t offene_deskriptoren(rlim_t grenze) {
  rlim_t n = 0;
  for (int fd = 0; fd < static_cast<int>(grenze < 1024 ? grenze : 1024); ++fd)
    if (::fcntl(fd, F_GETFD) != -1) ++n;
  return n;
}

// What a job needs open besides its unnamed files, at the most: the folder, an input file, the
// stream's copy of a temporary file's descriptor, the lock file and a named file once named
// ones are made, the folder's listing when orphans are looked for, and two for the libraries
// and the system (a locale's files, a colour profile).
constexpr rlim_t auftrag_braucht = 8;

// The descriptors work beside the job may hold of `frei` ones left: a quarter, at most
// nebenbei_hoechstens, so that under a small limit the job's own files come first.
constexpr rlim_t nebenbei_hoechstens = 9;
rlim_t nebenbei_aus(rlim_t frei) { return std::min<rlim_t>(frei / 4, nebenbei_hoechstens); }

}  // namespace

std::size_t namenlose_hoechstens() {
  static std::once_flag einmal;
  std::call_once(einmal, [] {
    // The soft limit is often far below the hard one (1024 on many desktops): raised, unnamed
    // files, which nothing outlives, cover any real job.
    struct rlimit r {};
    if (::getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < r.rlim_max) {
      r.rlim_cur = r.rlim_max;
      ::setrlimit(RLIMIT_NOFILE, &r);
    }
  });
  struct rlimit r {};
  if (::getrlimit(RLIMIT_NOFILE, &r) != 0) return 0;
  if (r.rlim_cur == RLIM_INFINITY) return 65536;
  // Half the limit: the other half stays for everything else the process has open. Under a
  // small limit, what is open already and what the job needs besides come first; what is left
  // may be none, and the job's files are then all named (they hold no descriptor while waiting).
  const rlim_t belegt = offene_deskriptoren(r.rlim_cur) + auftrag_braucht;
  rlim_t frei = r.rlim_cur > belegt ? r.rlim_cur - belegt : 0;
  // The scan checks running ahead keep theirs (nebenbei_deskriptoren).
  frei -= std::min<rlim_t>(frei, nebenbei_aus(frei));
  frei = std::min<rlim_t>({frei, r.rlim_cur / 2, 65536});
  return static_cast<std::size_t>(frei);
}

std::size_t nebenbei_deskriptoren() {
  namenlose_hoechstens();  // the soft limit raised first, as the job's count sees it
  struct rlimit r {};
  if (::getrlimit(RLIMIT_NOFILE, &r) != 0) return 0;
  if (r.rlim_cur == RLIM_INFINITY) return nebenbei_hoechstens;
  const rlim_t belegt = offene_deskriptoren(r.rlim_cur) + auftrag_braucht;
  return static_cast<std::size_t>(nebenbei_aus(r.rlim_cur > belegt ? r.rlim_cur - belegt : 0));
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

int schreiben_bei(int fd, uint64_t pos, const void* daten, std::size_t n,
                  std::size_t& geschrieben) {
  return ganz_uebertragen(::pwrite, fd, pos, static_cast<const char*>(daten), n, geschrieben);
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

int eingabe_stand(int fd, Dateistand& stand) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return errno;
  stand.geraet = static_cast<uint64_t>(st.st_dev);
  stand.knoten = static_cast<uint64_t>(st.st_ino);
  stand.groesse = static_cast<uint64_t>(st.st_size);
#if defined(__APPLE__)
  const timespec inhalt = st.st_mtimespec, status = st.st_ctimespec;
#else
  const timespec inhalt = st.st_mtim, status = st.st_ctim;
#endif
  stand.inhalt_ns = int64_t{inhalt.tv_sec} * 1000000000 + inhalt.tv_nsec;
  stand.status_ns = int64_t{status.tv_sec} * 1000000000 + status.tv_nsec;
  return 0;
}

unsigned rechenkerne() {
#if defined(__linux__)
  cpu_set_t menge;
  if (::sched_getaffinity(0, sizeof menge, &menge) == 0) return std::max(1, CPU_COUNT(&menge));
#endif
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace paginor
