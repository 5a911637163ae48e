// An input file, opened for reading the way every reader needs it: only regular files are
// images, the file is opened without blocking (a FIFO or device named x.jpg must not hang the
// window), and the format is told from the first bytes before anything else is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace paginor {

struct Dateistand;
struct QuellInhalt;  // the open file, or the bytes of a source in memory
class Ausschnitt;

class Quelle {
 public:
  // Opens the file at `datei` (UTF-8 path). Throws Fehler "<datei>: <cause>" when it is missing,
  // unreadable, or not a regular file (folder, FIFO, device, socket).
  explicit Quelle(const std::string& datei);

  // A source held in memory (fuzz targets, tests); `datei` is used in messages only.
  Quelle(const std::string& datei, std::vector<uint8_t> bytes);

  ~Quelle();
  Quelle(const Quelle&) = delete;
  Quelle& operator=(const Quelle&) = delete;

  const std::string& name() const { return name_; }

  // The size when the file was opened.
  uint64_t groesse() const { return groesse_; }

  // The first up to 64 bytes, read when the file was opened: what the sniffers look at.
  std::span<const uint8_t> kopf() const { return {kopf_.data(), kopf_.size()}; }

  // Reads up to `n` bytes at offset `pos` into `ziel`; returns how many were read, fewer only
  // at the end of the file. Throws Fehler naming the file on a read error.
  std::size_t lesen(uint64_t pos, void* ziel, std::size_t n);

  // The open file's state now (platform.h); false for a source in memory or where the system
  // tells none.
  bool stand(Dateistand& s) const;

  // A second Quelle of the same open file (or bytes), for reading it on after this one is gone.
  std::unique_ptr<Quelle> teilen() const;

  // The bytes [von, von + laenge) of the file, to be read later: the file stays open for as long
  // as the Ausschnitt lives, also after the Quelle is gone. The range must lie within groesse().
  Ausschnitt ausschnitt(uint64_t von, uint64_t laenge) const;

 private:
  std::string name_;
  uint64_t groesse_ = 0;
  std::vector<uint8_t> kopf_;
  std::shared_ptr<QuellInhalt> inhalt_;
};

// A byte range of an opened input: a page whose stream is the input's own bytes holds one and
// copies the bytes from the file when it is written, instead of holding them in memory.
class Ausschnitt {
 public:
  Ausschnitt() = default;

  explicit operator bool() const { return inhalt_ != nullptr; }
  uint64_t laenge() const { return laenge_; }
  const std::string& name() const { return name_; }

  // Reads exactly `n` bytes at offset `pos` of the range into `ziel`. Throws Fehler naming the
  // file on a read error, or when the file has become shorter since it was checked.
  void lesen(uint64_t pos, void* ziel, std::size_t n) const;

 private:
  friend class Quelle;
  std::shared_ptr<QuellInhalt> inhalt_;
  std::string name_;
  uint64_t von_ = 0;
  uint64_t laenge_ = 0;
};

}  // namespace paginor
