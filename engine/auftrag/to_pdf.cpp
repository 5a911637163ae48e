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

#include "auftrag/namen.h"
#include "auftrag/to_pdf_intern.h"
#include "auftrag/ziel.h"
#include "auftrag/zwischendatei.h"
#include "formats/laden.h"
#include "paginor_dateien.h"
#include "paginor_engine.h"
#include "pdf/pdf_schreiber.h"
#include "pdf/seite.h"
#include "system/dateifehler.h"

namespace paginor {

namespace fs = std::filesystem;

namespace {

// How much is written between two hints to the disk to start writing (a page at least).
constexpr uint64_t anstoss_schritt = uint64_t{4} << 20;

fs::path ordner_von(const fs::path& p) { return p.parent_path(); }

// Loads every entry in list order and hands its page to `ausgabe.schreiben`. A load failure is
// thrown at once. After a write failure the remaining entries are still loaded: a load failure
// further down the list is the one the user must hear about, as if everything had been loaded
// first. Returns the first write failure.
template <class Ausgabe>
std::optional<Fehler> alle_laden(const std::vector<std::string>& files, Ausgabe& ausgabe) {
  std::optional<Fehler> schreibfehler;
  for (const std::string& f : files) {
    Bild bild = _laden(f);
    if (schreibfehler) continue;
    try {
      ausgabe.schreiben(f, seite_vorbereiten(f, std::move(bild)));
    } catch (const Fehler& e) {
      schreibfehler = e;
    }
  }
  return schreibfehler;
}

// The collected PDF at `out`, page by page in one temporary file beside it.
class SammelPdf {
 public:
  SammelPdf(const Auftrag& auftrag, const std::string& out)
      : auftrag_(auftrag), out_(out), ziel_(pfad(out)) {}

  // Appends `seite`. Throws Fehler naming the PDF; the temporary file is gone then.
  void schreiben(const std::string&, const Seite& seite) {
    try {
      if (!zwischen_) {
        // A write-protected destination is refused before anything is written.
        ersetzen_pruefen(ziel_, out_);
        ordner_.emplace(ordner_von(ziel_), out_);
        zwischen_.emplace(auftrag_.zwischendatei(*ordner_, out_, true));
        pdf_.emplace(zwischen_->datei(), out_);
      }
      pdf_->seite(seite);
      // The disk writes the pages while the next ones load, so that the sync before the PDF is
      // published has little left to wait for.
      if (pdf_->geschrieben() - angestossen_ >= anstoss_schritt) {
        zwischen_->anstossen();
        angestossen_ = pdf_->geschrieben();
      }
    } catch (const Fehler&) {
      // The temporary file goes at once: a full disk gets its space back while the rest loads.
      pdf_.reset();
      zwischen_.reset();
      throw;
    }
  }

  // Finishes the PDF, makes it durable and replaces the destination with it.
  std::vector<std::string> veroeffentlichen() {
    pdf_->abschliessen();
    zwischen_->fertig(false);
    zwischen_->rechte_von(ziel_);
    zwischen_->sichern();
    auftrag_.vor_dem_veroeffentlichen(out_);
    zwischen_->ersetzen(ziel_);
    ordner_->sichern(out_);
    return {out_};
  }

 private:
  const Auftrag& auftrag_;
  std::string out_;
  fs::path ziel_;
  // Declared in this order so that the writer goes before its file and the file before its
  // folder.
  std::optional<Zielordner> ordner_;
  std::optional<Zwischendatei> zwischen_;
  std::optional<PdfSchreiber> pdf_;
  uint64_t angestossen_ = 0;
};

// One PDF per image, written as its image is loaded, so that memory holds one page at a time;
// all of them are published, under free names, once every entry has loaded.
class PdfJeBild {
 public:
  PdfJeBild(const Auftrag& auftrag, const std::string& out)
      : auftrag_(auftrag), out_(out), namenlose_hoechstens_(namenlose_hoechstens()) {}

  // Writes `seite` to a temporary file for the PDF of entry `datei`. Throws Fehler naming the
  // PDF.
  void schreiben(const std::string& datei, const Seite& seite) {
    if (!ordner_) {
      // The destination is settled once the first entry has loaded, before its PDF is written.
      std::error_code ec;
      outdir_ = fs::is_directory(pfad(out_), ec) ? out_ : text(ordner_von(pfad(out_)));
    }
    Wartend w{_stamm(text(pfad(datei).filename())), {}, {}};
    w.name = _freier_name(outdir_, w.stamm, belegt_, &suchanfaenge_);
    if (!ordner_) ordner_.emplace(pfad(outdir_), w.name);
    // An unnamed file holds a descriptor until it is published; past the bound, named ones
    // (cleaned up on signals, not on SIGKILL) keep the process within its limit.
    w.datei.emplace(auftrag_.zwischendatei(*ordner_, w.name, offen_ < namenlose_hoechstens_));
    if (w.datei->haelt_deskriptor()) ++offen_;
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
  std::vector<std::string> veroeffentlichen() {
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
      auftrag_.vor_dem_veroeffentlichen(w.name);
      while (!w.datei->ohne_ersetzen(pfad(w.name))) {
        w.name = _freier_name(outdir_, w.stamm, belegt_, &suchanfaenge_);
        w.datei->ziel(w.name);
      }
      ergebnis.push_back(w.name);
      w.datei.reset();
    }
    ordner_->sichern(ergebnis.back());
    return ergebnis;
  }

 private:
  // A PDF written whole, waiting to be published.
  struct Wartend {
    std::string stamm;
    std::string name;
    std::optional<Zwischendatei> datei;
  };

  const Auftrag& auftrag_;
  std::string out_;
  std::string outdir_;
  std::optional<Zielordner> ordner_;
  std::set<std::string> belegt_;
  Suchanfaenge suchanfaenge_;
  std::vector<Wartend> wartend_;  // declared after ordner_: the files go before their folder
  std::size_t namenlose_hoechstens_;
  std::size_t offen_ = 0;
};

std::vector<std::string> sammel_pdf(const Auftrag& auftrag, const std::vector<std::string>& files,
                                    const std::string& out) {
  ziel_pruefen(files, out);
  SammelPdf pdf(auftrag, out);
  if (const std::optional<Fehler> schreibfehler = alle_laden(files, pdf)) throw *schreibfehler;
  return pdf.veroeffentlichen();
}

std::vector<std::string> je_bild(const Auftrag& auftrag, const std::vector<std::string>& files,
                                 const std::string& out) {
  PdfJeBild pdfs(auftrag, out);
  if (const std::optional<Fehler> schreibfehler = alle_laden(files, pdfs)) {
    // Every entry loaded, so the write failure decides. The PDFs written whole before it are
    // the user's as if each had been published at once; the one that failed never appears.
    // Should publishing fail as well (the same full disk), the first failure is still the one
    // to report.
    if (!pdfs.leer()) {
      try {
        pdfs.veroeffentlichen();
      } catch (const Fehler&) {
      }
    }
    throw *schreibfehler;
  }
  return pdfs.veroeffentlichen();
}

}  // namespace

void Auftrag::vor_dem_veroeffentlichen(const std::string&) const {}

Zwischendatei Auftrag::zwischendatei(const Zielordner& ordner, const std::string& ziel,
                                     bool namenlos_erlaubt) const {
  return Zwischendatei(ordner, ziel, namenlos_erlaubt);
}

std::vector<std::string> Auftrag::ausfuehren(const std::vector<std::string>& files,
                                             const std::string& out, bool single) const {
  if (files.empty()) return {};
  try {
    return single ? sammel_pdf(*this, files, out) : je_bild(*this, files, out);
  } catch (const std::bad_alloc&) {
    throw Fehler("nicht genug Arbeitsspeicher fuer die Umwandlung");
  }
}

std::vector<std::string> to_pdf(const std::vector<std::string>& files, const std::string& out,
                                bool single) {
  return Auftrag().ausfuehren(files, out, single);
}

}  // namespace paginor
