#include "leser.h"

#include <filesystem>
#include <stdexcept>

namespace test {

namespace fs = std::filesystem;

Raster ghostscript_rendern_auf(const std::string& pdf, int seite, int breite, int hoehe,
                               std::string* meldungen) {
  TempOrdner t;
  const std::string ziel = t / "seite.ppm";
  // The page fitted to a fixed device of the raster's size: one device pixel per sample.
  const Lauf l = ausfuehren(
      "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=ppmraw -dFirstPage=" + std::to_string(seite) +
      " -dLastPage=" + std::to_string(seite) + " -g" + std::to_string(breite) + "x" +
      std::to_string(hoehe) + " -dFIXEDMEDIA -dPDFFitPage -sOutputFile=" + q(ziel) + " " + q(pdf));
  if (l.status != 0) throw std::runtime_error("gs: " + l.ausgabe);
  if (meldungen) *meldungen = l.ausgabe;
  return ppm_datei(ziel);
}

namespace {

// npm ci once per build folder, under a lock: ctest runs tests in parallel processes. A failed
// install leaves a mark for ten minutes, so that the other tests of the run skip at once instead
// of asking the registry again; a later run tries anew.
bool pdfjs_bereit(std::string* grund) {
  const fs::path ordner = PAGINOR_PDFJS_ORDNER;
  const fs::path quelle = PAGINOR_PDFJS_QUELLE;
  std::error_code f;
  fs::create_directories(ordner, f);
  const std::string o = q(ordner.string());
  const std::string befehl =
      "cd " + o + " && flock pdfjs.lock sh -c '" +
      "test -f node_modules/pdfjs-dist/package.json && exit 0; "
      "test -n \"$(find npm-fehlgeschlagen -mmin -10 2>/dev/null)\" && exit 3; "
      "command -v node >/dev/null && command -v npm >/dev/null || { echo node oder npm fehlt "
      ">npm-fehlgeschlagen; exit 3; }; "
      "cp " +
      q((quelle / "package.json").string()) + " " + q((quelle / "package-lock.json").string()) +
      " . && "
      "timeout 300 npm ci --omit=optional --ignore-scripts --no-audit --no-fund --fetch-retries=1 "
      "--fetch-timeout=30000 >npm.log 2>&1 || { cp npm.log npm-fehlgeschlagen; exit 3; }'";
  const Lauf l = ausfuehren(befehl);
  if (l.status == 0) return true;
  std::string warum = "pdf.js nicht installierbar";
  const fs::path mark = ordner / "npm-fehlgeschlagen";
  if (fs::exists(mark)) {
    const auto b = lesen(mark);
    warum += ": " + std::string(b.begin(), b.begin() + std::min<std::size_t>(b.size(), 300));
  }
  if (grund) *grund = warum;
  return false;
}

}  // namespace

Raster pdfjs_bild(const std::string& pdf, int seite, std::string* grund, std::string* meldungen) {
  if (!pdfjs_bereit(grund)) return {};
  TempOrdner t;
  const std::string ziel = t / "bild.ppm";
  const fs::path skript = fs::path(PAGINOR_PDFJS_QUELLE) / "bild.mjs";
  // The script resolves pdfjs-dist from where it lies: run a copy inside the install folder.
  const fs::path kopie = fs::path(PAGINOR_PDFJS_ORDNER) / "bild.mjs";
  std::error_code f;
  fs::copy_file(skript, kopie, fs::copy_options::update_existing, f);
  const Lauf l = ausfuehren("node " + q(kopie.string()) + " " + q(pdf) + " " +
                            std::to_string(seite) + " " + q(ziel));
  if (l.status != 0) throw std::runtime_error("pdf.js: " + l.ausgabe);
  if (meldungen) *meldungen = l.ausgabe;
  return ppm_datei(ziel);
}

std::vector<Ansicht> alle_leser(const std::string& pdf, int seite, int breite, int hoehe) {
  std::vector<Ansicht> a(4);
  a[0].leser = "poppler";
  a[0].bild = poppler_rendern_auf(pdf, seite, breite, hoehe, &a[0].meldungen);
  a[1].leser = "mupdf";
  a[1].bild = mupdf_rendern_auf(pdf, seite, breite, hoehe, &a[1].meldungen);
  a[2].leser = "ghostscript";
  a[2].bild = ghostscript_rendern_auf(pdf, seite, breite, hoehe, &a[2].meldungen);
  a[3].leser = "pdf.js";
  a[3].bild = pdfjs_bild(pdf, seite, &a[3].fehlt, &a[3].meldungen);
  return a;
}

}  // namespace test
