// to_pdf: load every entry, then publish. The collected PDF streams page by page into a
// temporary file beside its destination and replaces the destination only when complete; each
// per-image PDF goes to a temporary file of its own as its image is loaded, and all are published
// under free names, never replacing anything, once every entry has loaded.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <system_error>

#include "auftrag/namen.h"
#include "auftrag/to_pdf_intern.h"
#include "auftrag/vorpruefen.h"
#include "auftrag/ziel.h"
#include "auftrag/zwischendatei.h"
#include "formats/laden.h"
#include "paginor_dateien.h"
#include "paginor_engine.h"
#include "pdf/dokumentinfo.h"
#include "pdf/pdf_schreiber.h"
#include "pdf/seite.h"
#include "pdf/seitenlayout.h"
#include "pdf/verkleinern.h"
#include "system/dateifehler.h"

namespace paginor {

namespace fs = std::filesystem;

namespace {

// How much is written between two hints to the disk to start writing (a page at least).
constexpr uint64_t anstoss_schritt = uint64_t{4} << 20;

fs::path ordner_von(const fs::path& p) { return p.parent_path(); }

// "1 PDF", "3 PDFs".
std::string anzahl_pdfs(std::size_t n) { return std::to_string(n) + (n == 1 ? " PDF" : " PDFs"); }

// Loads every entry in list order and hands its page to `ausgabe.schreiben`. A load failure is
// thrown at once. After a write failure the remaining entries are still loaded: a load failure
// further down the list is the one the user must hear about, as if everything had been loaded
// first. Returns the first write failure. The colour conversions belong to this one job: each
// profile's transform is built once for all its entries and kept no longer. So does the RGB
// buffer that one page hands on to the next; a page that takes none releases it once loaded.
// `optionen`: the job's page layout and frames; `auslagerung`: its bounds for a scratch file.
template <class Ausgabe>
std::optional<Fehler> alle_laden(const std::vector<std::string>& files, Ausgabe& ausgabe,
                                 const Optionen& optionen, const Auslagerung& auslagerung) {
  const Seitenformat& format = optionen.seite;
  const bool einpassen = seitenformat_gesetzt(format);
  std::optional<Fehler> schreibfehler;
  Farbwandler farben;
  Seitenpuffer puffer;
  // The scan checks of the next JPEGs run ahead; its destructor waits for them, however the
  // loop ends.
  Vorpruefung vorpruefung(files);
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string& f = files[i];
    vorpruefung.vor_dem_laden(i);
    Bild bild = _laden(f, farben, puffer, auslagerung, optionen.alle_bilder, &vorpruefung);
    if (bild.bilder_in_datei > 1 && optionen.ein_bild_von)
      optionen.ein_bild_von(f, bild.bilder_in_datei);
    // A multi-page file's pages, each loaded as the one before is written.
    const std::shared_ptr<Seitenfolge> weitere = std::move(bild.weitere_seiten);
    for (;;) {
      puffer.ungenommen_freigeben();
      const bool letzte = !weitere || weitere->rest() == 0;
      if (!schreibfehler) {
        try {
          const int orientierung = bild.kopf.orientierung;
          const std::optional<Seitenmass> vorher =
              verkleinern(f, bild, optionen.max_dpi, format, einpassen, puffer);
          Seite seite = seite_vorbereiten(f, std::move(bild), puffer);
          if (vorher) seitenmass_setzen(seite, orientierung, *vorher);
          if (einpassen) seite_einpassen(seite, orientierung, format);
          ausgabe.schreiben(f, seite, letzte);
        } catch (const Fehler& e) {
          schreibfehler = e;
        }
      }
      if (letzte) break;
      bild = weitere->naechste(farben, puffer);
    }
  }
  return schreibfehler;
}

// The collected PDF at `out`, page by page in one temporary file beside it.
class SammelPdf {
 public:
  SammelPdf(const Auftrag& auftrag, const std::string& out, const Dokumentinfo& info)
      : auftrag_(auftrag), out_(out), ziel_(pfad(out)), info_(info) {}

  // Appends `seite`. Throws Fehler naming the PDF; the temporary file is gone then.
  void schreiben(const std::string&, const Seite& seite, bool) {
    try {
      if (!zwischen_) {
        // A write-protected destination is refused before anything is written.
        ersetzen_pruefen(ziel_, out_);
        ordner_.emplace(ordner_von(ziel_), out_);
        zwischen_.emplace(auftrag_.zwischendatei(*ordner_, out_, true));
        pdf_.emplace(zwischen_->datei(), out_);
        pdf_->info(info_);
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
    // The PDF is in place now: a folder that can't be synced makes it uncertain on the disk,
    // not unwritten.
    const std::string ungesichert = ordner_->sichern();
    if (!ungesichert.empty())
      throw TeilweiseGeschrieben(out_ + ": geschrieben, aber " + ungesichert, {out_});
    return {out_};
  }

 private:
  const Auftrag& auftrag_;
  std::string out_;
  fs::path ziel_;
  Dokumentinfo info_;
  // Declared in this order so that the writer goes before its file and the file before its
  // folder.
  std::optional<Zielordner> ordner_;
  std::optional<Zwischendatei> zwischen_;
  std::optional<PdfSchreiber> pdf_;
  uint64_t angestossen_ = 0;
};

// One PDF per image, written as its image is loaded, so that memory holds one page at a time;
// all of them are published, under free names, once every entry has loaded. What waits is kept
// small (a temporary file's handle and the name, which the result list needs anyway), so that a
// job of many images needs little more memory than one of few.
class PdfJeBild {
 public:
  PdfJeBild(const Auftrag& auftrag, const std::vector<std::string>& files, const std::string& out,
            const Dokumentinfo& info)
      : auftrag_(auftrag), out_(out), info_(info), namenlose_hoechstens_(namenlose_hoechstens()) {
    namen_.reserve(files.size());
    wartend_.reserve(files.size());
  }

  ~PdfJeBild() {
    if (ordner_)
      for (Zwischen& z : wartend_) Zwischendatei(*ordner_, std::string(), z);
  }

  // Writes `seite` to a temporary file for the PDF of entry `datei`, which `letzte` ends (a
  // multi-page file's pages come one after the other). Throws Fehler naming the PDF; its
  // temporary file is gone then.
  void schreiben(const std::string& datei, const Seite& seite, bool letzte) {
    try {
      if (!pdf_) anfangen(datei);
      pdf_->seite(seite);
      if (!letzte) return;
      pdf_->abschliessen();
      pdf_.reset();
      // The disk starts on this file while the next image loads; the sync before publishing
      // then finds little left to wait for.
      zwischen_->anstossen();
      zwischen_->fertig(false);
      zwischen_->zumachen();
      namen_.push_back(std::move(name_));
      wartend_.push_back(zwischen_->loslassen());
      zwischen_.reset();
    } catch (const Fehler&) {
      pdf_.reset();
      zwischen_.reset();
      throw;
    }
  }

  bool leer() const { return wartend_.empty(); }

  // Makes every file durable, then publishes each in list order under its name, or the next
  // free one should something have appeared there meanwhile (never replacing it), then makes
  // the names durable. Returns the names. Publishes exactly the first PDFs up to a failure and
  // throws TeilweiseGeschrieben naming the failing PDF, or, given `vorher` (the failure that
  // ended writing), that one; its text says how many were written and from which on none was.
  std::vector<std::string> veroeffentlichen(const std::optional<Fehler>& vorher = std::nullopt) {
    const std::size_t n = wartend_.size();
    std::size_t fertig = 0;
    std::optional<Fehler> fehler;
    // No name is published before the data of every file before it is on the disk: a file
    // that can't be synced ends the publishing there.
    const std::size_t sicher = alle_sichern(fehler);
    for (; fertig < sicher; ++fertig) {
      Zwischendatei z(*ordner_, namen_[fertig], wartend_[fertig]);
      try {
        auftrag_.vor_dem_veroeffentlichen(namen_[fertig]);
        while (!z.ohne_ersetzen(pfad(namen_[fertig]))) {
          namen_[fertig] = name_waehlen(_stamm(text(pfad(namen_[fertig]).filename())));
          z.ziel(namen_[fertig]);
        }
      } catch (const Fehler& e) {
        fehler = e;
        break;
      }
    }
    // Every PDF published is the user's, whether or not the folder can be synced after them.
    const std::string ungesichert = fertig > 0 ? ordner_->sichern() : std::string();
    if (!fehler && !vorher) {
      if (ungesichert.empty()) return std::move(namen_);
      throw TeilweiseGeschrieben((outdir_.empty() ? std::string(".") : outdir_) + ": " +
                                     anzahl_pdfs(fertig) + " geschrieben, aber " + ungesichert,
                                 std::move(namen_));
    }
    std::string meldung = vorher ? vorher->what() : fehler->what();
    const std::size_t fehlt_ab = fehler ? fertig : n;
    std::string erster_fehlender = fehlt_ab < n ? namen_[fehlt_ab] : std::string();
    namen_.resize(fertig);
    if (fertig > 0 && !erster_fehlender.empty()) {
      meldung +=
          "; " + anzahl_pdfs(fertig) + " geschrieben, ab " + erster_fehlender + " fehlt alles";
    } else if (fertig > 0) {
      meldung += "; " + anzahl_pdfs(fertig) + " davor geschrieben";
    }
    if (!ungesichert.empty()) meldung += "; " + ungesichert;
    throw TeilweiseGeschrieben(meldung, std::move(namen_));
  }

 private:
  // The next free name for stem `stamm`. Only a stem whose first name was taken is remembered,
  // with where its search goes on: the n-th image of one stem costs no walk past n-1 names,
  // while a job of distinct stems keeps nothing per stem.
  std::string name_waehlen(const std::string& bildstamm) {
    // The image's stem may come from a file system whose names this one doesn't take.
    const std::string stamm = als_dateiname(bildstamm);
    if (wiederholt_.count(stamm)) return _freier_name(outdir_, stamm, belegt_, &suchanfaenge_);
    std::string name = _freier_name(outdir_, stamm, belegt_);
    if (pfad(name).filename() != pfad(stamm + ".pdf")) wiederholt_.insert(stamm);
    return name;
  }

  // The temporary file and the writer for the PDF of entry `datei`.
  void anfangen(const std::string& datei) {
    if (!ordner_) {
      // The destination is settled once the first entry has loaded, before its PDF is written.
      std::error_code ec;
      outdir_ = fs::is_directory(pfad(out_), ec) ? out_ : text(ordner_von(pfad(out_)));
    }
    name_ = name_waehlen(_stamm(text(pfad(datei).filename())));
    if (!ordner_) ordner_.emplace(pfad(outdir_), name_);
    // An unnamed file holds a descriptor until it is published; past the bound, named ones
    // (removed on signals, and after a SIGKILL by the next job in the folder) keep the process
    // within its limit.
    zwischen_.emplace(auftrag_.zwischendatei(*ordner_, name_, offen_ < namenlose_hoechstens_));
    if (zwischen_->haelt_deskriptor()) ++offen_;
    pdf_.emplace(zwischen_->datei(), name_);
    pdf_->info(info_);
  }

  // Syncs every waiting file, all at once where the system can (zwischen_alle_sichern), on the
  // job's one thread. Returns how many of the first ones are durable: all, or up to the first
  // that failed, whose failure goes to `fehler`. Each file's data went to the disk while the
  // next pages were made (anstossen), so most syncs find little left to write.
  std::size_t alle_sichern(std::optional<Fehler>& fehler) {
    const std::size_t n = wartend_.size();
    std::size_t i = n;
    const int e = zwischen_alle_sichern(ordner_->ordner(), wartend_.data(), n, i);
    if (e == 0) return n;
    try {
      paginor::fehler(namen_[i], "Schreiben fehlgeschlagen (" + ursache(e) + ")");
    } catch (const Fehler& f) {
      fehler = f;
    }
    return i;
  }

  const Auftrag& auftrag_;
  std::string out_;
  Dokumentinfo info_;
  std::string outdir_;
  std::optional<Zielordner> ordner_;
  std::set<std::string> belegt_;  // the file names this job took in outdir_
  std::set<std::string> wiederholt_;
  Suchanfaenge suchanfaenge_;
  std::vector<std::string> namen_;  // the name of each waiting PDF, then the result
  std::vector<Zwischen> wartend_;   // their files, removed by the destructor unless published
  std::size_t namenlose_hoechstens_;
  std::size_t offen_ = 0;
  // The PDF being written: its name, its file, its writer (declared so that the writer goes
  // first).
  std::string name_;
  std::optional<Zwischendatei> zwischen_;
  std::optional<PdfSchreiber> pdf_;
};

std::vector<std::string> sammel_pdf(const Auftrag& auftrag, const std::vector<std::string>& files,
                                    const std::string& out, const Optionen& optionen) {
  ziel_pruefen(files, out);
  SammelPdf pdf(auftrag, out, optionen.info);
  if (const std::optional<Fehler> schreibfehler =
          alle_laden(files, pdf, optionen, auftrag.auslagerung()))
    throw *schreibfehler;
  return pdf.veroeffentlichen();
}

std::vector<std::string> je_bild(const Auftrag& auftrag, const std::vector<std::string>& files,
                                 const std::string& out, const Optionen& optionen) {
  PdfJeBild pdfs(auftrag, files, out, optionen.info);
  if (const std::optional<Fehler> schreibfehler =
          alle_laden(files, pdfs, optionen, auftrag.auslagerung())) {
    // Every entry loaded, so the write failure decides. The PDFs written whole before it are
    // the user's as if each had been published at once; the one that failed never appears.
    // Should publishing fail as well (the same full disk), the message still names the first
    // failure, and says where publishing stopped.
    if (pdfs.leer()) throw TeilweiseGeschrieben(schreibfehler->what(), {});
    pdfs.veroeffentlichen(schreibfehler);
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
  return ausfuehren(files, out, single, Optionen());
}

std::vector<std::string> Auftrag::ausfuehren(const std::vector<std::string>& files,
                                             const std::string& out, bool single,
                                             const Optionen& optionen) const {
  if (const std::string grund = seitenformat_fehler(optionen.seite); !grund.empty())
    throw Fehler(grund);
  if (const std::string grund = dokumentinfo_fehler(optionen.info); !grund.empty())
    throw Fehler(grund);
  if (const std::string grund = max_dpi_fehler(optionen.max_dpi); !grund.empty())
    throw Fehler(grund);
  if (files.empty()) return {};
  try {
    return single ? sammel_pdf(*this, files, out, optionen) : je_bild(*this, files, out, optionen);
  } catch (const std::bad_alloc&) {
    throw Fehler("nicht genug Arbeitsspeicher fuer die Umwandlung");
  }
}

std::vector<std::string> to_pdf(const std::vector<std::string>& files, const std::string& out,
                                bool single) {
  return Auftrag().ausfuehren(files, out, single);
}

std::vector<std::string> to_pdf(const std::vector<std::string>& files, const std::string& out,
                                bool single, const Optionen& optionen) {
  return Auftrag().ausfuehren(files, out, single, optionen);
}

}  // namespace paginor
