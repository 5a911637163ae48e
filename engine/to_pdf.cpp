// to_pdf: load every entry, then publish. The collected PDF streams page by page into a
// temporary file beside its destination and replaces the destination only when complete; each
// per-image PDF is published under a free name with a rename that never replaces anything.
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <random>
#include <set>
#include <system_error>

#include "laden.h"
#include "datei.h"
#include "namen.h"
#include "paginor_engine.h"
#include "pdf/pdf_schreiber.h"
#include "pdf/seite.h"
#include "pfad.h"
#include "platform.h"
#include "ziel.h"
#include "to_pdf_intern.h"

namespace paginor {

namespace fs = std::filesystem;

namespace {

// A temporary file in `ordner`, removed on destruction unless it was published.
class Zwischendatei {
 public:
  // `ziel` is the destination, for messages.
  Zwischendatei(const fs::path& ordner, const std::string& ziel) : ziel_(ziel) {
    std::random_device zufall;
    for (int versuch = 0; versuch < 100; ++versuch) {
      char name[40];
      std::snprintf(name, sizeof name, ".paginor-%08x.tmp", static_cast<unsigned>(zufall()));
      pfad_ = ordner.empty() ? fs::path(name) : ordner / name;
      datei_ = neu_anlegen(pfad_);
      if (datei_ != nullptr) return;
      if (errno != EEXIST) break;
    }
    const int e = errno;
    fehler(ziel_, "kann nicht geschrieben werden (" + ursache(e ? e : EIO) + ")");
  }

  Zwischendatei(const Zwischendatei&) = delete;
  Zwischendatei& operator=(const Zwischendatei&) = delete;

  ~Zwischendatei() {
    if (datei_ != nullptr) std::fclose(datei_);
    if (!veroeffentlicht_) {
      std::error_code ec;
      fs::remove(pfad_, ec);
    }
  }

  std::FILE* datei() { return datei_; }

  // Flushes to disk and closes. Throws Fehler naming the destination.
  void schliessen() {
    int e = sichern(datei_);
    if (std::fclose(datei_) != 0 && e == 0) e = errno ? errno : EIO;
    datei_ = nullptr;
    if (e != 0) fehler(ziel_, "Schreiben fehlgeschlagen (" + ursache(e) + ")");
  }

  // Renames over `nach`, replacing what is there. Throws Fehler.
  void ersetzen(const fs::path& nach) {
    const int e = umbenennen_ersetzen(pfad_, nach);
    if (e != 0) fehler(ziel_, "kann nicht geschrieben werden (" + ursache(e) + ")");
    veroeffentlicht_ = true;
  }

  // Renames to `nach` unless something is there. Returns false when the name is taken.
  bool ohne_ersetzen(const fs::path& nach) {
    const int e = umbenennen_ohne_ersetzen(pfad_, nach);
    if (e == EEXIST) return false;
    if (e != 0) fehler(ziel_, "kann nicht geschrieben werden (" + ursache(e) + ")");
    veroeffentlicht_ = true;
    return true;
  }

 private:
  std::string ziel_;
  fs::path pfad_;
  std::FILE* datei_ = nullptr;
  bool veroeffentlicht_ = false;
};

fs::path ordner_von(const fs::path& p) { return p.parent_path(); }

std::vector<std::string> sammel_pdf(const std::vector<std::string>& files, const std::string& out) {
  ziel_pruefen(files, out);
  const fs::path ziel = pfad(out);
  std::optional<Zwischendatei> zwischen;
  std::optional<PdfSchreiber> pdf;
  std::optional<Fehler> schreibfehler;

  for (const std::string& f : files) {
    Bild bild = _laden(f);
    // After a write failure the remaining entries are still loaded: a load failure further down
    // the list is the one the user must hear about, as if everything had been loaded first.
    if (schreibfehler) continue;
    try {
      Seite seite = seite_vorbereiten(f, std::move(bild));
      if (!zwischen) {
        zwischen.emplace(ordner_von(ziel), out);
        pdf.emplace(zwischen->datei(), out);
      }
      pdf->seite(seite);
    } catch (const Fehler& e) {
      schreibfehler = e;
    }
  }
  if (schreibfehler) throw *schreibfehler;

  pdf->abschliessen();
  zwischen->schliessen();
  zwischen->ersetzen(ziel);
  return {out};
}

std::vector<std::string> je_bild(const std::vector<std::string>& files, const std::string& out,
                                 const VorDemVeroeffentlichen& vor_dem_veroeffentlichen) {
  // Everything is loaded and encoded before the first file is written; what is held meanwhile
  // is the pages' encoded data, not their pixels.
  std::vector<Seite> seiten;
  seiten.reserve(files.size());
  for (const std::string& f : files) seiten.push_back(seite_vorbereiten(f, _laden(f)));

  std::error_code ec;
  const std::string outdir = fs::is_directory(pfad(out), ec) ? out : text(ordner_von(pfad(out)));

  std::set<std::string> belegt;
  std::vector<std::string> ergebnis;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string base = _stamm(text(pfad(files[i]).filename()));
    std::string name = _freier_name(outdir, base, belegt);

    Zwischendatei zwischen(pfad(outdir), name);
    PdfSchreiber pdf(zwischen.datei(), name);
    pdf.seite(seiten[i]);
    pdf.abschliessen();
    zwischen.schliessen();
    seiten[i] = Seite();
    if (vor_dem_veroeffentlichen) vor_dem_veroeffentlichen(name);
    // A file that appeared at the free name since it was chosen is never replaced: the search
    // goes on from there.
    while (!zwischen.ohne_ersetzen(pfad(name))) name = _freier_name(outdir, base, belegt);
    ergebnis.push_back(name);
  }
  return ergebnis;
}

}  // namespace

std::vector<std::string> _to_pdf(const std::vector<std::string>& files, const std::string& out,
                                 bool single,
                                 const VorDemVeroeffentlichen& vor_dem_veroeffentlichen) {
  if (files.empty()) return {};
  try {
    return single ? sammel_pdf(files, out) : je_bild(files, out, vor_dem_veroeffentlichen);
  } catch (const std::bad_alloc&) {
    throw Fehler("nicht genug Arbeitsspeicher fuer die Umwandlung");
  }
}

std::vector<std::string> to_pdf(const std::vector<std::string>& files, const std::string& out,
                                bool single) {
  return _to_pdf(files, out, single, {});
}

}  // namespace paginor
