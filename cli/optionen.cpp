/*
 * Turns the words of the extra command-line options into engine settings and puts the image list
 * in order. Options are taken one at a time, in whatever order they come; what depends on several
 * of them is settled in one closing step, which has to run after the last option and before the
 * settings are used. Sorting is separate and works on the list with the order chosen there.
 * Parsers report a problem as the returned text, and an empty string means success.
 */
#include "optionen.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "paginor_dateien.h"

namespace paginor {

namespace {

// A PDF point is 1/72 inch and an inch is 25.4 mm, so 210 mm come to about 595.28 pt.
constexpr double pt_je_mm = 72 / 25.4;

std::string klein(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A number with an optional unit; `einheit` gets the unit's factor, 0 when none was given.
std::string zahl_mit_einheit(const std::string& text, double& wert, double& einheit) {
  // Matching runs on the lower-case copy, so "10MM" works, while messages quote the text as it was
  // typed.
  std::string t = klein(text);
  while (!t.empty() && t.back() == ' ') t.pop_back();
  std::size_t ende = 0;
  std::string ziffern;
  // A sign is accepted at this level; the callers reject negative results with messages of their
  // own.
  if (ende < t.size() && (t[ende] == '-' || t[ende] == '+')) ziffern += t[ende++];
  bool ziffer = false, komma = false;
  for (; ende < t.size(); ++ende) {
    const char c = t[ende];
    if (std::isdigit(static_cast<unsigned char>(c))) {
      ziffern += c;
      ziffer = true;
    } else if ((c == '.' || c == ',') && !komma) {
      // The decimal comma becomes a point, which strtod expects in the C locale. A second
      // separator ends the number, so "1.5.2" leaves ".2" behind and fails as an unknown unit.
      ziffern += '.';
      komma = true;
    } else {
      break;
    }
  }
  if (!ziffer) return "\"" + text + "\" ist keine Laenge (z. B. 10mm, 1,5cm, 0.5in, 36pt)";
  // Just a sign, digits and one point get here, so exponents, hex and "inf" can't slip in: "1e3"
  // reads as 1 with the unknown unit "e3".
  wert = std::strtod(ziffern.c_str(), nullptr);
  std::string rest = t.substr(ende);
  while (!rest.empty() && rest.front() == ' ') rest.erase(rest.begin());
  if (rest.empty())
    einheit = 0;
  else if (rest == "mm")
    einheit = pt_je_mm;
  else if (rest == "cm")
    einheit = 10 * pt_je_mm;
  else if (rest == "in")
    einheit = 72;
  else if (rest == "pt")
    einheit = 1;
  else
    return "\"" + text + "\": unbekannte Einheit \"" + rest + "\" (mm, cm, in oder pt)";
  return {};
}

struct Format {
  const char* name;
  double breite_mm, hoehe_mm;
};
// Names are in lower case because they are compared with folded text. All sizes are upright, so
// "^T" turns them to landscape.
constexpr Format formate[] = {{"a3", 297, 420}, {"a4", 210, 297},         {"a5", 148, 210},
                              {"b5", 176, 250}, {"letter", 215.9, 279.4}, {"legal", 215.9, 355.6}};

const char* const seitengroessen =
    " (A3, A4, A5, B5, Letter, Legal oder BREITExHOEHE mit Einheit, z. B. 210x297mm; quer mit "
    "^T, z. B. A4^T)";

// Writes points to w and h, which may already be changed when an error is returned. "210x297mm"
// splits at the x into "210" without a unit and "297mm"; the second unit serves both, giving about
// 595.28 x 841.89 pt.
std::string seitengroesse_lesen(const std::string& text, double& w, double& h) {
  std::string t = klein(text);
  bool drehen = false;
  if (t.size() > 2 && t.compare(t.size() - 2, 2, "^t") == 0) {
    drehen = true;
    t.resize(t.size() - 2);
  }
  bool gefunden = false;
  for (const Format& f : formate) {
    if (t == f.name) {
      w = f.breite_mm * pt_je_mm;
      h = f.hoehe_mm * pt_je_mm;
      gefunden = true;
    }
  }
  if (!gefunden) {
    const std::size_t x = t.find('x');
    if (x == std::string::npos || t.find('x', x + 1) != std::string::npos)
      return "unbekannte Seitengroesse \"" + text + "\"" + seitengroessen;
    double e1 = 0, e2 = 0;
    // The second length must carry a unit: "210mmx297" is refused.
    if (!zahl_mit_einheit(t.substr(0, x), w, e1).empty() ||
        !zahl_mit_einheit(t.substr(x + 1), h, e2).empty() || e2 == 0)
      return "unbekannte Seitengroesse \"" + text + "\"" + seitengroessen;
    if (e1 == 0) e1 = e2;  // "210x297mm": the unit at the end holds for both
    w *= e1;
    h *= e2;
    if (w <= 0 || h <= 0) return "unbekannte Seitengroesse \"" + text + "\"" + seitengroessen;
  }
  // Swaps whatever was read, so a size typed in landscape becomes upright with "^T".
  if (drehen) std::swap(w, h);
  return {};
}

// A single value holds for all sides. With "15mm:1cm", oben becomes about 42.52 pt and seite about
// 28.35 pt.
std::string rand_lesen(const std::string& text, double& oben, double& seite) {
  const std::size_t d = text.find(':');
  std::string e = laenge_lesen(text.substr(0, d), oben);
  if (e.empty()) {
    seite = oben;
    if (d != std::string::npos) e = laenge_lesen(text.substr(d + 1), seite);
  }
  if (!e.empty()) return "--border: " + e;
  if (oben < 0 || seite < 0) return "--border: Rand darf nicht negativ sein (" + text + ")";
  return {};
}

// The name as natural order compares it: lower case, the umlauts as their vowels, ß as ss.
std::string sortierschluessel(const std::string& s) {
  std::string k;
  k.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    // In UTF-8 these letters are two bytes starting with 0xC3. Both are consumed for one
    // replacement, so "Übung" gives "ubung"; other pairs fall through and go byte by byte.
    if (c == 0xC3 && i + 1 < s.size()) {
      const auto n = static_cast<unsigned char>(s[i + 1]);
      const char* ersatz = nullptr;
      switch (n) {
        case 0x84:
        case 0xA4: ersatz = "a"; break;  // Ä ä
        case 0x96:
        case 0xB6: ersatz = "o"; break;  // Ö ö
        case 0x9C:
        case 0xBC: ersatz = "u"; break;   // Ü ü
        case 0x9F: ersatz = "ss"; break;  // ß
        default: break;
      }
      if (ersatz) {
        k += ersatz;
        ++i;
        continue;
      }
    }
    k += static_cast<char>(std::tolower(c));
  }
  return k;
}

bool ziffer(char c) { return c >= '0' && c <= '9'; }

// <0, 0, >0 as a comes before, with, after b in natural order (keys already folded).
int natuerlich_vergleichen(const std::string& a, const std::string& b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    // Digit runs are compared as numbers without converting them, so their length can't overflow
    // anything. After the leading zeros the longer run is larger: "bild2" comes before "bild10".
    // Runs of equal value, such as "007" and "7", count as equal and the comparison goes on behind
    // them.
    if (ziffer(a[i]) && ziffer(b[j])) {
      std::size_t ei = i, ej = j;
      while (ei < a.size() && ziffer(a[ei])) ++ei;
      while (ej < b.size() && ziffer(b[ej])) ++ej;
      std::size_t ni = i, nj = j;  // past the leading zeros
      while (ni + 1 < ei && a[ni] == '0') ++ni;
      while (nj + 1 < ej && b[nj] == '0') ++nj;
      if (ei - ni != ej - nj) return ei - ni < ej - nj ? -1 : 1;
      const int v = a.compare(ni, ei - ni, b, nj, ej - nj);
      if (v != 0) return v;
      i = ei;
      j = ej;
      continue;
    }
    if (a[i] != b[j])
      return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]) ? -1 : 1;
    ++i;
    ++j;
  }
  // When one key is the beginning of the other, the shorter comes first.
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

// --max-dpi's value: a number of pixels an inch above 0 (a decimal comma too), nothing after it.
std::string max_dpi_lesen(const std::string& text, double& dpi) {
  std::string t = text;
  for (char& c : t)
    if (c == ',') c = '.';
  char* ende = nullptr;
  // strtod would skip leading white space, so such text is kept from it; ende then stays null and
  // the check below refuses it, as it does empty text.
  const double v = t.empty() || std::isspace(static_cast<unsigned char>(t[0]))
                       ? 0
                       : std::strtod(t.c_str(), &ende);
  if (ende == nullptr || *ende != '\0' || !std::isfinite(v) || v <= 0 || v > 1e6)
    return "--max-dpi: \"" + text +
           "\" ist keine Aufloesung (eine Zahl groesser als 0 in dpi, z. B. --max-dpi 150)";
  dpi = v;
  return {};
}

// Holds the keys of one file, built once rather than at each comparison of the sort.
struct Eintrag {
  std::string zeit;  // empty: none
  std::string name;  // the file name's key
  std::string pfad;  // the whole path's key
  std::string datei;
};

}  // namespace

// Tells the argument parser whether a value follows. Names that give keine must be stopped by the
// caller, since zusatz_nehmen reports success for a name it has no branch for.
ZusatzArt zusatz_art(const std::string& name) {
  for (const char* n : {"--pagesize", "--border", "--fit", "--title", "--author", "--subject",
                        "--keywords", "--sort", "--max-dpi"})
    if (name == n) return ZusatzArt::mit_wert;
  if (name == "--landscape" || name == "--auto-orient" || name == "--all-frames")
    return ZusatzArt::schalter;
  return ZusatzArt::keine;
}

// Unlike a page size's first number, a length here needs its own unit. On that error pt already
// holds the bare number.
std::string laenge_lesen(const std::string& text, double& pt) {
  double einheit = 0;
  std::string e = zahl_mit_einheit(text, pt, einheit);
  if (!e.empty()) return e;
  if (einheit == 0)
    return "\"" + text + "\": Laenge ohne Einheit (mm, cm, in oder pt, z. B. " + text + "mm)";
  pt *= einheit;
  return {};
}

std::string zusatz_nehmen(Zusatzoptionen& z, const std::string& name, const std::string& wert) {
  // Repeats are refused for switches too, and the recorded names let zusatz_pruefen see which
  // options were given.
  if (!z.gegeben.insert(name).second) return "Option " + name + " mehrfach angegeben";
  Seitenformat& s = z.engine.seite;
  Dokumentinfo& i = z.engine.info;
  if (name == "--pagesize") {
    // The text is kept and the parsed numbers are dropped: this call just reports a bad size at
    // once. zusatz_pruefen reads it again when it is known whether --landscape was given.
    z.seitengroesse = wert;
    double w = 0, h = 0;
    if (std::string e = seitengroesse_lesen(wert, w, h); !e.empty()) return "--pagesize: " + e;
  } else if (name == "--border") {
    return rand_lesen(wert, s.rand_oben_pt, s.rand_seite_pt);
  } else if (name == "--fit") {
    const std::pair<const char*, Einpassen> arten[] = {{"into", Einpassen::hinein},
                                                       {"fill", Einpassen::fuellen},
                                                       {"exact", Einpassen::genau},
                                                       {"shrink", Einpassen::verkleinern},
                                                       {"enlarge", Einpassen::vergroessern}};
    for (const auto& [n, art] : arten)
      if (klein(wert) == n) {
        s.einpassen = art;
        return {};
      }
    return "--fit: unbekannte Einpassung \"" + wert + "\" (into, fill, exact, shrink oder enlarge)";
  } else if (name == "--auto-orient") {
    s.ausrichten = true;
  } else if (name == "--landscape") {
    z.quer = true;
  } else if (name == "--all-frames") {
    z.engine.alle_bilder = true;
  } else if (name == "--title") {
    i.titel = wert;
  } else if (name == "--author") {
    i.autor = wert;
  } else if (name == "--subject") {
    i.thema = wert;
  } else if (name == "--keywords") {
    i.stichwoerter = wert;
  } else if (name == "--max-dpi") {
    return max_dpi_lesen(wert, z.engine.max_dpi);
  } else if (name == "--sort") {
    if (wert != "name" && wert != "date")
      return "--sort: unbekannte Reihenfolge \"" + wert + "\" (name oder date)";
    z.sortierung = wert;
  }
  return {};
}

std::string zusatz_pruefen(Zusatzoptionen& z) {
  Seitenformat& s = z.engine.seite;
  if (!z.seitengroesse.empty()) {
    seitengroesse_lesen(z.seitengroesse, s.breite_pt, s.hoehe_pt);  // checked when taken
    // Swaps upright pages alone, so "A4^T" together with --landscape stays landscape instead of
    // being turned back.
    if (z.quer && s.breite_pt < s.hoehe_pt) std::swap(s.breite_pt, s.hoehe_pt);
  } else {
    for (const char* n : {"--fit", "--auto-orient", "--landscape"})
      if (z.gegeben.count(n))
        return std::string(n) + " braucht eine Seitengroesse (--pagesize, z. B. --pagesize A4)";
  }
  if (std::string e = seitenformat_fehler(s); !e.empty()) {
    if (z.seitengroesse.empty()) return e;
    return e + " (Seite " + z.seitengroesse + ")";
  }
  if (std::string e = dokumentinfo_fehler(z.engine.info); !e.empty()) return e;
  return {};
}

// Names whose keys are equal, such as "Bild1" and "bild01", are not before each other in either
// direction.
bool natuerlich_vor(const std::string& a, const std::string& b) {
  return natuerlich_vergleichen(sortierschluessel(a), sortierschluessel(b)) < 0;
}

void sortieren(std::vector<std::string>& dateien, const std::string& sortierung) {
  if (sortierung.empty()) return;
  std::vector<Eintrag> e;
  e.reserve(dateien.size());
  for (std::string& d : dateien) {
    Eintrag x;
    if (sortierung == "date") x.zeit = aufnahmezeit(d);
    x.name = sortierschluessel(text(pfad(d).filename()));
    x.pfad = sortierschluessel(d);
    // The name is moved out last, because the keys above are still built from d.
    x.datei = std::move(d);
    e.push_back(std::move(x));
  }
  // Stable, so files with equal keys keep the order they were given in.
  std::stable_sort(e.begin(), e.end(), [](const Eintrag& a, const Eintrag& b) {
    // Files without a time go behind those that have one. When sorting by name all times are
    // empty, and the names decide.
    if (a.zeit.empty() != b.zeit.empty()) return !a.zeit.empty();
    if (a.zeit != b.zeit) return a.zeit < b.zeit;
    if (const int v = natuerlich_vergleichen(a.name, b.name); v != 0) return v < 0;
    return natuerlich_vergleichen(a.pfad, b.pfad) < 0;
  });
  for (std::size_t k = 0; k < e.size(); ++k) dateien[k] = std::move(e[k].datei);
}

}  // namespace paginor
