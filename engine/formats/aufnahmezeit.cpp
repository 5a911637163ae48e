// aufnahmezeit: the EXIF capture time of an image file, for sorting by date. Only the few bytes
// on the way are read: the markers or chunks up to the EXIF block, then its directory entries.
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "paginor_engine.h"
#include "system/quelle.h"

namespace paginor {

namespace {

// EXIF blocks larger than this are damage, not data (a JPEG's APP1 holds at most 64 KB).
constexpr uint32_t max_block = 1u << 20;

// Reads n bytes at pos, false when they are not all there.
using Leser = std::function<bool(uint64_t pos, uint8_t* ziel, std::size_t n)>;

struct Tiff {
  const Leser& lesen;
  bool gross = false;  // "MM"
  uint64_t basis = 0;  // where the structure starts

  bool zahl(uint64_t pos, int n, uint32_t& v) const {
    uint8_t b[4];
    if (!lesen(basis + pos, b, static_cast<std::size_t>(n))) return false;
    v = 0;
    for (int i = 0; i < n; ++i) v |= uint32_t{b[gross ? n - 1 - i : i]} << (8 * i);
    return true;
  }

  // The entries of the directory at `ifd` that we want: the EXIF directory's offset, and the
  // offsets of the ASCII times by tag.
  void verzeichnis(uint32_t ifd, uint32_t& exif_ifd, uint32_t zeit[3]) const {
    uint32_t n = 0;
    if (!zahl(ifd, 2, n) || n > 1000) return;
    for (uint32_t i = 0; i < n; ++i) {
      const uint64_t e = uint64_t{ifd} + 2 + 12 * uint64_t{i};
      uint32_t tag = 0, typ = 0, anzahl = 0, wert = 0;
      if (!zahl(e, 2, tag) || !zahl(e + 2, 2, typ) || !zahl(e + 4, 4, anzahl) ||
          !zahl(e + 8, 4, wert))
        return;
      if (tag == 0x8769 && (typ == 4 || typ == 13) && anzahl == 1) exif_ifd = wert;
      // ASCII of 20 bytes "JJJJ:MM:TT hh:mm:ss\0"
      if (typ == 2 && anzahl >= 19) {
        if (tag == 0x9003) zeit[0] = wert;
        if (tag == 0x9004) zeit[1] = wert;
        if (tag == 0x0132) zeit[2] = wert;
      }
    }
  }

  std::string zeit_bei(uint32_t pos) const {
    if (pos == 0) return {};
    char b[19];
    if (!lesen(basis + pos, reinterpret_cast<uint8_t*>(b), sizeof b)) return {};
    const std::string s(b, sizeof b);
    static const char muster[] = "dddd:dd:dd dd:dd:dd";
    for (std::size_t i = 0; i < s.size(); ++i) {
      const bool z = s[i] >= '0' && s[i] <= '9';
      if (muster[i] == 'd' ? !z : s[i] != muster[i] && !(i == 10 && s[i] == 'T')) return {};
    }
    if (s.compare(0, 4, "0000") == 0) return {};  // "0000:00:00 00:00:00": not set
    std::string t = s;
    t[10] = ' ';
    return t;
  }
};

std::string zeit_lesen(const Leser& lesen, uint64_t basis) {
  uint8_t kopf[8];
  if (!lesen(basis, kopf, sizeof kopf)) return {};
  Tiff t{lesen};
  t.basis = basis;
  if (kopf[0] == 'M' && kopf[1] == 'M')
    t.gross = true;
  else if (kopf[0] != 'I' || kopf[1] != 'I')
    return {};
  uint32_t magie = 0, ifd0 = 0;
  if (!t.zahl(2, 2, magie) || magie != 42 || !t.zahl(4, 4, ifd0)) return {};
  uint32_t exif_ifd = 0, zeit[3] = {0, 0, 0};
  t.verzeichnis(ifd0, exif_ifd, zeit);
  if (exif_ifd != 0) {
    uint32_t leer = 0;
    t.verzeichnis(exif_ifd, leer, zeit);
  }
  for (uint32_t z : zeit)
    if (std::string s = t.zeit_bei(z); !s.empty()) return s;
  return {};
}

std::string aus_speicher(const std::vector<uint8_t>& block) {
  std::size_t basis = 0;
  if (block.size() >= 6 && std::memcmp(block.data(), "Exif\0\0", 6) == 0) basis = 6;
  const Leser lesen = [&](uint64_t pos, uint8_t* ziel, std::size_t n) {
    if (pos > block.size() || block.size() - pos < n) return false;
    std::memcpy(ziel, block.data() + pos, n);
    return true;
  };
  return zeit_lesen(lesen, basis);
}

uint32_t be(const uint8_t* p, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = v << 8 | p[i];
  return v;
}

std::vector<uint8_t> stueck(Quelle& q, uint64_t pos, uint32_t n) {
  if (n > max_block) return {};
  std::vector<uint8_t> b(n);
  if (q.lesen(pos, b.data(), n) != n) return {};
  return b;
}

std::string jpeg(Quelle& q) {
  uint64_t pos = 2;
  uint8_t m[10];
  while (q.lesen(pos, m, 4) == 4 && m[0] == 0xFF) {
    const uint8_t art = m[1];
    if (art == 0xDA || art == 0xD9) break;  // the scan: EXIF comes before it
    const uint32_t n = be(m + 2, 2);
    if (n < 2) break;
    if (art == 0xE1 && n >= 8) {
      const std::string s = aus_speicher(stueck(q, pos + 4, n - 2));
      if (!s.empty()) return s;
    }
    pos += 2 + n;
  }
  return {};
}

std::string png(Quelle& q) {
  uint64_t pos = 8;
  uint8_t k[8];
  while (q.lesen(pos, k, 8) == 8) {
    const uint32_t n = be(k, 4);
    if (std::memcmp(k + 4, "eXIf", 4) == 0) return aus_speicher(stueck(q, pos + 8, n));
    if (std::memcmp(k + 4, "IEND", 4) == 0) break;
    pos += uint64_t{12} + n;
  }
  return {};
}

std::string webp(Quelle& q) {
  uint64_t pos = 12;
  uint8_t k[8];
  while (q.lesen(pos, k, 8) == 8) {
    const uint32_t n =
        uint32_t{k[4]} | uint32_t{k[5]} << 8 | uint32_t{k[6]} << 16 | uint32_t{k[7]} << 24;
    if (std::memcmp(k, "EXIF", 4) == 0) return aus_speicher(stueck(q, pos + 8, n));
    pos += uint64_t{8} + n + (n & 1);
  }
  return {};
}

std::string tiff(Quelle& q) {
  const Leser lesen = [&](uint64_t pos, uint8_t* ziel, std::size_t n) {
    return q.lesen(pos, ziel, n) == n;
  };
  return zeit_lesen(lesen, 0);
}

}  // namespace

std::string aufnahmezeit(const std::string& datei) {
  try {
    Quelle q(datei);
    const auto k = q.kopf();
    if (k.size() >= 3 && k[0] == 0xFF && k[1] == 0xD8 && k[2] == 0xFF) return jpeg(q);
    if (k.size() >= 8 && std::memcmp(k.data(), "\x89PNG\r\n\x1a\n", 8) == 0) return png(q);
    if (k.size() >= 12 && std::memcmp(k.data(), "RIFF", 4) == 0 &&
        std::memcmp(k.data() + 8, "WEBP", 4) == 0)
      return webp(q);
    if (k.size() >= 4 &&
        (std::memcmp(k.data(), "II*\0", 4) == 0 || std::memcmp(k.data(), "MM\0*", 4) == 0))
      return tiff(q);
  } catch (...) {
    // An unreadable file has no time; loading it later says why it can't be read.
  }
  return {};
}

}  // namespace paginor
