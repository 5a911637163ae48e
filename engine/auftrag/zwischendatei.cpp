/*
 * Writes each PDF to a temporary file in the opened destination folder and gives it its final name
 * only once it is written. The usual path is construction, writing through the stream, fertig(),
 * then ersetzen() or ohne_ersetzen(); whatever is still held at destruction is removed. The
 * platform calls return an error code, 0 for success, which scheitern() turns into a Fehler naming
 * the PDF. A Zwischendatei keeps only a pointer to its Zielordner, which must therefore outlive
 * it.
 */
#include "auftrag/zwischendatei.h"

#include <cerrno>

#include "system/dateifehler.h"

namespace paginor {

Zielordner::Zielordner(const std::filesystem::path& ordner, const std::string& ziel) {
  if (const int e = ordner_oeffnen(ordner, ordner_))
    fehler(ziel, "kann nicht geschrieben werden (" + ursache(e) + ")");
  verwaiste_entfernen(ordner_);
}

Zielordner::~Zielordner() { ordner_schliessen(ordner_); }

std::string Zielordner::sichern() const {
  if (const int e = ordner_sichern(ordner_))
    return "das Sichern des Ordners ist fehlgeschlagen (" + ursache(e) + ")";
  return std::string();
}

void Zielordner::am_platz_pruefen(const std::string& ziel) const {
  if (!ordner_am_platz(ordner_))
    fehler(ziel,
           "kann nicht geschrieben werden (der Zielordner wurde waehrend der Umwandlung "
           "umbenannt, entfernt oder ersetzt)");
}

Zwischendatei::Zwischendatei(const Zielordner& ordner, std::string ziel, bool namenlos_erlaubt)
    : ordner_(&ordner), ziel_(std::move(ziel)) {
  if (const int e = zwischen_anlegen(ordner.ordner(), namenlos_erlaubt, z_)) {
    // Every file is made inside the open folder: not found means the folder itself is gone.
    if (e == ENOENT)
      fehler(ziel_, "kann nicht geschrieben werden (der Ordner ist nicht mehr vorhanden)");
    scheitern("kann nicht geschrieben werden", e);
  }
  strom_ = zwischen_strom(z_);
  // A constructor that throws runs no destructor, so the file just made has to be removed here.
  // The error code is saved first because the removal may change errno.
  if (strom_ == nullptr) {
    const int e = errno ? errno : EIO;
    zwischen_entfernen(ordner_->ordner(), z_);
    scheitern("kann nicht geschrieben werden", e);
  }
}

Zwischendatei::Zwischendatei(const Zielordner& ordner, std::string ziel, Zwischen& z)
    : ordner_(&ordner), ziel_(std::move(ziel)), z_(z) {
  // Leaves a single owner; otherwise the caller's copy and this object could both remove the file.
  // The stream stays null, so fertig() and anstossen() must not be called on this object.
  z = Zwischen();
}

// The stream is not part of what is handed over, so fertig() must have closed it first.
Zwischen Zwischendatei::loslassen() {
  Zwischen z = z_;
  z_ = Zwischen();
  return z;
}

Zwischendatei::Zwischendatei(Zwischendatei&& z) noexcept
    : ordner_(z.ordner_), ziel_(std::move(z.ziel_)), z_(z.z_), strom_(z.strom_) {
  z.z_ = Zwischen();
  z.strom_ = nullptr;
}

Zwischendatei::~Zwischendatei() {
  if (strom_ != nullptr) std::fclose(strom_);
  // An unnamed file shows only by its descriptor, and a named one may have lost its descriptor in
  // zumachen(), so either sign means there is something to remove.
  if (z_.fd >= 0 || z_.name[0] != 0) zwischen_entfernen(ordner_->ordner(), z_);
}

void Zwischendatei::scheitern(const std::string& was, int e) const {
  fehler(ziel_, was + " (" + ursache(e ? e : EIO) + ")");
}

void Zwischendatei::fertig(bool sichern_jetzt) {
  // The stream is closed even when flushing failed, and the first error is the one reported.
  // Clearing the pointer before the throw keeps the destructor from closing it twice.
  int e = std::fflush(strom_) == 0 ? 0 : (errno ? errno : EIO);
  if (std::fclose(strom_) != 0 && e == 0) e = errno ? errno : EIO;
  strom_ = nullptr;
  if (e != 0) scheitern("Schreiben fehlgeschlagen", e);
  if (sichern_jetzt) sichern();
}

void Zwischendatei::anstossen() {
  // What still sits in the C library's buffer is unknown to the system, so it has to be flushed
  // before the call on the file.
  if (std::fflush(strom_) != 0) scheitern("Schreiben fehlgeschlagen", errno);
  zwischen_anstossen(z_);
}

void Zwischendatei::zumachen() {
  if (const int e = zwischen_zumachen(z_)) scheitern("Schreiben fehlgeschlagen", e);
}

void Zwischendatei::sichern() {
  if (const int e = zwischen_sichern(ordner_->ordner(), z_))
    scheitern("Schreiben fehlgeschlagen", e);
}

void Zwischendatei::rechte_von(const std::filesystem::path& wie) {
  // Checked again: the file may have been made read-only while the job ran.
  ersetzen_pruefen(wie, ziel_);
  if (const int e = rechte_uebernehmen(z_, wie)) scheitern("kann nicht geschrieben werden", e);
}

void Zwischendatei::ersetzen(const std::filesystem::path& nach) {
  ordner_->am_platz_pruefen(ziel_);
  if (const int e = zwischen_veroeffentlichen(ordner_->ordner(), z_, nach, true))
    scheitern("kann nicht geschrieben werden", e);
}

bool Zwischendatei::ohne_ersetzen(const std::filesystem::path& nach) {
  ordner_->am_platz_pruefen(ziel_);
  const int e = zwischen_veroeffentlichen(ordner_->ordner(), z_, nach, false);
  // A taken name is an answer and not a failure: the caller can choose another, while other error
  // codes throw.
  if (e == EEXIST) return false;
  if (e != 0) scheitern("kann nicht geschrieben werden", e);
  return true;
}

void ersetzen_pruefen(const std::filesystem::path& ziel, const std::string& name) {
  const int e = ersetzen_erlaubt(ziel);
  if (e == EACCES) fehler(name, "ist schreibgeschuetzt und wird nicht ersetzt");
  if (e != 0) fehler(name, "kann nicht geschrieben werden (" + ursache(e) + ")");
}

}  // namespace paginor
