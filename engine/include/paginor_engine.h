// The conversion engine's public face: image files in, PDF files out.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>
#include <utility>

namespace paginor {

// Every failure of the engine. what() is a German sentence for the user that names the file
// and the cause, e.g. "/home/eva/x.jpg: kein erkanntes Bildformat ..."; callers show it as it is.
class Fehler : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A failure after which PDFs are on disk nonetheless: `geschrieben` lists them, in order, the
// PDFs of the first entries (empty when none is). In per-image mode what() names the failing PDF
// and, when some were written, how many and from which one on nothing was, e.g. "d/img149.pdf:
// Schreiben fehlgeschlagen (kein Platz mehr auf dem Datentraeger); 106 PDFs geschrieben, ab
// d/img107.pdf fehlt alles". When the folder can't be synced once the PDFs are in place, they are
// written but may not survive a power cut: "d/x.pdf: geschrieben, aber das Sichern des Ordners
// ist fehlgeschlagen (<cause>)" (collected mode), "d: 3 PDFs geschrieben, aber ..." (per image).
class TeilweiseGeschrieben : public Fehler {
 public:
  TeilweiseGeschrieben(const std::string& meldung, std::vector<std::string> geschrieben)
      : Fehler(meldung), geschrieben_(std::move(geschrieben)) {}
  const std::vector<std::string>& geschrieben() const { return geschrieben_; }

 private:
  std::vector<std::string> geschrieben_;
};

// Converts `files` (UTF-8 paths, in page order) into PDF.
//
// single == true:  one PDF at `out` with one page per entry, in order; an existing file at `out`
//                  is replaced only once the new one is complete and on the disk, and keeps its
//                  permission bits (and owner and group where the process may set them). A
//                  write-protected file at `out` (the user may not write it, or it has no write
//                  permission bit at all) is not replaced: Fehler naming it. Returns {out}.
// single == false: one single-page PDF per entry, in the folder `out` (or, if `out` is not an
//                  existing folder, the folder part of `out`, settled once the first entry has
//                  loaded), named after the entry's stem and never replacing anything. Returns
//                  the written paths in order.
//
// Every entry is loaded before a file is published: the first entry that fails to load, in list
// order, decides the message, and nothing is left behind (temporary files go on every failure,
// and on SIGINT, SIGTERM and SIGHUP; on Linux they have no name at all while the process may
// hold a descriptor for each). After a write failure the rest is still loaded, for a load
// failure that would come first; if none comes, the collected mode publishes nothing and the
// per-image mode publishes the PDFs written whole before the failing one (in list order, as far
// as publishing gets) and throws TeilweiseGeschrieben listing them. The per-image mode raises
// the process's soft limit of open files to its hard limit, so that its temporary files can
// stay unnamed; named ones that a killed job left are removed by the next job in that folder. An
// empty `files` returns an empty list and touches nothing. Throws Fehler.
std::vector<std::string> to_pdf(const std::vector<std::string>& files, const std::string& out,
                                bool single = true);

}  // namespace paginor
