// The conversion engine's public face: image files in, PDF files out.
#pragma once

#include <cstdint>
#include <functional>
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

// How a picture goes onto its page when a page size is asked for (the names are img2pdf's):
// hinein ("into") the largest size that fits the box, keeping the shape; fuellen ("fill") the
// smallest that covers it, cut at the box; genau ("exact") the box itself, shape or not;
// verkleinern ("shrink") as hinein, but only pictures larger than the box; vergroessern
// ("enlarge") as hinein, but only smaller ones (a larger one keeps its size, cut at the box).
enum class Einpassen { hinein, fuellen, genau, verkleinern, vergroessern };

// The pages' size and the picture's place on them. Everything off by default: each page has the
// size its picture states. Only the page's matrix changes, never a pixel or a JPEG's bytes.
struct Seitenformat {
  double breite_pt = 0;  // page size in points; 0 x 0: the size the picture states
  double hoehe_pt = 0;
  double rand_oben_pt = 0;   // free at the top and at the bottom
  double rand_seite_pt = 0;  // free at the left and at the right
  Einpassen einpassen = Einpassen::hinein;
  bool ausrichten = false;  // a landscape picture gets the page (and borders) turned landscape
};

// The PDF's document information (its Info dictionary); empty entries are left out.
struct Dokumentinfo {
  std::string titel;
  std::string autor;
  std::string thema;
  std::string stichwoerter;
};

struct Optionen {
  Seitenformat seite;
  Dokumentinfo info;
  // Every frame of an animated WebP a page (the frames as the animation shows them); without,
  // its first frame alone, as stored.
  bool alle_bilder = false;
  // Lossy by request: a picture with more than this many pixels an inch along a side, at its
  // size on its page, is resampled to it and stored as the smallest JPEG that keeps 38 dB PSNR
  // against the resampled pixels (or those pixels under Flate, where smaller); pictures at or
  // below it keep their bytes, and every page its size. 0: off.
  double max_dpi = 0;
  // Called, when set, for each file of several pictures of which only the first is taken (an
  // animation without alle_bilder), with the file and how many it holds: for a note to the user.
  std::function<void(const std::string& datei, uint32_t bilder)> ein_bild_von;
};

// Why `f` can't make pages ("Rand groesser als die Seite", ...), in German; empty when it can.
// The page sizes readers accept are 3 to 14,400 points a side.
std::string seitenformat_fehler(const Seitenformat& f);

// Why `info` can't go into a PDF ("Titel ist kein gueltiger Text (UTF-8)"); empty when it can.
std::string dokumentinfo_fehler(const Dokumentinfo& info);

// When the picture in `datei` was taken, from its EXIF data (DateTimeOriginal, else
// DateTimeDigitized, else DateTime; JPEG, PNG, WebP, TIFF) as "JJJJ:MM:TT hh:mm:ss", which sorts
// as the times do; empty when the file states none or can't be read. Never throws.
std::string aufnahmezeit(const std::string& datei);

// to_pdf with options. Throws Fehler when seitenformat_fehler(optionen.seite) is not empty or
// optionen.max_dpi is negative or not a number (before anything is read), or as to_pdf.
std::vector<std::string> to_pdf(const std::vector<std::string>& files, const std::string& out,
                                bool single, const Optionen& optionen);

}  // namespace paginor
