// The PDFs being written, as temporary files in their destination folder: nothing of them is
// visible under a final name until they are complete and durable, and nothing is left behind
// when the job fails or the process is ended (see platform.h for how, per system).
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

#include "system/platform.h"

namespace paginor {

// The destination folder, held open for one job (see Ordner).
class Zielordner {
 public:
  // Opens `ordner` (empty: the current folder). Throws Fehler naming `ziel`, the file the job
  // was about to write, when the folder can't be opened.
  Zielordner(const std::filesystem::path& ordner, const std::string& ziel);
  ~Zielordner();
  Zielordner(const Zielordner&) = delete;
  Zielordner& operator=(const Zielordner&) = delete;

  const Ordner& ordner() const { return ordner_; }

  // Makes the folder's new names durable. The PDFs are in place by then, so a failure is no
  // failure to write them: it returns what failed ("das Sichern des Ordners ist fehlgeschlagen
  // (<cause>)") for the caller to report with the PDFs it has written, and "" on success.
  std::string sichern() const;

  // Throws Fehler naming `ziel` unless the folder's path still leads to the folder that was
  // opened (see ordner_am_platz): a PDF is published only where its path says.
  void am_platz_pruefen(const std::string& ziel) const;

 private:
  Ordner ordner_;
};

// One temporary file in a Zielordner, removed on destruction unless it was published. Every
// failure throws Fehler "<ziel>: <cause>", naming the PDF it is for.
class Zwischendatei {
 public:
  // namenlos_erlaubt false asks for a named file even where an unnamed one could be had (see
  // zwischen_anlegen).
  Zwischendatei(const Zielordner& ordner, std::string ziel, bool namenlos_erlaubt = true);
  // Takes over `z`, a file that loslassen() gave up, written and closed (`z` is left empty).
  Zwischendatei(const Zielordner& ordner, std::string ziel, Zwischen& z);
  ~Zwischendatei();
  Zwischendatei(Zwischendatei&& z) noexcept;
  Zwischendatei& operator=(Zwischendatei&&) = delete;
  Zwischendatei(const Zwischendatei&) = delete;

  // The stream to write the PDF to; valid until fertig().
  std::FILE* datei() { return strom_; }

  // The PDF is written: flushes and closes the stream, and syncs the file to the disk if
  // `sichern` (else the caller syncs it later, alone or with its batch).
  void fertig(bool sichern);

  // Hands what is written so far to the system and lets the disk start on it (see
  // zwischen_anstossen); the file is no more durable for it than before.
  void anstossen();

  // Lets a named file's descriptor go while it waits to be published (an unnamed one keeps
  // it). Replacing needs it still.
  void zumachen();

  // Syncs the file that fertig(false) left unsynced.
  void sichern();

  // Whether the file holds an open descriptor until it is published (an unnamed one does: it
  // is all there is of it), to be counted against namenlose_hoechstens.
  bool haelt_deskriptor() const { return z_.name[0] == 0 && z_.fd >= 0; }

  // Takes over the permission bits, owner and group of the file at `wie` (the one it will
  // replace), after checking again that it may be replaced; nothing when no file is there.
  // Before sichern(), so that they reach the disk with the data.
  void rechte_von(const std::filesystem::path& wie);

  // Replaces the file at `nach`, or publishes it at `nach` when nothing is there. Like
  // ohne_ersetzen, in the folder that was opened, and only while its path still leads there.
  void ersetzen(const std::filesystem::path& nach);

  // Publishes at `nach` unless something is there; false when `nach` is taken.
  bool ohne_ersetzen(const std::filesystem::path& nach);

  // Gives up the written and closed file, for a caller that keeps many of them waiting and
  // hands each back to a Zwischendatei to publish or remove it.
  Zwischen loslassen();

  // The PDF named in messages.
  void ziel(std::string z) { ziel_ = std::move(z); }

 private:
  [[noreturn]] void scheitern(const std::string& was, int e) const;

  const Zielordner* ordner_;
  std::string ziel_;
  Zwischen z_;
  std::FILE* strom_ = nullptr;
};

// Throws Fehler naming `ziel` unless the file there (if any) may be replaced: a write-protected
// file is kept as it is.
void ersetzen_pruefen(const std::filesystem::path& ziel, const std::string& name);

}  // namespace paginor
