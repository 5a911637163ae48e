#include "formats/png_gliederung.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "codec/exif.h"
#include "codec/inflieren.h"
#include "formats/grenzen.h"
#include "system/dateifehler.h"
#include "system/quelle.h"

namespace paginor {

namespace {

// ImageMagick keeps EXIF in a text chunk whose keyword names a raw profile (PNG 11.3.4: the
// keyword, then a zero byte).
bool ist_exif_text(std::span<const uint8_t> d) {
  for (const std::string_view k : {"Raw profile type exif", "Raw profile type APP1"})
    if (d.size() > k.size() && std::memcmp(d.data(), k.data(), k.size()) == 0 && d[k.size()] == 0)
      return true;
  return false;
}

// Whether the header allows the IDAT stream to become the page's data as it is: 8-bit RGB, or
// grey and palette rows as indices, not interlaced (png_laden checks the rest).
bool durchreichbar(const PngIhdr& k) {
  return k.interlace == 0 &&
         ((k.farbtyp == 2 && k.tiefe == 8) || (k.farbtyp == 0 && k.tiefe <= 8) || k.farbtyp == 3);
}

std::string blockname(const uint8_t* t) {
  std::string s;
  for (int i = 0; i < 4; ++i) {
    const char c = static_cast<char>(t[i]);
    s += (c >= 0x21 && c <= 0x7E) ? c : '?';
  }
  return s;
}

bool farbe_tiefe_gueltig(uint8_t farbtyp, uint8_t tiefe) {
  // PNG (ISO/IEC 15948), 11.2.2: allowed bit depths per colour type.
  switch (farbtyp) {
    case 0: return tiefe == 1 || tiefe == 2 || tiefe == 4 || tiefe == 8 || tiefe == 16;
    case 3: return tiefe == 1 || tiefe == 2 || tiefe == 4 || tiefe == 8;
    case 2:
    case 4:
    case 6: return tiefe == 8 || tiefe == 16;
    default: return false;
  }
}

[[noreturn]] void verkuerzt(const std::string& datei) {
  fehler(datei, "wurde waehrend der Umwandlung verkuerzt");
}

// The CRC-32 of `laenge` bytes at `pos`, continued from `crc`, read a piece at a time; the bytes
// are also kept in `ziel` when it is given.
uint32_t crc_lesen(Quelle& q, uint64_t pos, uint64_t laenge, uint32_t crc,
                   std::vector<uint8_t>* ziel, bool anhaengen = false) {
  if (ziel != nullptr) {
    const std::size_t alt = anhaengen ? ziel->size() : 0;
    ziel->resize(alt + static_cast<std::size_t>(laenge));
    // An empty chunk adds nothing; libdeflate would take the null pointer of an empty buffer
    // as the start of a new CRC.
    if (laenge == 0) return crc;
    genau_lesen(q, pos, ziel->data() + alt, ziel->size() - alt);
    return libdeflate_crc32(crc, ziel->data() + alt, ziel->size() - alt);
  }
  std::vector<uint8_t> puffer(static_cast<std::size_t>(std::min<uint64_t>(laenge, 1u << 20)));
  for (uint64_t fertig = 0; fertig < laenge;) {
    const auto n = static_cast<std::size_t>(std::min<uint64_t>(laenge - fertig, puffer.size()));
    genau_lesen(q, pos + fertig, puffer.data(), n);
    crc = libdeflate_crc32(crc, puffer.data(), n);
    fertig += n;
  }
  return crc;
}

// The 13 bytes of IHDR (PNG 11.2.2), checked: size within the limits, a valid colour type and
// bit depth, the only compression and filter methods there are.
PngIhdr ihdr_lesen(const std::string& datei, const uint8_t* inhalt) {
  PngIhdr k;
  k.breite = be32(inhalt);
  k.hoehe = be32(inhalt + 4);
  k.tiefe = inhalt[8];
  k.farbtyp = inhalt[9];
  k.kompression = inhalt[10];
  k.filter = inhalt[11];
  k.interlace = inhalt[12];
  if (k.breite > 0x7FFFFFFFu || k.hoehe > 0x7FFFFFFFu)
    fehler(datei, "beschaedigte PNG-Datei (Bildgroesse ungueltig)");
  pruefe_groesse(datei, k.breite, k.hoehe);
  if (!farbe_tiefe_gueltig(k.farbtyp, k.tiefe) || k.kompression != 0 || k.filter != 0 ||
      k.interlace > 1) {
    fehler(datei, "beschaedigte PNG-Datei (Farbtyp " + std::to_string(k.farbtyp) +
                      " mit Bittiefe " + std::to_string(k.tiefe) + " oder Verfahren ungueltig)");
  }
  return k;
}

// Deflate can't compress better than 1032:1 (RFC 1951: a 258-byte match in at least 2 bits),
// so a small IDAT claiming a huge picture is cut short; say so before allocating the raster.
void bilddaten_umfang_pruefen(const std::string& datei, const PngGliederung& g) {
  const unsigned kanaele[7] = {1, 0, 3, 1, 2, 0, 4};
  const uint64_t bits =
      uint64_t{g.kopf.breite} * g.kopf.hoehe * kanaele[g.kopf.farbtyp] * g.kopf.tiefe;
  if (bits / 8 / 1032 > g.idat_summe)
    fehler(datei, "die PNG-Datei ist abgeschnitten (zu wenig Bilddaten fuer " +
                      std::to_string(g.kopf.breite) + " x " + std::to_string(g.kopf.hoehe) +
                      " Pixel)");
}

// A signature with CR/LF turned into LF or the high bit cleared is the classic damage of a
// transfer in text mode.
void signatur_pruefen(Quelle& q) {
  uint8_t sig[8] = {};
  if (q.groesse() < 8 || q.lesen(0, sig, 8) != 8 || std::memcmp(sig, png_signatur, 8) != 0)
    fehler(q.name(),
           "die PNG-Signatur ist beschaedigt (etwa durch eine Uebertragung im Textmodus)");
}

// A chunk's length and type (PNG 5.3), checked to lie within the file.
struct Block {
  uint64_t pos = 0;  // of the length field
  uint32_t laenge = 0;
  uint8_t typ[4] = {};
  std::string name;
  uint64_t inhalt_pos() const { return pos + 8; }
};

Block block_lesen(Quelle& q, uint64_t pos) {
  const std::string& datei = q.name();
  const uint64_t groesse = q.groesse();
  if (groesse - pos < 12) {
    fehler(datei, pos == groesse ? "die PNG-Datei ist abgeschnitten (IEND fehlt)"
                                 : "die PNG-Datei ist abgeschnitten (mitten in einem Block)");
  }
  uint8_t kopf[8];
  genau_lesen(q, pos, kopf, 8);
  Block b;
  b.pos = pos;
  b.laenge = be32(kopf);
  std::memcpy(b.typ, kopf + 4, 4);
  b.name = blockname(b.typ);
  if (b.laenge > 0x7FFFFFFFu)
    fehler(datei, "beschaedigte PNG-Datei (Block " + b.name + " mit ungueltiger Laenge)");
  if (groesse - pos - 12 < b.laenge)
    fehler(datei, "die PNG-Datei ist abgeschnitten (Block " + b.name + " unvollstaendig)");
  return b;
}

// Reads the chunk's data (into `ziel` when given, appended with `anhaengen`) and tells whether
// its CRC holds (PNG 5.3: the CRC covers type and data).
bool crc_stimmt(Quelle& q, const Block& b, std::vector<uint8_t>* ziel, bool anhaengen) {
  const uint32_t crc =
      crc_lesen(q, b.inhalt_pos(), b.laenge, libdeflate_crc32(0, b.typ, 4), ziel, anhaengen);
  uint8_t soll[4];
  genau_lesen(q, b.inhalt_pos() + b.laenge, soll, 4);
  return crc == be32(soll);
}

void block_pruefen(Quelle& q, const Block& b, std::vector<uint8_t>* ziel, bool anhaengen) {
  if (!crc_stimmt(q, b, ziel, anhaengen))
    fehler(q.name(), "beschaedigte PNG-Datei (Pruefsumme CRC des Blocks " + b.name + " falsch)");
}

// An ImageMagick EXIF text chunk? Only the keyword is read; 22 bytes hold the longest one looked
// for and its zero byte.
bool exif_text_block(Quelle& q, const Block& b) {
  if (b.name != "tEXt" && b.name != "zTXt" && b.name != "iTXt") return false;
  uint8_t anfang[22];
  const std::size_t n = std::min<std::size_t>(b.laenge, sizeof anfang);
  genau_lesen(q, b.inhalt_pos(), anfang, n);
  return ist_exif_text({anfang, n});
}

// Notes an ancillary chunk that we read ourselves; the first of each kind counts.
void beiblock_merken(PngGliederung& g, const Block& b, const std::vector<uint8_t>& daten,
                     bool exif_text) {
  if (b.name == "eXIf" && g.exif.empty()) g.exif = daten;
  if (exif_text) {
    g.exif_text = daten;
    g.exif_text_art = b.name;
  }
  if (b.name == "pHYs" && g.phys.empty()) g.phys = daten;
  if (b.name == "PLTE" && g.plte.empty()) g.plte = daten;
  if (b.name == "iCCP") g.iccp = true;
}

}  // namespace

PngGliederung png_gliedern(Quelle& q) {
  const std::string& datei = q.name();
  signatur_pruefen(q);
  PngGliederung g;
  uint64_t pos = 8;
  bool erster = true, idat_vorbei = false, ende = false;
  std::vector<uint8_t> daten;
  while (!ende) {
    const Block b = block_lesen(q, pos);
    const std::string& name = b.name;
    // PNG 5.4: bit 5 of the first type byte clear marks a critical chunk.
    const bool kritisch = (b.typ[0] & 0x20) == 0;
    const bool exif_text = g.exif_text.empty() && exif_text_block(q, b);
    // What we read ourselves is held in memory, within the bound libspng has for its chunks
    // (PNG 11.2.3: a palette has at most 256 entries); a larger eXIf or text is left unread.
    const bool im_speicher =
        (erster && name == "IHDR" && b.laenge == 13) || (name == "PLTE" && b.laenge <= 768) ||
        ((name == "pHYs" || name == "eXIf" || exif_text) && b.laenge <= spng_blockgrenze);
    const bool behalten = erster || kritisch || im_speicher || name == "tRNS" || name == "iCCP";
    daten.clear();  // stays empty for a chunk not read into memory
    const bool idat_behalten = !erster && name == "IDAT" && durchreichbar(g.kopf);
    if (behalten) {
      std::vector<uint8_t>* ziel = im_speicher ? &daten : idat_behalten ? &g.idat_daten : nullptr;
      if (erster || kritisch) {
        block_pruefen(q, b, ziel, idat_behalten);
      } else if (!crc_stimmt(q, b, ziel, false)) {
        if (!g.idat.empty()) idat_vorbei = true;
        pos += uint64_t{b.laenge} + 12;
        continue;
      }
      g.bloecke.push_back({pos, uint64_t{b.laenge} + 12});
    }

    if (erster) {
      if (name != "IHDR" || b.laenge != 13)
        fehler(datei, "beschaedigte PNG-Datei (IHDR fehlt am Anfang)");
      g.kopf = ihdr_lesen(datei, daten.data());
      erster = false;
    } else if (name == "IHDR") {
      fehler(datei, "beschaedigte PNG-Datei (IHDR doppelt)");
    } else if (name == "IDAT") {
      // PNG 5.6: the IDAT chunks follow one another without other chunks between them.
      if (idat_vorbei)
        fehler(datei, "beschaedigte PNG-Datei (IDAT-Bloecke nicht zusammenhaengend)");
      g.idat.push_back({b.inhalt_pos(), b.laenge});
      g.idat_summe += b.laenge;
    } else if (name == "IEND") {
      ende = true;
    } else {
      if (!g.idat.empty()) idat_vorbei = true;
      beiblock_merken(g, b, daten, exif_text);
    }
    pos += uint64_t{b.laenge} + 12;
  }
  if (g.idat.empty()) fehler(datei, "beschaedigte PNG-Datei (keine Bilddaten, IDAT fehlt)");
  bilddaten_umfang_pruefen(datei, g);
  return g;
}

void genau_lesen(Quelle& q, uint64_t pos, void* ziel, std::size_t n) {
  if (n > 0 && q.lesen(pos, ziel, n) != n) verkuerzt(q.name());
}

std::vector<uint8_t> exif_aus_text(std::span<const uint8_t> d, const std::string& art) {
  constexpr std::size_t grenze = 4u << 20;  // far beyond the 64 KB an EXIF block may have
  const auto* null = static_cast<const uint8_t*>(std::memchr(d.data(), 0, d.size()));
  if (null == nullptr) return {};
  std::span<const uint8_t> rest = d.subspan(static_cast<std::size_t>(null - d.data()) + 1);
  std::vector<uint8_t> text;
  if (art == "tEXt") {
    text.assign(rest.begin(), rest.end());
  } else if (art == "zTXt") {  // compression method (0: zlib), then the stream
    if (rest.empty() || rest[0] != 0) return {};
    text = inflieren_bis(rest.subspan(1), grenze);
  } else {  // iTXt: compression flag and method, language tag, translated keyword, text
    if (rest.size() < 2 || rest[1] != 0) return {};
    const bool gepackt = rest[0] == 1;
    rest = rest.subspan(2);
    for (int feld = 0; feld < 2; ++feld) {
      const auto* n = static_cast<const uint8_t*>(std::memchr(rest.data(), 0, rest.size()));
      if (n == nullptr) return {};
      rest = rest.subspan(static_cast<std::size_t>(n - rest.data()) + 1);
    }
    if (gepackt)
      text = inflieren_bis(rest, grenze);
    else
      text.assign(rest.begin(), rest.end());
  }
  return exif_aus_rohprofil(
      std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
}

}  // namespace paginor
