// The file operations that standard C++ cannot do portably: opening and reading input files,
// temporary files that leave nothing behind, publishing them under their final names, and
// making that durable. Everything operating-system specific in the engine lives behind this
// header, in posix.cpp with posix_dateien.cpp, and in windows.cpp; CMake builds the target
// system's.
//
// Functions return 0 or an errno value and none throws, except eingabe_oeffnen, whose messages
// say what a path is in each system's own terms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

namespace paginor {

// The errno value for an error number of std::system_category (on POSIX errno itself, on
// Windows GetLastError's codes), so that a cause is worded once; 0 for a code with none.
int errno_von_systemfehler(int code);

// Opens the input file `datei` (UTF-8 path) for reading and gives its size. Only a regular file
// is accepted, and opening never blocks (a FIFO named x.jpg must not hang the window). Throws
// Fehler "<datei>: <cause>" naming what the path is when it is no regular file.
int eingabe_oeffnen(const std::string& datei, uint64_t& groesse);
void eingabe_schliessen(int fd);

// What tells one state of an open file from another: the file it is (device, inode), its size
// and the times of its last change of content and of status. Equal for two opens only when the
// file has not been replaced or written in between.
struct Dateistand {
  uint64_t geraet = 0, knoten = 0, groesse = 0;
  int64_t inhalt_ns = 0, status_ns = 0;
  bool operator==(const Dateistand&) const = default;
};

// The state of the open file `fd`. 0 or errno; ENOSYS where the system gives no such identity
// (Windows: the times there need not change with every write).
int eingabe_stand(int fd, Dateistand& stand);

// How many processors this process may run on (its affinity mask where the system has one).
unsigned rechenkerne();

// A thread for work beside the job's own, started with the clean-up signals blocked, so that
// they always reach the job's thread, whose named temporary files they remove.
std::thread nebenthread(std::function<void()> arbeit);

// Reads up to `n` bytes at `pos` of the open file `fd` into `ziel`, continuing after short
// reads (signals, network file systems) until `n` are read or the file ends; `gelesen` says how
// many were. 0 or errno.
int lesen_bei(int fd, uint64_t pos, void* ziel, std::size_t n, std::size_t& gelesen);

// Writes up to `n` bytes at `pos` of the open file `fd`, continuing after short writes until
// all are written or the system writes no more; `geschrieben` says how many were. 0 or errno.
int schreiben_bei(int fd, uint64_t pos, const void* daten, std::size_t n, std::size_t& geschrieben);

// A folder held open for the length of one job. Temporary files are created, removed and synced
// through its descriptor, so they stay inside it, and are cleaned up inside it, even when the
// folder is renamed while the job runs.
struct Ordner {
  int fd = -1;                 // POSIX: the folder's descriptor
  std::filesystem::path pfad;  // the path it was opened by (Windows works by path)
  // POSIX: the job's lock file in the folder, made with its first named temporary file, whose
  // names carry its id (see verwaiste_entfernen); removed when the folder is closed.
  mutable int sperre = -1;
  mutable char sperre_name[24] = {};  // ".paginor-XXXXXXXX.lock"
  mutable int sperre_eintrag = -1;    // its place in the clean-up list
  mutable bool ungesperrt = false;    // the file system has no locks: the file is not locked
  mutable unsigned naechste = 0;      // the number of the job's next named file here
};

// Opens the folder `p` (empty: the current folder).
int ordner_oeffnen(const std::filesystem::path& p, Ordner& o);
void ordner_schliessen(Ordner& o);

// Whether the folder's path still leads to the folder that was opened: false once it has been
// renamed, removed or replaced by another folder of its name. Publishing goes through the open
// folder, so a PDF would land where its path no longer leads.
bool ordner_am_platz(const Ordner& o);

// Makes the folder's entries durable (fsync of the folder itself, where the system has one).
int ordner_sichern(const Ordner& o);

// A temporary file inside an Ordner. Unnamed where the file system can (Linux O_TMPFILE): it
// has no name until it is published, so nothing is left when the process dies in any way.
// Elsewhere it is named (POSIX: ".paginor-<job id>-<n>.tmp", see verwaiste_entfernen) and listed
// for removal on SIGINT, SIGTERM and SIGHUP (through the folder's descriptor) until it is
// published or removed.
struct Zwischen {
  int fd = -1;         // open for writing; a named file may be closed once written
  char name[32] = {};  // "" while unnamed
  int eintrag = -1;    // its place in the list the signal handler removes, or -1
  // Windows: created delete-on-close, so that no instant of its life leaves it behind; it is
  // published by a second name (a hard link) before its handle closes.
  bool beim_schliessen_weg = false;
};

// Creates a temporary file in `o`, unnamed if `namenlos_erlaubt` and the file system supports
// that, else named. `namenlos_erlaubt` false forces a named one (an unnamed file costs an open
// descriptor until it is published; see namenlose_hoechstens).
int zwischen_anlegen(const Ordner& o, bool namenlos_erlaubt, Zwischen& z);

// A stdio stream for writing `z` (on a copy of its descriptor; fclose it when done, `z` stays
// open). nullptr with errno set on failure.
std::FILE* zwischen_strom(const Zwischen& z);

// Closes the descriptor of a named temporary file once it is written; it stays listed for
// clean-up. Unnamed files keep theirs (it is all there is of them), and so does every file on
// Windows (its handle holds its lock and its delete-pending state).
int zwischen_zumachen(Zwischen& z);

// Asks the system to put the file's data on the disk (fsync); a named file that was closed is
// opened again for it.
int zwischen_sichern(const Ordner& o, const Zwischen& z);

// zwischen_sichern for the `n` files at `z`, in one go where the system can (Linux: all
// fdatasyncs submitted at once through an io_uring; alle_sichern.cpp). 0, or the cause of the
// first file in list order that failed, whose index goes to `fehlerhaft`: the files before it
// are on the disk.
int zwischen_alle_sichern(const Ordner& o, const Zwischen* z, std::size_t n,
                          std::size_t& fehlerhaft);

// Starts putting what was written to `z` so far on the disk without waiting for it (Linux
// sync_file_range), so that the disk works while the next pages are made and the sync at the
// end finds little left. A hint only: no guarantee, nothing to do where the system has no such
// call, and failures are left for the sync to report.
void zwischen_anstossen(const Zwischen& z);

// Gives `z` the permission bits of the file at `wie`, and its owner and group where the process
// may set them (not allowed is no failure). Nothing to do if no file is at `wie`.
int rechte_uebernehmen(const Zwischen& z, const std::filesystem::path& wie);

// Publishes `z` at the path `nach`, whose folder is `o`: under nach's file name in the folder
// that `o` holds open (POSIX: through its descriptor), whatever has become of its path. ersetzen:
// replaces a file there atomically (an unnamed file first gets a temporary name). Otherwise never
// replaces anything: EEXIST when `nach` is taken. On success `z` is closed and no longer listed; on
// failure it stays as it was.
int zwischen_veroeffentlichen(const Ordner& o, Zwischen& z, const std::filesystem::path& nach,
                              bool ersetzen);

// Closes and removes `z` (through the folder's descriptor); never fails.
void zwischen_entfernen(const Ordner& o, Zwischen& z);

// Removes the temporary files in `o` that jobs ended without cleaning up (a killed process, a
// crash, a power cut): exactly those that no running job holds, as the lock each writer holds for
// its temporary files tells; on a POSIX file system without locks, those whose job's lock file
// names a process of this machine that has ended, or has not been renewed for a day. Called when a
// job opens its destination folder. Never fails: what can't be told or removed stays.
void verwaiste_entfernen(const Ordner& o);

// The stem `stamm` of an image's file name as a file name of this system, one path component
// and nothing more: on POSIX the stem itself; on Windows every character Win32 refuses in a file
// name (< > : " / \ | ? * and the control characters) becomes "_", so that a name that came from
// a file system Windows only mounts ("C:name", "a|b") neither names a drive, a stream or another
// folder nor fails. Characters Win32 takes are kept as they are.
std::string als_dateiname(const std::string& stamm);

// Whether the system reads the file name `name` (one path component, UTF-8) as a device rather
// than a file, so that no file can be made under it: on Windows NUL, CON, PRN, AUX, COM1-9,
// LPT1-9, CONIN$ and CONOUT$ in any case, also with an extension and with spaces before it ("nul
// .pdf"). None on POSIX.
bool geraetename(const std::string& name);

// Whether the existing file at `ziel` may be replaced: 0 when nothing is there or it may,
// EACCES when it is write-protected (the user may not write it, or no one may: it has no write
// permission bit at all, which holds for root too), or another errno.
int ersetzen_erlaubt(const std::filesystem::path& ziel);

// How many temporary files a job may keep unnamed at once: each holds an open descriptor, and
// the process's limit is shared with everything else it does. 0 where there are none. On POSIX
// the first call raises the process's soft limit of open files to its hard limit (the process
// and what it starts keep the raised limit), so that unnamed files cover any real job.
std::size_t namenlose_hoechstens();

// How many files work beside a job (auftrag/vorpruefen.h) may hold open at once: a share of
// the descriptors left, which namenlose_hoechstens leaves aside for it.
std::size_t nebenbei_deskriptoren();

// A scratch file for data too large to hold in memory (libjpeg's coefficients of a huge
// progressive JPEG), read and written at offsets, in the system's temporary folder. It never
// keeps a name: Linux creates it unnamed (O_TMPFILE); elsewhere on POSIX its name is removed the
// moment it is created, with the clean-up signals held off in between; Windows opens it
// delete-on-close. So it is gone when it is closed, and when the process ends in any way (a
// name on POSIX without O_TMPFILE lasts only the instant between creating and removing it).
int auslagerung_anlegen(int& fd);

// The folder auslagerung_anlegen makes the scratch file in, as a path for messages (UTF-8): on
// POSIX TMPDIR as it is set (also when no such folder exists), else /tmp; on Windows the
// system's temporary folder.
std::string auslagerung_ordner();

// Takes the room for the first `n` bytes of the scratch file on the disk at once, so that a
// full disk shows before anything is written rather than in the middle of a picture. 0, or
// errno (ENOSPC, EDQUOT). Where the system or the file system can't reserve, nothing is done
// (0) and a full disk shows when writing.
int auslagerung_reservieren(int fd, uint64_t n);

// Writes all `n` bytes at `pos`. 0 or errno (ENOSPC when the disk is full).
int auslagerung_schreiben(int fd, uint64_t pos, const void* daten, std::size_t n);

// Reads exactly `n` bytes at `pos`, which must have been written. 0 or errno (EIO if short).
int auslagerung_lesen(int fd, uint64_t pos, void* ziel, std::size_t n);

void auslagerung_schliessen(int fd);

}  // namespace paginor
