// to_pdf: load every entry, then publish. The collected PDF streams page by page into a
// temporary file beside its destination and replaces the destination only when complete; each
// per-image PDF goes to a temporary file of its own as its image is loaded, and all are published
// under free names, never replacing anything, once every entry has loaded.
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <system_error>

#include "formats/laden.h"
#include "system/datei.h"
#include "auftrag/namen.h"
#include "paginor_dateien.h"
#include "paginor_engine.h"
#include "pdf/pdf_schreiber.h"
#include "pdf/seite.h"
#include "auftrag/ziel.h"
#include "auftrag/to_pdf_intern.h"
#include "auftrag/zwischendatei.h"

namespace paginor {

namespace fs = std::filesystem;

namespace {

// How much is written between two hints to the disk to start writing (a page at least).
constexpr uint64_t anstoss_schritt = uint64_t{4} << 20;

fs::path ordner_von(const fs::path& p) { return p.parent_path(); }

std::vector<std::string> sammel_pdf(const std::vector<std::string>& files, const std::string& out,
                                    const VorDemVeroeffentlichen& vor_dem_veroeffentlichen,
                                    bool unbenannt) {
  ziel_pruefen(files, out);
  const fs::path ziel = pfad(out);
  // Declared in this order so that the writer goes before its file and the file before its
  // folder.
  std::optional<Zielordner> ordner;
  std::optional<Zwischendatei> zwischen;
  std::optional<PdfSchreiber> pdf;
  std::optional<Fehler> schreibfehler;
  uint64_t angestossen = 0;
  // One transform per colour profile for the whole job, none kept beyond it.
  Farbwandler farben;

  for (const std::string& f : files) {
    Bild bild = _laden(f, farben);
    // After a write failure the remaining entries are still loaded: a load failure further down
    // the list is the one the user must hear about, as if everything had been loaded first.
    if (schreibfehler) continue;
    try {
      Seite seite = seite_vorbereiten(f, std::move(bild));
      if (!zwischen) {
        // A write-protected destination is refused before anything is written.
        ersetzen_pruefen(ziel, out);
        ordner.emplace(ordner_von(ziel), out);
        zwischen.emplace(*ordner, out, unbenannt);
        pdf.emplace(zwischen->datei(), out);
      }
      pdf->seite(seite);
      // The disk writes the pages while the next ones load, so that the sync before the PDF is
      // published has little left to wait for.
      if (pdf->geschrieben() - angestossen >= anstoss_schritt) {
        zwischen->anstossen();
        angestossen = pdf->geschrieben();
      }
    } catch (const Fehler& e) {
      schreibfehler = e;
      // The temporary file goes at once: a full disk gets its space back while the rest loads.
      pdf.reset();
      zwischen.reset();
    }
  }
  if (schreibfehler) throw *schreibfehler;

  pdf->abschliessen();
  zwischen->fertig(false);
  zwischen->rechte_von(ziel);
  zwischen->sichern();
  if (vor_dem_veroeffentlichen) vor_dem_veroeffentlichen(out);
  zwischen->ersetzen(ziel);
  ordner->sichern(out);
  return {out};
}

// One PDF per image, written as its image is loaded, so that memory holds one page at a time;
// all of them are published, under free names, once every entry has loaded.
class Stapel {
 public:
  Stapel(const std::string& out, bool unbenannt)
      : out_(out), unbenannt_(unbenannt ? unbenannte_hoechstens() : 0) {}

  // Writes `seite` to a temporary file for the PDF of entry `datei`. Throws Fehler naming the
  // PDF.
  void schreiben(const std::string& datei, const Seite& seite) {
    if (!ordner_) {
      // The destination is settled once the first entry has loaded, before its PDF is written.
      std::error_code ec;
      outdir_ = fs::is_directory(pfad(out_), ec) ? out_ : text(ordner_von(pfad(out_)));
    }
    Wartend w{_stamm(text(pfad(datei).filename())), {}, {}};
    w.name = _freier_name(outdir_, w.stamm, belegt_, &ab_);
    if (!ordner_) ordner_.emplace(pfad(outdir_), w.name);
    // An unnamed file holds a descriptor until it is published; past the bound, named ones
    // (cleaned up on signals, not on SIGKILL) keep the process within its limit.
    w.datei.emplace(*ordner_, w.name, offen_ < unbenannt_);
    if (w.datei->unbenannt()) ++offen_;
    PdfSchreiber pdf(w.datei->datei(), w.name);
    pdf.seite(seite);
    pdf.abschliessen();
    // One sync for the batch where the system offers it, else one per file; the disk starts on
    // this one while the next image loads.
    const bool einzeln = !alle_auf_einmal_sicherbar();
    if (!einzeln) w.datei->anstossen();
    w.datei->fertig(einzeln);
    w.datei->zumachen();
    wartend_.push_back(std::move(w));
  }

  bool leer() const { return wartend_.empty(); }

  // Makes every file durable, then publishes each under its name, or the next free one should
  // something have appeared there meanwhile (never replacing it), then makes the names durable.
  std::vector<std::string> veroeffentlichen(
      const VorDemVeroeffentlichen& vor_dem_veroeffentlichen) {
    // No name is published before every file's data is on the disk.
    if (alle_auf_einmal_sicherbar()) {
      const int e = zwischen_alle_sichern(ordner_->ordner());
      if (e == ENOSYS)
        for (Wartend& w : wartend_) w.datei->sichern();
      else if (e != 0)
        fehler(wartend_.front().name, "Schreiben fehlgeschlagen (" + ursache(e) + ")");
    }
    std::vector<std::string> ergebnis;
    ergebnis.reserve(wartend_.size());
    for (Wartend& w : wartend_) {
      if (vor_dem_veroeffentlichen) vor_dem_veroeffentlichen(w.name);
      while (!w.datei->ohne_ersetzen(pfad(w.name))) {
        w.name = _freier_name(outdir_, w.stamm, belegt_, &ab_);
        w.datei->ziel(w.name);
      }
      ergebnis.push_back(w.name);
      w.datei.reset();
    }
    ordner_->sichern(ergebnis.back());
    return ergebnis;
  }

 private:
  struct Wartend {
    std::string stamm;
    std::string name;
    std::optional<Zwischendatei> datei;
  };

  std::string out_;
  std::string outdir_;
  std::optional<Zielordner> ordner_;
  std::set<std::string> belegt_;
  std::map<std::string, unsigned long long> ab_;
  std::vector<Wartend> wartend_;  // declared after ordner_: the files go before their folder
  std::size_t unbenannt_;
  std::size_t offen_ = 0;
};

std::vector<std::string> je_bild(const std::vector<std::string>& files, const std::string& out,
                                 const VorDemVeroeffentlichen& vor_dem_veroeffentlichen,
                                 bool unbenannt) {
  Stapel stapel(out, unbenannt);
  std::optional<Fehler> schreibfehler;
  Farbwandler farben;  // as in the collected mode
  for (const std::string& f : files) {
    Bild bild = _laden(f, farben);
    // As in the collected mode: after a write failure the rest is loaded only to find a load
    // failure, which would come first.
    if (schreibfehler) continue;
    try {
      stapel.schreiben(f, seite_vorbereiten(f, std::move(bild)));
    } catch (const Fehler& e) {
      schreibfehler = e;
    }
  }
  if (schreibfehler) {
    // Every entry loaded, so the write failure decides. The PDFs written whole before it are
    // the user's as if each had been published at once; the one that failed never appears.
    // Should publishing fail as well (the same full disk), the first failure is still the one
    // to report.
    if (!stapel.leer()) {
      try {
        stapel.veroeffentlichen(vor_dem_veroeffentlichen);
      } catch (const Fehler&) {
      }
    }
    throw *schreibfehler;
  }
  return stapel.veroeffentlichen(vor_dem_veroeffentlichen);
}

}  // namespace

std::vector<std::string> _to_pdf(const std::vector<std::string>& files, const std::string& out,
                                 bool single,
                                 const VorDemVeroeffentlichen& vor_dem_veroeffentlichen,
                                 bool nur_benannte) {
  if (files.empty()) return {};
  try {
    return single ? sammel_pdf(files, out, vor_dem_veroeffentlichen, !nur_benannte)
                  : je_bild(files, out, vor_dem_veroeffentlichen, !nur_benannte);
  } catch (const std::bad_alloc&) {
    throw Fehler("nicht genug Arbeitsspeicher fuer die Umwandlung");
  }
}

std::vector<std::string> to_pdf(const std::vector<std::string>& files, const std::string& out,
                                bool single) {
  return _to_pdf(files, out, single, {});
}

}  // namespace paginor
