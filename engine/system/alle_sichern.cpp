// zwischen_alle_sichern: the per-image job's files made durable together. On Linux every
// file's fdatasync goes to the kernel at once through an io_uring of the job's one thread, so
// that the file system commits and flushes for many files in one go, where one fsync after the
// other waits for a journal commit or a cache flush each (10,000 files: 0.14 s against 0.6 to
// 1.3 s on ext4, bench/notes.md). Where the system has no io_uring or refuses it (old kernels,
// containers that forbid it), and on other systems, one zwischen_sichern after the other.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "system/platform.h"

#ifdef __linux__
#include <linux/io_uring.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace paginor {

namespace {

int einzeln_sichern(const Ordner& o, const Zwischen* z, std::size_t n, std::size_t& fehlerhaft) {
  for (std::size_t i = 0; i < n; ++i) {
    if (const int e = zwischen_sichern(o, z[i])) {
      fehlerhaft = i;
      return e;
    }
  }
  return 0;
}

#ifdef __linux__

// Files a round at most (the ring's size).
constexpr std::size_t je_runde = 256;

// A submission and completion ring of the kernel's (io_uring_setup(2)), mapped into memory.
class Ring {
 public:
  // False when the system offers none; then nothing is held.
  bool oeffnen() {
    io_uring_params p{};
    const long r = ::syscall(__NR_io_uring_setup, static_cast<unsigned>(je_runde), &p);
    if (r < 0) return false;
    fd_ = static_cast<int>(r);
    sq_groesse_ = p.sq_off.array + p.sq_entries * sizeof(unsigned);
    cq_groesse_ = p.cq_off.cqes + p.cq_entries * sizeof(io_uring_cqe);
    sqe_groesse_ = p.sq_entries * sizeof(io_uring_sqe);
    sq_ = abbilden(sq_groesse_, IORING_OFF_SQ_RING);
    cq_ = abbilden(cq_groesse_, IORING_OFF_CQ_RING);
    sqes_ = static_cast<io_uring_sqe*>(abbilden(sqe_groesse_, IORING_OFF_SQES));
    if (sq_ == nullptr || cq_ == nullptr || sqes_ == nullptr || p.sq_entries < je_runde ||
        p.cq_entries < je_runde)
      return false;
    p_ = p;
    return true;
  }

  ~Ring() {
    if (sqes_ != nullptr) ::munmap(sqes_, sqe_groesse_);
    if (cq_ != nullptr) ::munmap(cq_, cq_groesse_);
    if (sq_ != nullptr) ::munmap(sq_, sq_groesse_);
    if (fd_ >= 0) ::close(fd_);
  }

  // fdatasync of each of the `n` descriptors (n <= je_runde), all submitted at once; waits
  // for every one and puts its result (0 or an errno value) into `ergebnis`. Where the ring
  // itself fails, the results it did not deliver are EIO: their files may not be on the disk.
  void sichern(const int* fds, std::size_t n, int* ergebnis) {
    std::fill(ergebnis, ergebnis + n, EIO);
    unsigned* sq_ende = feld(sq_, p_.sq_off.tail);
    const unsigned sq_maske = *feld(sq_, p_.sq_off.ring_mask);
    unsigned* sq_liste = feld(sq_, p_.sq_off.array);
    unsigned ende = *sq_ende;
    for (std::size_t i = 0; i < n; ++i, ++ende) {
      const unsigned platz = ende & sq_maske;
      io_uring_sqe& e = sqes_[platz];
      std::memset(&e, 0, sizeof e);
      e.opcode = IORING_OP_FSYNC;
      e.fd = fds[i];
      e.fsync_flags = IORING_FSYNC_DATASYNC;
      e.user_data = i;
      sq_liste[platz] = platz;
    }
    __atomic_store_n(sq_ende, ende, __ATOMIC_RELEASE);
    unsigned* cq_anfang = feld(cq_, p_.cq_off.head);
    unsigned* cq_ende = feld(cq_, p_.cq_off.tail);
    const unsigned cq_maske = *feld(cq_, p_.cq_off.ring_mask);
    const auto* cqes =
        reinterpret_cast<const io_uring_cqe*>(static_cast<char*>(cq_) + p_.cq_off.cqes);
    std::size_t eingereicht = 0, fertig = 0;
    while (fertig < n) {
      const long r = ::syscall(__NR_io_uring_enter, fd_, static_cast<unsigned>(n - eingereicht), 1u,
                               IORING_ENTER_GETEVENTS, nullptr, 0);
      if (r < 0) {
        if (errno == EINTR) continue;
        return;
      }
      eingereicht += static_cast<std::size_t>(r);
      unsigned anfang = *cq_anfang;
      for (; anfang != __atomic_load_n(cq_ende, __ATOMIC_ACQUIRE); ++anfang, ++fertig) {
        const io_uring_cqe& c = cqes[anfang & cq_maske];
        if (c.user_data < n) ergebnis[c.user_data] = c.res < 0 ? -c.res : 0;
      }
      __atomic_store_n(cq_anfang, anfang, __ATOMIC_RELEASE);
    }
  }

 private:
  void* abbilden(std::size_t groesse, long long wo) {
    void* p = ::mmap(nullptr, groesse, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd_, wo);
    return p == MAP_FAILED ? nullptr : p;
  }
  static unsigned* feld(void* ring, unsigned versatz) {
    return reinterpret_cast<unsigned*>(static_cast<char*>(ring) + versatz);
  }

  int fd_ = -1;
  io_uring_params p_{};
  void* sq_ = nullptr;
  void* cq_ = nullptr;
  io_uring_sqe* sqes_ = nullptr;
  std::size_t sq_groesse_ = 0, cq_groesse_ = 0, sqe_groesse_ = 0;
};

// As sync_fehler in posix.cpp: file systems without a disk behind them answer EINVAL or EROFS,
// which means there is nothing to do.
int ergebnis_deuten(int e) { return e == EINVAL || e == EROFS ? 0 : e; }

#endif

}  // namespace

int zwischen_alle_sichern(const Ordner& o, const Zwischen* z, std::size_t n,
                          std::size_t& fehlerhaft) {
#ifdef __linux__
  Ring ring;
  if (n < 2 || !ring.oeffnen()) return einzeln_sichern(o, z, n, fehlerhaft);
  std::vector<int> fds(je_runde), ring_ergebnis(je_runde), ergebnis(je_runde);
  std::vector<std::size_t> stelle(je_runde);
  for (std::size_t ab = 0; ab < n; ab += je_runde) {
    const std::size_t m = std::min(je_runde, n - ab);
    // Unnamed files, whose descriptor is open, through the ring; named ones, whose descriptor
    // was closed once written, one by one, each opened again for its sync alone, so that a job
    // past its descriptor limit stays within it.
    std::size_t k = 0;
    for (std::size_t i = 0; i < m; ++i) {
      if (z[ab + i].fd < 0) continue;
      fds[k] = z[ab + i].fd;
      stelle[k++] = i;
    }
    ring.sichern(fds.data(), k, ring_ergebnis.data());
    for (std::size_t j = 0; j < k; ++j) ergebnis[stelle[j]] = ergebnis_deuten(ring_ergebnis[j]);
    for (std::size_t i = 0; i < m; ++i)
      if (z[ab + i].fd < 0) ergebnis[i] = zwischen_sichern(o, z[ab + i]);
    for (std::size_t i = 0; i < m; ++i) {
      if (ergebnis[i] != 0) {
        fehlerhaft = ab + i;
        return ergebnis[i];
      }
    }
  }
  return 0;
#else
  return einzeln_sichern(o, z, n, fehlerhaft);
#endif
}

}  // namespace paginor
