#include "pdf/pdf_schreiber.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "system/dateifehler.h"
#include "pdf/dokumentinfo.h"
#include "pdf/querverweis.h"

namespace paginor {

namespace {

// Numbers in content streams and boxes: at most 4 decimals, no exponent, no "-0".
std::string zahl(double v) {
  if (std::fabs(v) < 0.00005) return "0";
  char b[64];
  std::snprintf(b, sizeof b, "%.4f", v);
  std::string s = b;
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s;
}

// FNV-1a 64, twice with different starting points: enough to give every distinct document its
// own /ID, and deterministic for the same bytes.
void fnv(uint64_t h[2], const uint8_t* p, std::size_t n) {
  uint64_t a = h[0], b = h[1];
  for (std::size_t i = 0; i < n; ++i) {
    a = (a ^ p[i]) * 0x100000001b3ull;
    b = (b ^ p[i]) * 0x100000001b3ull;
    b ^= b >> 29;
  }
  h[0] = a;
  h[1] = b;
}

// Data longer than `stichprobe` bytes is hashed by `probe` bytes at every `stichprobe`-th byte and
// its last `probe` bytes.
constexpr std::size_t stichprobe = 65536;
constexpr std::size_t probe = 256;

std::string hex(const uint64_t h[2]) {
  char b[40];
  std::snprintf(b, sizeof b, "%016llX%016llX", static_cast<unsigned long long>(h[0]),
                static_cast<unsigned long long>(h[1]));
  return b;
}

}  // namespace

PdfSchreiber::PdfSchreiber(std::FILE* datei, std::string name)
    : datei_(datei), name_(std::move(name)) {
  // A binary comment on the second line marks the file as binary for transfer programs
  // (PDF 32000-1, 7.5.2).
  schreiben("%PDF-1.7\n%\xE2\xE3\xCF\xD3\n");
  offsets_.resize(2);  // 1 catalog and 2 page tree are written last
}

void PdfSchreiber::schreiben(const void* p, std::size_t n) {
  if (n == 0) return;
  // Large page data would make the hash the slowest part; sample it instead (the /ID only has
  // to tell documents apart, and the sizes and offsets in the xref go into it as well).
  const auto* b = static_cast<const uint8_t*>(p);
  if (n <= stichprobe) {
    fnv(hash_, b, n);
  } else {
    for (std::size_t i = 0; i < n; i += stichprobe) fnv(hash_, b + i, std::min(n - i, probe));
    fnv(hash_, b + n - probe, probe);
  }
  roh(p, n);
}

void PdfSchreiber::roh(const void* p, std::size_t n) {
  if (std::fwrite(p, 1, n, datei_) != n) {
    const int e = errno;
    fehler(name_, "Schreiben fehlgeschlagen (" + ursache(e ? e : EIO) + ")");
  }
  position_ += n;
}

void PdfSchreiber::schreiben(const Ausschnitt& a) {
  const uint64_t n = a.laenge();
  if (n <= stichprobe) {
    std::vector<uint8_t> b(static_cast<std::size_t>(n));
    a.lesen(0, b.data(), b.size());
    schreiben(b.data(), b.size());
    return;
  }
  // In pieces through one buffer, hashed exactly as if it were written in one piece: a
  // piece is a whole number of sampling steps, so every sample lies within its piece, and
  // the last bytes are kept aside for the final sample.
  std::vector<uint8_t> puffer(std::size_t{16} * stichprobe);
  uint8_t ende[probe];
  for (uint64_t pos = 0; pos < n;) {
    const auto k = static_cast<std::size_t>(std::min<uint64_t>(puffer.size(), n - pos));
    a.lesen(pos, puffer.data(), k);
    for (std::size_t i = 0; i < k; i += stichprobe)
      fnv(hash_, puffer.data() + i, std::min(k - i, probe));
    if (k >= probe) {
      std::memcpy(ende, puffer.data() + k - probe, probe);
    } else {
      std::memmove(ende, ende + k, probe - k);
      std::memcpy(ende + probe - k, puffer.data(), k);
    }
    roh(puffer.data(), k);
    pos += k;
  }
  fnv(hash_, ende, probe);
}

void PdfSchreiber::schreiben(const std::string& s) { schreiben(s.data(), s.size()); }

uint32_t PdfSchreiber::objekt_beginnen() {
  offsets_.push_back(position_);
  const auto nr = static_cast<uint32_t>(offsets_.size());
  schreiben(std::to_string(nr) + " 0 obj\n");
  return nr;
}

uint32_t PdfSchreiber::geteilt(const GeteilterStrom& g) {
  std::string schluessel = g.eintraege;
  schluessel += '\0';
  schluessel.append(reinterpret_cast<const char*>(g.daten.data()), g.daten.size());
  auto [eintrag, neu] = geteilte_.try_emplace(std::move(schluessel), 0);
  if (neu) {
    eintrag->second = objekt_beginnen();
    schreiben("<< " + g.eintraege + " /Length " + std::to_string(g.daten.size()) + " >>\nstream\n");
    schreiben(g.daten.data(), g.daten.size());
    schreiben("\nendstream\nendobj\n");
  }
  return eintrag->second;
}

void PdfSchreiber::seite(const Seite& s) {
  std::string farbraum = "/DeviceRGB";
  if (s.grau) {
    farbraum = s.grau_umgekehrt ? "/DeviceGray /Decode [1 0]" : "/DeviceGray";
  } else if (s.tabelle_eintraege > 0) {
    farbraum = "[/Indexed /DeviceRGB " + std::to_string(s.tabelle_eintraege - 1) + " " +
               std::to_string(geteilt(s.tabelle)) + " 0 R]";
  } else if (!s.icc.daten.empty()) {
    farbraum = "[/ICCBased " + std::to_string(geteilt(s.icc)) + " 0 R]";
  }

  const uint32_t bild = objekt_beginnen();
  std::string d = "<< /Type /XObject /Subtype /Image /Width " + std::to_string(s.breite) +
                  " /Height " + std::to_string(s.hoehe) + " /ColorSpace " + farbraum +
                  " /BitsPerComponent " + std::to_string(s.bpc) + " /Filter " +
                  (s.filter.front() == '[' ? s.filter : "/" + s.filter);
  if (!s.parameter.empty()) d += " /DecodeParms " + s.parameter;
  const uint64_t laenge = s.strom_aus_datei ? s.strom_aus_datei.laenge() : s.strom.size();
  d += " /Length " + std::to_string(laenge) + " >>\nstream\n";
  schreiben(d);
  if (s.strom_aus_datei)
    schreiben(s.strom_aus_datei);
  else
    schreiben(s.strom.data(), s.strom.size());
  schreiben("\nendstream\nendobj\n");

  std::string inhalt = "q ";
  if (s.ausschnitt[2] > 0) {
    for (double v : s.ausschnitt) inhalt += zahl(v) + " ";
    inhalt += "re W n ";
  }
  for (double v : s.matrix) inhalt += zahl(v) + " ";
  inhalt += "cm /Im0 Do Q\n";
  const uint32_t strom = objekt_beginnen();
  schreiben("<< /Length " + std::to_string(inhalt.size()) + " >>\nstream\n" + inhalt +
            "endstream\nendobj\n");

  const uint32_t seite = objekt_beginnen();
  schreiben("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + zahl(s.breite_pt) + " " +
            zahl(s.hoehe_pt) + "] /Resources << /XObject << /Im0 " + std::to_string(bild) +
            " 0 R >> >> /Contents " + std::to_string(strom) + " 0 R >>\nendobj\n");
  seiten_.push_back(seite);
}

void PdfSchreiber::abschliessen() {
  offsets_[1] = position_;
  std::string kids;
  for (uint32_t nr : seiten_) kids += std::to_string(nr) + " 0 R ";
  schreiben("2 0 obj\n<< /Type /Pages /Kids [" + kids + "] /Count " +
            std::to_string(seiten_.size()) + " >>\nendobj\n");
  offsets_[0] = position_;
  schreiben("1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n");
  std::string info;
  const std::string eintraege = info_eintraege(info_);
  if (!eintraege.empty()) {
    info = " /Info " + std::to_string(objekt_beginnen()) + " 0 R";
    schreiben("<<" + eintraege + " >>\nendobj\n");
  }

  // The /ID covers the offsets as well (the stream data is only sampled).
  for (uint64_t o : offsets_) {
    uint8_t b[8];
    for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(o >> (8 * i));
    fnv(hash_, b, sizeof b);
  }
  // Past ten digits of offset the classic table can't address the objects; querverweis then
  // writes a cross-reference stream, which the header's version 1.7 allows.
  schreiben(querverweis(offsets_, position_, hex(hash_), info));
  if (std::fflush(datei_) != 0) {
    const int e = errno;
    fehler(name_, "Schreiben fehlgeschlagen (" + ursache(e ? e : EIO) + ")");
  }
}

}  // namespace paginor
