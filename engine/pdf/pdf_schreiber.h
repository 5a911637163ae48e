// The streaming PDF writer: pages go to the file as they come, so memory holds one page at a
// time. Objects: 1 catalog, 2 page tree, then per page its image (and ICC profile or lookup
// table, each once for all pages that use the same), content stream and page object. It
// writes the bytes that page preparation made and compresses nothing itself. Output is
// deterministic: no dates, the /ID is a hash of what is written (long data sampled) and of the
// offsets.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "paginor_engine.h"
#include "pdf/seite.h"

namespace paginor {

class PdfSchreiber {
 public:
  // Writes to `datei`, an open, empty file; `name` is used in messages. Does not own `datei`.
  PdfSchreiber(std::FILE* datei, std::string name);

  // The document information written with the end (its Info dictionary); without a call, or
  // with every entry empty, the PDF has none.
  void info(const Dokumentinfo& info) { info_ = info; }

  // Appends one page. Throws Fehler naming the file on a write error.
  void seite(const Seite& s);

  // The bytes written so far.
  uint64_t geschrieben() const { return position_; }

  // Writes page tree, catalog, cross-reference section (a table, or a stream once offsets pass
  // ten digits) and trailer, and flushes. Throws Fehler.
  void abschliessen();

 private:
  void schreiben(const void* p, std::size_t n);
  void schreiben(const std::string& s);
  void schreiben(const Ausschnitt& a);     // from the file, through a buffer
  void roh(const void* p, std::size_t n);  // to the file, without the hash
  uint32_t objekt_beginnen();
  // Writes `g` unless the same stream was written before; returns its object number.
  uint32_t geteilt(const GeteilterStrom& g);

  std::FILE* datei_;
  std::string name_;
  uint64_t position_ = 0;
  std::vector<uint64_t> offsets_;             // offsets_[i] = where object i+1 starts
  std::vector<uint32_t> seiten_;              // object numbers of the page objects
  std::map<std::string, uint32_t> geteilte_;  // shared streams written (entries, bytes), objects
  Dokumentinfo info_;
  uint64_t hash_[2] = {0xcbf29ce484222325ull, 0x84222325cbf29ce4ull};
};

}  // namespace paginor
