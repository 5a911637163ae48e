// paginor-cli's options for the pages, the document information and the order of the images:
// read one by one, checked together once all are read, handed to the engine as its Optionen.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "paginor_engine.h"

namespace paginor {

struct Zusatzoptionen {
  Optionen engine;
  std::string seitengroesse;  // --pagesize as given, settled by zusatz_pruefen
  bool quer = false;          // --landscape
  std::string sortierung;     // --sort: "", "name" or "date"
  std::set<std::string> gegeben;
};

enum class ZusatzArt { keine, schalter, mit_wert };

// Whether the long option `name` ("--pagesize") is one of these, and whether it takes a value.
ZusatzArt zusatz_art(const std::string& name);

// Takes option `name` with its value. Returns why it can't (German, for the usage message), or
// empty.
std::string zusatz_nehmen(Zusatzoptionen& z, const std::string& name, const std::string& wert);

// Once every argument is read: settles the page size and checks what goes together. Returns why
// the options can't make pages, or empty.
std::string zusatz_pruefen(Zusatzoptionen& z);

// A length with its unit ("2.5cm", "10 mm", "1in", "36pt"; a decimal comma too) in points.
// Returns why it isn't one, or empty.
std::string laenge_lesen(const std::string& text, double& pt);

// True when `a` comes before `b` in natural order, as Windows Explorer sorts names: runs of
// digits by their value (img2 before img10), letters without regard to case, the umlauts as
// their vowels.
bool natuerlich_vor(const std::string& a, const std::string& b);

// Puts `dateien` in the order `sortierung` names: "name" by file name in natural order (then by
// the whole path); "date" by EXIF capture time, the images without one after those with one,
// each by name; "" leaves them as given. Equal ones keep their order.
void sortieren(std::vector<std::string>& dateien, const std::string& sortierung);

}  // namespace paginor
