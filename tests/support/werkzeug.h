// Test helpers: temporary folders, running commands, and what the real PDF readers (qpdf,
// poppler, mupdf) say about a file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace test {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempOrdner {
 public:
  TempOrdner();
  ~TempOrdner();
  TempOrdner(const TempOrdner&) = delete;
  TempOrdner& operator=(const TempOrdner&) = delete;
  const fs::path& pfad() const { return pfad_; }
  // The UTF-8 text of pfad() / name.
  std::string operator/(const std::string& name) const;

 private:
  fs::path pfad_;
};

struct Lauf {
  int status = -1;      // exit status, or -1 if the command could not be run
  std::string ausgabe;  // stdout and stderr together
};

// The most memory the process has held so far, in KiB (the peak resident set; on Windows the
// peak working set).
long spitzenspeicher_kb();

// Runs a shell command (stdin from /dev/null).
Lauf ausfuehren(const std::string& befehl);

// Quotes `s` for the shell.
std::string q(const std::string& s);

// What a command run in a test's folder gave: its exit status, its stdout, its stderr.
struct Ergebnis {
  int status = -1;
  std::string out, err;
};

// Runs the shell command `befehl` in `t`'s folder, stdout and stderr apart (stderr goes through
// a file .err there, removed afterwards). With `schraegstriche`, the Windows separators in
// stdout become '/', so that the names a program prints read the same on every system.
Ergebnis im_ordner(const TempOrdner& t, const std::string& befehl, bool schraegstriche = false);

// Runs paginor::to_pdf and returns the failure's message, or "" when it wrote its PDFs.
std::string fehlermeldung(const std::vector<std::string>& files, const std::string& out,
                          bool single = true);

// The names in `ordner` (UTF-8), sorted: what a folder holds.
std::vector<std::string> inhalt(const fs::path& ordner);

#ifndef _WIN32
// Runs `auftrag` in a forked child, for what the test process itself must not do (give up root,
// lower its limits), and returns the text the child's `auftrag` returned. The test fails when
// the child does not end normally with status 0 (an `auftrag` may end it early with _exit).
std::string im_kind(const std::function<std::string()>& auftrag);
#endif

// Converts every corpus file whose extension is one of `endungen` (lower case, with the dot;
// matched ignoring case) alone into a PDF: each must give one page qpdf accepts, or fail with a
// message naming the file (checked with gtest); a multi-page TIFF gives a page for each of its
// pages. Returns how many converted.
int korpus_umwandeln(const std::vector<std::string>& endungen);

// How many pages the image file `datei` gives: a TIFF's page directories as libtiff reads them
// (not its previews and masks), 1 for any other file.
int seitenzahl(const fs::path& datei);

// The folder of shared test images, or empty when it is not there.
fs::path korpus();

// Reads and writes whole files.
std::vector<uint8_t> lesen(const fs::path& p);
void schreiben(const fs::path& p, const std::vector<uint8_t>& bytes);
void schreiben(const fs::path& p, const std::string& text);

// An 8-bit RGB raster, top row first.
struct Raster {
  int breite = 0;
  int hoehe = 0;
  std::vector<uint8_t> rgb;
  const uint8_t* px(int x, int y) const { return &rgb[(std::size_t(y) * breite + x) * 3]; }
};

// Renders page `seite` (from 1) at `dpi`: poppler's pdftoppm, or mupdf's mutool draw.
// Both are pixel-exact for lossless pages drawn 1:1 (poppler renders small pages 4x and samples
// the pixel centres, see werkzeug.cpp); large pages from poppler may differ in single rows.
Raster poppler_rendern(const std::string& pdf, int seite = 1, double dpi = 72);
Raster mupdf_rendern(const std::string& pdf, int seite = 1, double dpi = 72);

// Renders page `seite` to exactly breite x hoehe pixels, whatever the page size in points: the
// way to compare a page with its source pixel for pixel when the file states a resolution.
// With `meldungen`, what the reader printed while it drew (its errors and warnings) lands there.
Raster poppler_rendern_auf(const std::string& pdf, int seite, int breite, int hoehe,
                           std::string* meldungen = nullptr);
Raster mupdf_rendern_auf(const std::string& pdf, int seite, int breite, int hoehe,
                         std::string* meldungen = nullptr);

// Reads a binary PPM (P6, maxval 255).
Raster ppm_datei(const fs::path& p);

// Largest difference of any sample; the mean difference.
int max_abweichung(const Raster& a, const Raster& b);
double mittlere_abweichung(const Raster& a, const Raster& b);

// The raster turned as a viewer turns a stored raster with EXIF orientation `o`.
Raster aufrichten(const Raster& r, int o);

// What pdfinfo reports: page count and each page's size in points.
struct PdfInfo {
  int seiten = 0;
  std::vector<std::pair<double, double>> groessen;
};
PdfInfo pdfinfo(const std::string& pdf);

// One row of `pdfimages -list`.
struct PdfBild {
  int seite = 0;
  int breite = 0;
  int hoehe = 0;
  std::string farbe;  // "rgb", "icc", "gray", ...
  int komponenten = 0;
  int bpc = 0;
  std::string enc;  // "jpeg", "image", ...
};
std::vector<PdfBild> pdfimages(const std::string& pdf);

// `qpdf --check`: true when it exits 0 (no errors, no warnings); `ausgabe` gets its report.
bool qpdf_ok(const std::string& pdf, std::string* ausgabe = nullptr);

// The raw (still encoded) stream data of image `n` (from 0) exactly as the PDF stores it: the
// object from `pdfimages -list`, its data from `qpdf --raw-stream-data`.
std::vector<uint8_t> bildstrom(const std::string& pdf, int n = 0);

// One image converted alone with to_pdf into a PDF in a test's folder.
struct Umwandlung {
  std::string pdf;              // the PDF, or empty when to_pdf failed (and left none)
  std::string fehler;           // the Fehler's text when to_pdf failed, else ""
  std::string ausgabe;          // what the conversion printed on stdout and stderr
  PdfInfo info;                 // pdfinfo of the PDF, when one was written
  std::vector<PdfBild> bilder;  // pdfimages -list of the PDF, when one was written
};

// Whether a failing conversion fails the test, or is what the test looks at (in `fehler`).
enum Scheitern { muss_gelingen, darf_scheitern };

// How a test converts one picture `bild` into the PDF `pdf`: to_pdf unless told otherwise.
using Wandler = std::function<void(const std::string& bild, const std::string& pdf)>;

// Converts the file `datei` alone into <stem>.pdf in `t`; a written PDF must pass qpdf --check.
Umwandlung umwandeln(const TempOrdner& t, const std::string& datei, Scheitern s = muss_gelingen,
                     const Wandler& wandler = {});

// The same for the bytes `bild`, written as `name` into `t` first.
Umwandlung umwandeln(const TempOrdner& t, const std::vector<uint8_t>& bild, const std::string& name,
                     Scheitern s = muss_gelingen, const Wandler& wandler = {});

// True in a build under AddressSanitizer, whose shadow memory and quarantine of freed blocks
// make a process's peak memory say nothing about the code: memory bounds are checked without it.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool unter_asan = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool unter_asan = true;
#else
inline constexpr bool unter_asan = false;
#endif
#else
inline constexpr bool unter_asan = false;
#endif

}  // namespace test
