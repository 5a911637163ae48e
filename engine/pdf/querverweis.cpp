/*
 * Builds the closing bytes of a PDF as one string, without touching the file: the largest object
 * offset decides between a text table and a binary stream. Both number the offsets from 1 in the
 * order given and end with startxref naming `hier`, so the result must be written at exactly that
 * position.
 */
#include "pdf/querverweis.h"

#include <algorithm>
#include <cstdio>

namespace paginor {

namespace {

std::string tabelle(const std::vector<uint64_t>& offsets, uint64_t hier, const std::string& id,
                    const std::string& mehr) {
  std::string x = "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
  char zeile[24];
  for (uint64_t o : offsets) {
    // Every entry has to be 20 bytes long, as readers compute its place from the object number; an
    // eleventh digit would shift all later ones.
    std::snprintf(zeile, sizeof zeile, "%010llu 00000 n \n", static_cast<unsigned long long>(o));
    x += zeile;
  }
  return x + "trailer\n<< /Size " + std::to_string(offsets.size() + 1) + " /Root 1 0 R" + mehr +
         " /ID [<" + id + "> <" + id + ">] >>\nstartxref\n" + std::to_string(hier) + "\n%%EOF\n";
}

// One entry of the stream: type (1 byte), offset (`breite` bytes), generation (2 bytes), each
// big-endian (PDF 32000-1, 7.5.8.2).
void eintrag(std::string& s, uint8_t typ, uint64_t wert, int breite, uint16_t generation) {
  s += static_cast<char>(typ);
  for (int i = breite - 1; i >= 0; --i) s += static_cast<char>((wert >> (8 * i)) & 0xFF);
  s += static_cast<char>(generation >> 8);
  s += static_cast<char>(generation & 0xFF);
}

}  // namespace

std::string querverweis_strom(const std::vector<uint64_t>& offsets, uint64_t hier,
                              const std::string& id, const std::string& mehr) {
  // The widest offset is the stream's own, `hier`; as few bytes as hold it.
  int breite = 1;
  while (breite < 8 && (hier >> (8 * breite)) != 0) ++breite;
  // For `hier` = 10000000000 breite is 5, as the value lies between 2^32 and 2^40; the bound of 8
  // keeps the shift below 64.
  const std::size_t nr = offsets.size() + 1;  // the stream's own object
  std::string daten;
  daten.reserve((nr + 1) * static_cast<std::size_t>(3 + breite));
  eintrag(daten, 0, 0, breite, 65535);
  for (uint64_t o : offsets) eintrag(daten, 1, o, breite, 0);
  eintrag(daten, 1, hier, breite, 0);
  // Without /Index the entries stand for objects 0 to nr, so none may be left out.
  return std::to_string(nr) + " 0 obj\n<< /Type /XRef /Size " + std::to_string(nr + 1) + " /W [1 " +
         std::to_string(breite) + " 2] /Root 1 0 R" + mehr + " /ID [<" + id + "> <" + id +
         ">] /Length " + std::to_string(daten.size()) + " >>\nstream\n" + daten +
         "\nendstream\nendobj\nstartxref\n" + std::to_string(hier) + "\n%%EOF\n";
}

std::string querverweis(const std::vector<uint64_t>& offsets, uint64_t hier, const std::string& id,
                        const std::string& mehr) {
  // `hier` itself may exceed the limit, because startxref has no fixed width.
  const bool passt =
      offsets.empty() || *std::max_element(offsets.begin(), offsets.end()) <= max_tabellen_offset;
  return passt ? tabelle(offsets, hier, id, mehr) : querverweis_strom(offsets, hier, id, mehr);
}

}  // namespace paginor
