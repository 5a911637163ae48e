#include "system/quelle.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>

#include "system/datei.h"
#include "paginor_dateien.h"

#ifdef _WIN32
// ---- Windows ----------------------------------------------------------------------------------
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#include <sys/types.h>
#else
// ---- POSIX ------------------------------------------------------------------------------------
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace paginor {

namespace {

#ifdef _WIN32

int oeffnen(const std::string& datei, uint64_t& groesse) {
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

long long lesen_bei(int fd, uint64_t pos, void* ziel, std::size_t n) {
  if (_lseeki64(fd, static_cast<long long>(pos), SEEK_SET) < 0) return -1;
  const unsigned teil = static_cast<unsigned>(std::min<std::size_t>(n, 1u << 30));
  return _read(fd, ziel, teil);
}

void schliessen(int fd) { _close(fd); }

#else

// What a file that is not a regular file is, for the message.
std::string art(mode_t m) {
  if (S_ISDIR(m)) return ursache(EISDIR);
  if (S_ISFIFO(m)) return "ist eine Pipe (FIFO), keine Bilddatei";
  if (S_ISSOCK(m)) return "ist ein Socket, keine Bilddatei";
  if (S_ISCHR(m) || S_ISBLK(m)) return "ist ein Geraet, keine Bilddatei";
  return "ist keine gewoehnliche Datei, kein Bild";
}

int oeffnen(const std::string& datei, uint64_t& groesse) {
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

long long lesen_bei(int fd, uint64_t pos, void* ziel, std::size_t n) {
  ssize_t r;
  do r = ::pread(fd, ziel, n, static_cast<off_t>(pos));
  while (r < 0 && errno == EINTR);
  return r;
}

void schliessen(int fd) { ::close(fd); }

#endif

}  // namespace

// What a Quelle and its Ausschnitte share: closed when the last of them is gone.
struct QuellInhalt {
  int fd = -1;                    // open file, or -1 for a source in memory
  std::vector<uint8_t> speicher;  // the bytes of a source in memory

  ~QuellInhalt() {
    if (fd >= 0) schliessen(fd);
  }

  // Up to `n` bytes at `pos`; fewer only at the end of the file. Short reads (signals, network
  // file systems) are continued. Throws Fehler naming `name`.
  std::size_t lesen(const std::string& name, uint64_t pos, void* ziel, std::size_t n) const {
    if (fd < 0) {
      if (pos >= speicher.size()) return 0;
      const std::size_t k = std::min<std::size_t>(n, speicher.size() - pos);
      std::memcpy(ziel, speicher.data() + pos, k);
      return k;
    }
    std::size_t gelesen = 0;
    auto* p = static_cast<uint8_t*>(ziel);
    while (gelesen < n) {
      const long long r = lesen_bei(fd, pos + gelesen, p + gelesen, n - gelesen);
      if (r < 0) fehler(name, "kann nicht gelesen werden (" + ursache(errno ? errno : EIO) + ")");
      if (r == 0) break;
      gelesen += static_cast<std::size_t>(r);
    }
    return gelesen;
  }
};

Quelle::Quelle(const std::string& datei) : name_(datei), inhalt_(std::make_shared<QuellInhalt>()) {
  inhalt_->fd = oeffnen(datei, groesse_);
  kopf_.resize(static_cast<std::size_t>(std::min<uint64_t>(groesse_, 64)));
  kopf_.resize(lesen(0, kopf_.data(), kopf_.size()));
}

Quelle::Quelle(const std::string& datei, std::vector<uint8_t> bytes)
    : name_(datei), groesse_(bytes.size()), inhalt_(std::make_shared<QuellInhalt>()) {
  inhalt_->speicher = std::move(bytes);
  const std::vector<uint8_t>& s = inhalt_->speicher;
  kopf_.assign(s.begin(), s.begin() + std::min<std::size_t>(s.size(), 64));
}

Quelle::~Quelle() = default;

std::size_t Quelle::lesen(uint64_t pos, void* ziel, std::size_t n) {
  return inhalt_->lesen(name_, pos, ziel, n);
}

std::vector<uint8_t> Quelle::alles() {
  if (inhalt_->fd < 0) return inhalt_->speicher;
  if (groesse_ > SIZE_MAX / 2)
    fehler(name_, "zu gross, um gelesen zu werden (" + ursache(ENOMEM) + ")");
  std::vector<uint8_t> bytes;
  try {
    bytes.resize(static_cast<std::size_t>(groesse_));
  } catch (const std::bad_alloc&) {
    fehler(name_, "zu gross, um gelesen zu werden (" + ursache(ENOMEM) + ")");
  }
  bytes.resize(lesen(0, bytes.data(), bytes.size()));
  return bytes;
}

Ausschnitt Quelle::ausschnitt(uint64_t von, uint64_t laenge) const {
  Ausschnitt a;
  a.inhalt_ = inhalt_;
  a.name_ = name_;
  a.von_ = von;
  a.laenge_ = laenge;
  return a;
}

void Ausschnitt::lesen(uint64_t pos, void* ziel, std::size_t n) const {
  if (pos > laenge_ || n > laenge_ - pos || inhalt_->lesen(name_, von_ + pos, ziel, n) != n)
    fehler(name_, "wurde waehrend der Umwandlung verkuerzt");
}

}  // namespace paginor
