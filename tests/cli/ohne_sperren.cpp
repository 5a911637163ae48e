// ohne_sperren PROGRAM ARG...: runs PROGRAM as on a file system that has no locks and no unnamed
// files (NFSv3 without its lock daemon): the kernel answers every file lock (fcntl's F_SETLK,
// F_SETLKW, F_OFD_SETLK, F_OFD_SETLKW and flock) with ENOLCK and every O_TMPFILE open with
// EOPNOTSUPP, through a seccomp filter that PROGRAM and its children inherit. Everything else
// is the real system. Exits 77 where the filter can't be had (another architecture, no seccomp).
#include <errno.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <stdio.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <vector>

namespace {

sock_filter anweisung(unsigned short code, unsigned k, unsigned char jt = 0, unsigned char jf = 0) {
  return sock_filter{code, jt, jf, k};
}

constexpr unsigned erlauben = SECCOMP_RET_ALLOW;
constexpr unsigned keine_sperre = SECCOMP_RET_ERRNO | ENOLCK;
constexpr unsigned keine_namenlose = SECCOMP_RET_ERRNO | EOPNOTSUPP;
// The kernel's own O_TMPFILE bit (glibc's O_TMPFILE and __O_TMPFILE add O_DIRECTORY to it).
constexpr unsigned tmpfile_bit = 020000000;

unsigned argument(int n) { return offsetof(seccomp_data, args) + 8 * n; }  // its low 32 bits

// The filter: one block per system call, each ending in its answer.
std::vector<sock_filter> filter() {
  std::vector<sock_filter> f;
  auto laden = [&](unsigned wo) { f.push_back(anweisung(BPF_LD | BPF_W | BPF_ABS, wo)); };
  auto antwort = [&](unsigned a) { f.push_back(anweisung(BPF_RET | BPF_K, a)); };
  // if A == k: answer `a`, else go on
  auto wenn_gleich = [&](unsigned k, unsigned a) {
    f.push_back(anweisung(BPF_JMP | BPF_JEQ | BPF_K, k, 0, 1));
    antwort(a);
  };
  // if A has a bit of k: answer `a`, else go on
  auto wenn_bit = [&](unsigned k, unsigned a) {
    f.push_back(anweisung(BPF_JMP | BPF_JSET | BPF_K, k, 0, 1));
    antwort(a);
  };
  // if the call is `nr`: the block that follows (`laenge` instructions), else past it
  auto aufruf = [&](unsigned nr, unsigned char laenge) {
    laden(offsetof(seccomp_data, nr));
    f.push_back(anweisung(BPF_JMP | BPF_JEQ | BPF_K, nr, 0, laenge));
  };
  // The call numbers below are x86-64's: any other architecture is left alone.
  laden(offsetof(seccomp_data, arch));
  f.push_back(anweisung(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0));
  antwort(erlauben);

  aufruf(SYS_flock, 1);
  antwort(keine_sperre);

  aufruf(SYS_fcntl, 10);
  laden(argument(1));
  for (unsigned cmd : {F_SETLK, F_SETLKW, F_OFD_SETLK, F_OFD_SETLKW})
    wenn_gleich(cmd, keine_sperre);
  antwort(erlauben);

  aufruf(SYS_openat, 4);
  laden(argument(2));
  wenn_bit(tmpfile_bit, keine_namenlose);
  antwort(erlauben);

  aufruf(SYS_open, 4);
  laden(argument(1));
  wenn_bit(tmpfile_bit, keine_namenlose);
  antwort(erlauben);

  antwort(erlauben);
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fputs("Aufruf: ohne_sperren PROGRAMM ARGUMENT...\n", stderr);
    return 2;
  }
#if !defined(__x86_64__)
  return 77;
#else
  std::vector<sock_filter> f = filter();
  sock_fprog prog{static_cast<unsigned short>(f.size()), f.data()};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) != 0) {
    perror("ohne_sperren: seccomp");
    return 77;
  }
  execvp(argv[1], argv + 1);
  perror("ohne_sperren: exec");
  return 127;
#endif
}
