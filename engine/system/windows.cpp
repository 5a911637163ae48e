// platform.h for Windows. Paths are wide (UTF-16) throughout, in the \\?\ form for the Win32
// calls; input and scratch files are the C runtime's descriptors, temporary PDFs Win32 handles.
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <windows.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <cwctype>
#include <vector>
#include <filesystem>
#include <thread>

#include "system/dateifehler.h"
#include "system/platform.h"
#include "system/platform_gemeinsam.h"
#include "system/windows_pfad.h"

namespace paginor {

namespace {

struct Weg {
  wchar_t pfad[520];
};
Aufraeumliste<Weg> liste;

// The C runtime resets the handler to the default before it calls it; raising the signal again
// ends the process as it would have ended.
extern "C" void aufraeumen(int sig) {
  liste.alle([](int, Weg& w) { DeleteFileW(w.pfad); });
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

// Whether a path is longer than Windows takes: a name of more than 255 UTF-16 units (the limit
// of NTFS, FAT and exFAT alike), or more than 32,767 in all. The system's own codes for that
// differ by file system and call (an invalid name, a name not found), so the path is asked.
bool zu_lang(const std::wstring& p) {
  if (p.size() > 32767) return true;
  std::size_t teil = 0;
  for (const wchar_t c : p) {
    teil = (c == L'\\' || c == L'/') ? 0 : teil + 1;
    if (teil > 255) return true;
  }
  return false;
}

// fehler_von for a call on the path `p`.
int pfad_fehler(DWORD e, const std::wstring& p) {
  const bool kann_laenge_sein = e == ERROR_INVALID_NAME || e == ERROR_FILE_NOT_FOUND ||
                                e == ERROR_PATH_NOT_FOUND || e == ERROR_FILENAME_EXCED_RANGE;
  return kann_laenge_sein && zu_lang(p) ? ENAMETOOLONG : fehler_von(e);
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

std::wstring langer_pfad(const std::filesystem::path& p) {
  const std::wstring& w = p.native();
  auto beginnt = [](const std::wstring& s, const wchar_t* mit) { return s.rfind(mit, 0) == 0; };
  if (w.empty() || beginnt(w, L"\\\\?\\") || beginnt(w, L"\\\\.\\")) return w;
  std::wstring voll(std::max<std::size_t>(w.size() + MAX_PATH, 64), L'\0');
  for (;;) {
    const DWORD n =
        GetFullPathNameW(w.c_str(), static_cast<DWORD>(voll.size()), voll.data(), nullptr);
    if (n == 0) return w;
    if (n < voll.size()) {
      voll.resize(n);
      break;
    }
    voll.resize(n);
  }
  if (beginnt(voll, L"\\\\.\\")) return voll;  // a device stays one
  if (beginnt(voll, L"\\\\")) return L"\\\\?\\UNC\\" + voll.substr(2);
  if (voll.size() >= 3 && voll[1] == L':' && voll[2] == L'\\') return L"\\\\?\\" + voll;
  return w;
}

namespace {

// A handle on the folder itself (FILE_FLAG_BACKUP_SEMANTICS opens folders), shared in every way
// so that it stops nobody, not even renaming the folder: it only tells the folder apart.
HANDLE ordner_griff(const std::wstring& lang) {
  return CreateFileW(lang.c_str(), FILE_READ_ATTRIBUTES,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

bool gleiche_datei(HANDLE a, HANDLE b) {
  BY_HANDLE_FILE_INFORMATION x{}, y{};
  return GetFileInformationByHandle(a, &x) && GetFileInformationByHandle(b, &y) &&
         x.dwVolumeSerialNumber == y.dwVolumeSerialNumber && x.nFileIndexHigh == y.nFileIndexHigh &&
         x.nFileIndexLow == y.nFileIndexLow;
}

std::wstring ordner_lang(const Ordner& o) {
  return langer_pfad(o.pfad.empty() ? std::filesystem::path(L".") : o.pfad);
}

}  // namespace

int ordner_oeffnen(const std::filesystem::path& p, Ordner& o) {
  o.pfad = p;
  const std::wstring lang = ordner_lang(o);
  const DWORD a = GetFileAttributesW(lang.c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return pfad_fehler(GetLastError(), lang);
  if (!(a & FILE_ATTRIBUTE_DIRECTORY)) return ENOTDIR;
  // Kept in Ordner::fd as HandleToLong; a folder that can't be opened so is taken by its path.
  HANDLE h = ordner_griff(lang);
  o.fd = h == INVALID_HANDLE_VALUE ? -1 : HandleToLong(h);
  return 0;
}

void ordner_schliessen(Ordner& o) {
  if (o.fd >= 0) CloseHandle(LongToHandle(o.fd));
  o.fd = -1;
  o.pfad.clear();
}

bool ordner_am_platz(const Ordner& o) {
  if (o.fd < 0) return true;  // nothing to compare with: the path is all there is
  HANDLE jetzt = ordner_griff(ordner_lang(o));
  if (jetzt == INVALID_HANDLE_VALUE) return false;
  const bool gleich = gleiche_datei(LongToHandle(o.fd), jetzt);
  CloseHandle(jetzt);
  return gleich;
}

// Each published file is flushed through its handle after its rename, which commits the rename
// with it.
int ordner_sichern(const Ordner&) { return 0; }

// A temporary file is held open through its handle (kept in Zwischen::fd as HandleToLong, which
// Windows guarantees to be lossless) from its creation until it is published or removed: the
// handle carries its delete-pending state and the lock that tells a concurrent job's clean-up
// that it is alive. Every file is opened with FILE_SHARE_DELETE, so the clean-up and the signal
// handler can remove it by name, and DELETE access, for the rename through the handle.
namespace {

HANDLE griff(const Zwischen& z) { return LongToHandle(z.fd); }

// The byte a job locks in each of its temporary files while it runs, far beyond any data, so
// that the lock stops nothing but another lock. The system drops it when the process ends,
// however it ends.
bool sperren(HANDLE h, bool warten) {
  OVERLAPPED stelle{};
  stelle.OffsetHigh = 0x40000000;
  const DWORD art = LOCKFILE_EXCLUSIVE_LOCK | (warten ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
  return LockFileEx(h, art, 0, 1, 0, &stelle) != 0;
}

// Marks the file for deletion when its last handle closes (also by the system, when the process
// dies), or takes the mark back.
bool loeschen_vormerken(HANDLE h, bool ja) {
  FILE_DISPOSITION_INFO d{};
  d.DeleteFile = ja ? TRUE : FALSE;
  return SetFileInformationByHandle(h, FileDispositionInfo, &d, sizeof d) != 0;
}

bool verstecken(HANDLE h, bool ja) {
  FILE_BASIC_INFO b{};
  if (!GetFileInformationByHandleEx(h, FileBasicInfo, &b, sizeof b)) return false;
  DWORD a =
      ja ? (b.FileAttributes | FILE_ATTRIBUTE_HIDDEN) : (b.FileAttributes & ~FILE_ATTRIBUTE_HIDDEN);
  if (a == 0) a = FILE_ATTRIBUTE_NORMAL;
  FILE_BASIC_INFO neu{};  // the times 0: left as they are
  neu.FileAttributes = a;
  return SetFileInformationByHandle(h, FileBasicInfo, &neu, sizeof neu) != 0;
}

// A rename refused with ERROR_ACCESS_DENIED says little: the destination may be read-only, or
// open in another program (a viewer showing the PDF), which the user can end. Whether it is open
// is asked by opening it without sharing anything: that fails against any other open handle
// that reads, writes or deletes, whatever that one shares (a viewer that shares all refuses a
// rename over its file all the same).
int umbenennen_fehler(DWORD e, const std::wstring& ziel) {
  if (e == ERROR_ACCESS_DENIED) {
    const DWORD a = GetFileAttributesW(ziel.c_str());
    if (a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY)) {
      if (a & FILE_ATTRIBUTE_READONLY) return EACCES;
      HANDLE h = CreateFileW(ziel.c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
      if (h != INVALID_HANDLE_VALUE)
        CloseHandle(h);
      else if (GetLastError() == ERROR_SHARING_VIOLATION || GetLastError() == ERROR_LOCK_VIOLATION)
        return EBUSY;
    }
  }
  return pfad_fehler(e, ziel);
}

// ".paginor-" eight hex digits ".tmp": the names zufallsname gives, and nothing else.
bool unser_name(const wchar_t* n) {
  constexpr wchar_t vorn[] = L".paginor-";
  constexpr std::size_t l = sizeof vorn / sizeof(wchar_t) - 1;
  if (std::wcsncmp(n, vorn, l) != 0) return false;
  for (std::size_t i = l; i < l + 8; ++i)
    if (!std::iswxdigit(n[i])) return false;
  return std::wcscmp(n + l + 8, L".tmp") == 0;
}

constexpr DWORD alle_teilen = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

}  // namespace

namespace {

// The file is created delete-on-close (FILE_FLAG_DELETE_ON_CLOSE): from the moment it exists the
// system removes it when its handle closes, also when the process is killed before it could set
// a mark. Published by linking its final name to it (FileLinkInformation, NTFS and Wine), after
// which closing the handle removes only the temporary name. Where the file system has no hard
// links (FAT, exFAT), its data is copied into a file of the kind below at publishing.
int beim_schliessen_weg_anlegen(const Ordner& o, Zwischen& z) {
  return mit_zufallsnamen(z.name, [&](const char*) {
    const std::wstring p = langer_pfad(zwischen_pfad(o, z));
    HANDLE h = CreateFileW(p.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, alle_teilen, nullptr,
                           CREATE_NEW, FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE) return pfad_fehler(GetLastError(), p);
    if (!sperren(h, true)) {
      const int e = fehler_von(GetLastError());
      CloseHandle(h);
      return e;
    }
    z.fd = HandleToLong(h);
    z.beim_schliessen_weg = true;
    return 0;
  });
}

int vorgemerkt_anlegen(const Ordner& o, bool namenlos_erlaubt, Zwischen& z);

}  // namespace

int zwischen_anlegen(const Ordner& o, bool namenlos_erlaubt, Zwischen& z) {
  handler_setzen();
  z = Zwischen();
  if (namenlos_erlaubt) {
    const int e = beim_schliessen_weg_anlegen(o, z);
    // A file system that refuses the flag takes the way below.
    if (e != EINVAL && e != ENOSYS && e != EOPNOTSUPP) return e;
    z = Zwischen();
  }
  return vorgemerkt_anlegen(o, namenlos_erlaubt, z);
}

namespace {

// A file marked delete-pending just after its creation (or, where the file system refuses the
// mark or a named file is asked for, a named one, listed for clean-up).
int vorgemerkt_anlegen(const Ordner& o, bool namenlos_erlaubt, Zwischen& z) {
  return mit_zufallsnamen(z.name, [&](const char*) {
    const std::wstring p = langer_pfad(zwischen_pfad(o, z));
    HANDLE h = CreateFileW(p.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, alle_teilen, nullptr,
                           CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr);
    if (h == INVALID_HANDLE_VALUE) return pfad_fehler(GetLastError(), p);
    if (!sperren(h, true)) {
      const int e = fehler_von(GetLastError());
      loeschen_vormerken(h, true);
      CloseHandle(h);
      return e;
    }
    // The system removes a delete-pending file when the process dies in any way, so it needs no
    // clean-up at all. Where the file system refuses the mark (or a named file is asked for), the
    // file is named: removed on failure and on signals, and else by the next job's clean-up
    // once no lock holds it. That clean-up may have opened the file before it was locked and
    // marked it; it is this job's, so the mark is taken back.
    if (!(namenlos_erlaubt && loeschen_vormerken(h, true))) {
      loeschen_vormerken(h, false);
      if (p.size() < sizeof(Weg::pfad) / sizeof(wchar_t))
        z.eintrag = liste.eintragen(1, [&](Weg& weg) { std::wcscpy(weg.pfad, p.c_str()); });
    }
    z.fd = HandleToLong(h);
    return 0;
  });
}

}  // namespace

std::FILE* zwischen_strom(const Zwischen& z) {
  HANDLE kopie = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), griff(z), GetCurrentProcess(), &kopie, 0, FALSE,
                       DUPLICATE_SAME_ACCESS)) {
    errno = fehler_von(GetLastError());
    return nullptr;
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(kopie), _O_WRONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(kopie);
    return nullptr;
  }
  std::FILE* f = _fdopen(fd, "wb");
  if (f == nullptr) _close(fd);
  return f;
}

// The handle stays: it is the file's lock and, for a delete-pending file, all that keeps it.
int zwischen_zumachen(Zwischen&) { return 0; }

int zwischen_sichern(const Ordner&, const Zwischen& z) {
  if (z.fd < 0) return EBADF;
  return FlushFileBuffers(griff(z)) ? 0 : fehler_von(GetLastError());
}

void zwischen_anstossen(const Zwischen&) {}

// A new file takes its permissions from its folder's access list, as the replaced one did.
int rechte_uebernehmen(const Zwischen&, const std::filesystem::path&) { return 0; }

namespace {

// NtSetInformationFile's FILE_LINK_INFORMATION, which the Win32 headers leave to the driver kit.
struct Verknuepfung {
  BOOLEAN ReplaceIfExists;
  HANDLE RootDirectory;
  ULONG FileNameLength;
  WCHAR FileName[1];
};
struct EaStatus {
  union {
    LONG Status;
    PVOID Pointer;
  };
  ULONG_PTR Information;
};
using NtSetzen = LONG(NTAPI*)(HANDLE, EaStatus*, PVOID, ULONG, int);
using NtNachWin32 = ULONG(NTAPI*)(LONG);
constexpr int datei_verknuepfung = 11;  // FileLinkInformation

// Links the file of `h` at `ziel` (the \\?\ form), replacing what is there if `ersetzen`. 0, the
// Win32 error, or ERROR_NOT_SUPPORTED where the file system has no hard links.
DWORD verknuepfen(HANDLE h, const std::wstring& ziel, bool ersetzen) {
  static const HMODULE nt = GetModuleHandleW(L"ntdll.dll");
  static const auto setzen = nt ? reinterpret_cast<NtSetzen>(reinterpret_cast<void*>(
                                      GetProcAddress(nt, "NtSetInformationFile")))
                                : nullptr;
  static const auto nach_win32 = nt ? reinterpret_cast<NtNachWin32>(reinterpret_cast<void*>(
                                          GetProcAddress(nt, "RtlNtStatusToDosError")))
                                    : nullptr;
  if (setzen == nullptr || nach_win32 == nullptr || ziel.rfind(L"\\\\?\\", 0) != 0)
    return ERROR_NOT_SUPPORTED;
  // The native form of a \\?\ path is the same path under \??\.
  const std::wstring nativ = L"\\??\\" + ziel.substr(4);
  std::vector<unsigned char> puffer(sizeof(Verknuepfung) + nativ.size() * sizeof(wchar_t));
  auto* v = reinterpret_cast<Verknuepfung*>(puffer.data());
  v->ReplaceIfExists = ersetzen ? TRUE : FALSE;
  v->RootDirectory = nullptr;
  v->FileNameLength = static_cast<ULONG>(nativ.size() * sizeof(wchar_t));
  std::memcpy(v->FileName, nativ.c_str(), nativ.size() * sizeof(wchar_t));
  EaStatus status{};
  const LONG s = setzen(h, &status, v, static_cast<ULONG>(puffer.size()), datei_verknuepfung);
  if (s >= 0) return 0;
  const DWORD e = nach_win32(s);
  // FAT and exFAT: no second name for a file.
  if (e == ERROR_INVALID_FUNCTION || e == ERROR_NOT_SUPPORTED || e == ERROR_INVALID_PARAMETER ||
      e == ERROR_CALL_NOT_IMPLEMENTED)
    return ERROR_NOT_SUPPORTED;
  return e;
}

// Copies everything written to `von` into `nach` (both at their start). 0 or errno.
int umkopieren(HANDLE von, HANDLE nach) {
  LARGE_INTEGER anfang{};
  if (!SetFilePointerEx(von, anfang, nullptr, FILE_BEGIN) ||
      !SetFilePointerEx(nach, anfang, nullptr, FILE_BEGIN))
    return fehler_von(GetLastError());
  std::vector<char> puffer(1 << 20);
  for (;;) {
    DWORD gelesen = 0;
    if (!ReadFile(von, puffer.data(), static_cast<DWORD>(puffer.size()), &gelesen, nullptr))
      return fehler_von(GetLastError());
    if (gelesen == 0) return 0;
    DWORD geschrieben = 0;
    if (!WriteFile(nach, puffer.data(), gelesen, &geschrieben, nullptr))
      return fehler_von(GetLastError());
    if (geschrieben != gelesen) return ENOSPC;
  }
}

int vorgemerkt_veroeffentlichen(Zwischen& z, const std::filesystem::path& nach, bool ersetzen);

}  // namespace

int zwischen_veroeffentlichen(const Ordner& o, Zwischen& z, const std::filesystem::path& nach,
                              bool ersetzen) {
  if (z.fd < 0) return EBADF;
  if (!z.beim_schliessen_weg) return vorgemerkt_veroeffentlichen(z, nach, ersetzen);
  HANDLE h = griff(z);
  const std::wstring ziel = langer_pfad(nach);
  // The data first, so that the name never shows an incomplete file.
  if (!FlushFileBuffers(h)) return fehler_von(GetLastError());
  // Attributes belong to the file, not to one of its names: the published one is not hidden.
  if (!verstecken(h, false)) return fehler_von(GetLastError());
  const DWORD e = verknuepfen(h, ziel, ersetzen);
  if (e == ERROR_NOT_SUPPORTED) {
    verstecken(h, true);
    // No hard links here: the data goes into a file that can be renamed, which is published.
    Zwischen kopie;
    if (const int f = vorgemerkt_anlegen(o, true, kopie)) return f;
    if (const int f = umkopieren(h, griff(kopie))) {
      zwischen_entfernen(o, kopie);
      return f;
    }
    if (const int f = vorgemerkt_veroeffentlichen(kopie, nach, ersetzen)) {
      zwischen_entfernen(o, kopie);
      return f;
    }
    zwischen_entfernen(o, z);
    return 0;
  }
  if (e != 0) {
    verstecken(h, true);
    if (e == ERROR_ALREADY_EXISTS || e == ERROR_FILE_EXISTS) return EEXIST;
    return umbenennen_fehler(e, ziel);
  }
  // Published: closing the handle removes the temporary name only; the flush commits the link.
  const int f = FlushFileBuffers(h) ? 0 : fehler_von(GetLastError());
  CloseHandle(h);
  z = Zwischen();
  return f;
}

namespace {

int vorgemerkt_veroeffentlichen(Zwischen& z, const std::filesystem::path& nach, bool ersetzen) {
  HANDLE h = griff(z);
  // Taken back unconditionally: a mark left would remove the published file when it closes.
  if (!loeschen_vormerken(h, false)) return fehler_von(GetLastError());
  // Back to a temporary file: marked again, which a named file takes as well (it is no worse for
  // it), or refuses where the file system can't (it stays named).
  auto zurueck = [&] {
    verstecken(h, true);
    loeschen_vormerken(h, true);
  };
  if (!verstecken(h, false)) {
    const int e = fehler_von(GetLastError());
    zurueck();
    return e;
  }
  // Renamed through the handle: the name it had is not needed (nor, while the file is
  // delete-pending, usable), and refusing to replace is the rename's own, atomic check.
  const std::wstring ziel = langer_pfad(nach);
  std::vector<unsigned char> puffer(sizeof(FILE_RENAME_INFO) + ziel.size() * sizeof(wchar_t));
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(puffer.data());
  info->ReplaceIfExists = ersetzen ? TRUE : FALSE;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(ziel.size() * sizeof(wchar_t));
  std::memcpy(info->FileName, ziel.c_str(), (ziel.size() + 1) * sizeof(wchar_t));
  if (!SetFileInformationByHandle(h, FileRenameInfo, info, static_cast<DWORD>(puffer.size()))) {
    const DWORD e = GetLastError();
    zurueck();
    return umbenennen_fehler(e, ziel);
  }
  // Published: whatever comes now, the file is the user's.
  const int e = FlushFileBuffers(h) ? 0 : fehler_von(GetLastError());
  CloseHandle(h);
  z.fd = -1;
  liste.austragen(z.eintrag);
  z.eintrag = -1;
  z.name[0] = 0;
  return e;
}

}  // namespace

void zwischen_entfernen(const Ordner& o, Zwischen& z) {
  bool weg = false;
  if (z.fd >= 0) {
    weg = z.beim_schliessen_weg || loeschen_vormerken(griff(z), true);
    CloseHandle(griff(z));
    z.fd = -1;
  }
  if (!weg && z.name[0] != 0) DeleteFileW(langer_pfad(zwischen_pfad(o, z)).c_str());
  liste.austragen(z.eintrag);
  z.eintrag = -1;
  z.name[0] = 0;
  z.beim_schliessen_weg = false;
}

void verwaiste_entfernen(const Ordner& o) {
  const std::wstring ordner = langer_pfad(o.pfad.empty() ? std::filesystem::path(L".") : o.pfad);
  const std::wstring vorn = ordner.empty() || ordner.back() == L'\\' ? ordner : ordner + L"\\";
  WIN32_FIND_DATAW d;
  HANDLE suche = FindFirstFileExW((vorn + L".paginor-*.tmp").c_str(), FindExInfoBasic, &d,
                                  FindExSearchNameMatch, nullptr, 0);
  if (suche == INVALID_HANDLE_VALUE) return;
  do {
    constexpr DWORD keine_datei =
        FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
    if (!unser_name(d.cFileName) || (d.dwFileAttributes & keine_datei)) continue;
    // A live job's delete-pending file can't be opened at all; its named one is locked.
    HANDLE h = CreateFileW((vorn + d.cFileName).c_str(), GENERIC_READ | DELETE, alle_teilen,
                           nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) continue;
    FILE_BASIC_INFO b{};
    // The lock is held until the handle closes, after the mark: a job that creates a file of
    // this name meanwhile locks it only then, and finds and takes back the mark.
    if (GetFileInformationByHandleEx(h, FileBasicInfo, &b, sizeof b) &&
        !(b.FileAttributes & keine_datei) && sperren(h, false))
      loeschen_vormerken(h, true);
    CloseHandle(h);
  } while (FindNextFileW(suche, &d));
  FindClose(suche);
}

std::string als_dateiname(const std::string& stamm) {
  // What Win32 refuses in a file name: the separators, the drive's colon (which also opens an
  // NTFS stream), wildcards, quotes, redirections and the control characters.
  std::string name = stamm;
  for (char& c : name)
    if (static_cast<unsigned char>(c) < 0x20 || std::strchr("<>:\"/\\|?*", c) != nullptr) c = '_';
  return name;
}

bool geraetename(const std::string& name) {
  // Win32 reads the part before the first dot, without the spaces that end it; trailing dots
  // are dropped before that and leave the same part.
  std::string s = name.substr(0, name.find('.'));
  while (!s.empty() && s.back() == ' ') s.pop_back();
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (s == "NUL" || s == "CON" || s == "PRN" || s == "AUX") return true;
  // The console's input and output, which Win32 opens by these names in any folder.
  if (s == "CONIN$" || s == "CONOUT$") return true;
  return s.size() == 4 && (s.rfind("COM", 0) == 0 || s.rfind("LPT", 0) == 0) && s[3] >= '1' &&
         s[3] <= '9';
}

int ersetzen_erlaubt(const std::filesystem::path& ziel) {
  const std::wstring lang = langer_pfad(ziel);
  const DWORD a = GetFileAttributesW(lang.c_str());
  if (a == INVALID_FILE_ATTRIBUTES) {
    const int e = pfad_fehler(GetLastError(), lang);
    return e == ENOENT ? 0 : e;
  }
  if (a & FILE_ATTRIBUTE_DIRECTORY) return 0;  // the rename says why not
  return (a & FILE_ATTRIBUTE_READONLY) ? EACCES : 0;
}

// A temporary file holds a handle, not one of the C runtime's few descriptors, and a process
// may hold millions: no bound.
std::size_t namenlose_hoechstens() { return SIZE_MAX; }

// No file state to tell a file checked ahead from one written since (eingabe_stand): nothing
// runs beside the job.
std::size_t nebenbei_deskriptoren() { return 0; }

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

std::string auslagerung_ordner() {
  wchar_t ordner[MAX_PATH + 1];
  const DWORD n = GetTempPathW(MAX_PATH + 1, ordner);
  if (n == 0 || n > MAX_PATH) return "%TEMP%";
  const std::u8string u = std::filesystem::path(ordner).u8string();
  return std::string(u.begin(), u.end());
}

// The scratch file grows as it is written; a full disk shows then.
int auslagerung_reservieren(int, uint64_t) { return 0; }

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

int schreiben_bei(int fd, uint64_t pos, const void* daten, std::size_t n,
                  std::size_t& geschrieben) {
  return ganz_uebertragen(_write, fd, pos, static_cast<const char*>(daten), n, geschrieben);
}

void auslagerung_schliessen(int fd) {
  if (fd >= 0) _close(fd);
}

int eingabe_oeffnen(const std::string& datei, uint64_t& groesse) {
  int fd = -1;
  const std::wstring lang = langer_pfad(pfad(datei));
  _doserrno = 0;
  if (_wsopen_s(&fd, lang.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT, _SH_DENYNO, 0) != 0) {
    // The C runtime's errno says EACCES for a file another program holds without sharing it;
    // the system's own code says it is in use.
    const int eigen = errno_von_systemfehler(static_cast<int>(_doserrno));
    const int crt = eigen != 0 ? eigen : errno;
    const int e = (crt == ENOENT || crt == EINVAL) && zu_lang(lang) ? ENAMETOOLONG
                  : crt                                             ? crt
                                                                    : ENOENT;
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

int eingabe_stand(int, Dateistand&) { return ENOSYS; }

unsigned rechenkerne() { return std::max(1u, std::thread::hardware_concurrency()); }

std::thread nebenthread(std::function<void()> arbeit) { return std::thread(std::move(arbeit)); }

}  // namespace paginor
