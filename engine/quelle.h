// An input file, opened for reading the way every reader needs it: only regular files are
// images, the file is opened without blocking (a FIFO or device named x.jpg must not hang the
// window), and the format is told from the first bytes before anything else is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace paginor {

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
  uint64_t groesse() const { return groesse_; }

  // The first up to 64 bytes, read when the file was opened: what the sniffers look at.
  std::span<const uint8_t> kopf() const { return {kopf_.data(), kopf_.size()}; }

  // Reads up to `n` bytes at offset `pos` into `ziel`; returns how many were read, fewer only
  // at the end of the file. Throws Fehler naming the file on a read error.
  std::size_t lesen(uint64_t pos, void* ziel, std::size_t n);

  // The whole file in memory, for readers whose library needs all of it at once. Throws Fehler
  // (also when the file is too large to hold).
  std::vector<uint8_t> alles();

 private:
  std::string name_;
  uint64_t groesse_ = 0;
  std::vector<uint8_t> kopf_;
  int fd_ = -1;                    // open file, or -1 for a source in memory
  std::vector<uint8_t> speicher_;  // the bytes of a source in memory
};

}  // namespace paginor
