// BMP: our own small decoder, in two steps: the header step reads the file and info headers,
// masks and palette and checks every size against the file's before anything is allocated; the
// pixel step then reads the rows. Palette and grey pictures up to 8 bits (RLE ones too) become
// indices into their palette, everything else 8-bit RGB. Sizes are computed in 64 bits.
#include <algorithm>
#include <bit>
#include <cstring>
#include <span>

#include "codec/vektor.h"
#include "system/dateifehler.h"
#include "formats/formats.h"
#include "system/quelle.h"
#include "formats/grenzen.h"

namespace paginor {

namespace {

// BITMAPINFOHEADER biCompression values (Windows GDI wingdi.h).
enum : uint32_t {
  bi_rgb = 0,
  bi_rle8 = 1,
  bi_rle4 = 2,
  bi_bitfields = 3,
  bi_jpeg = 4,
  bi_png = 5,
  bi_alphabitfields = 6,
  bi_cmyk = 11,
  bi_cmykrle8 = 12,
  bi_cmykrle4 = 13,
};

// Reads little-endian values at an offset, failing with the file's name when out of range.
class Leser {
 public:
  Leser(const std::string& datei, std::span<const uint8_t> b) : datei_(datei), b_(b) {}
  bool hat(uint64_t pos, uint64_t n) const { return pos <= b_.size() && n <= b_.size() - pos; }
  void brauche(uint64_t pos, uint64_t n, const char* was) const {
    if (!hat(pos, n))
      fehler(datei_, std::string("die BMP-Datei ist abgeschnitten (") + was + " fehlt)");
  }
  uint16_t u16(uint64_t pos) const {
    brauche(pos, 2, "Kopf");
    return static_cast<uint16_t>(b_[pos] | (b_[pos + 1] << 8));
  }
  uint32_t u32(uint64_t pos) const {
    brauche(pos, 4, "Kopf");
    return uint32_t{b_[pos]} | (uint32_t{b_[pos + 1]} << 8) | (uint32_t{b_[pos + 2]} << 16) |
           (uint32_t{b_[pos + 3]} << 24);
  }
  int32_t s32(uint64_t pos) const { return static_cast<int32_t>(u32(pos)); }
  const uint8_t* bei(uint64_t pos) const { return b_.data() + pos; }
  uint64_t groesse() const { return b_.size(); }

 private:
  const std::string& datei_;
  std::span<const uint8_t> b_;
};

// A colour mask of any width, scaled to 0..255 (masks may be 1 to 32 bits wide, e.g. 10-10-10).
struct Maske {
  uint32_t maske = 0;
  int schiebe = 0;
  uint32_t hoechst = 0;
  explicit Maske(uint32_t m = 0) : maske(m) {
    if (m == 0) return;
    schiebe = std::countr_zero(m);
    hoechst = m >> schiebe;
  }
  uint8_t wert(uint32_t px) const {
    if (hoechst == 0) return 0;
    const uint64_t v = (px & maske) >> schiebe;
    return static_cast<uint8_t>((v * 255 + hoechst / 2) / hoechst);
  }
};

// The fields of the info header as stored (BITMAPCOREHEADER to BITMAPV5HEADER).
struct Kopf {
  uint32_t kopfgroesse = 0;
  int64_t breite = 0;
  int64_t hoehe = 0;  // as stored: negative means top-down
  uint32_t bpp = 0;
  uint32_t kompression = bi_rgb;
  int32_t ppm_x = 0, ppm_y = 0;
  uint32_t farben = 0;  // biClrUsed
  uint32_t masken[3] = {0, 0, 0};
  bool masken_da = false;
};

std::string kompressionsname(uint32_t k, bool os2) {
  if (os2 && k == 3) return "Huffman-1D";
  if (os2 && k == 4) return "RLE24";
  switch (k) {
    case bi_jpeg: return "eingebettetes JPEG";
    case bi_png: return "eingebettetes PNG";
    case bi_cmyk:
    case bi_cmykrle8:
    case bi_cmykrle4: return "CMYK";
    default: return "Kompression " + std::to_string(k);
  }
}

// Runs of RLE8/RLE4 (BMP RLE, wingdi.h) into 8-bit indices, bottom-up; pixels never written
// keep the index the buffer was filled with. Data that runs past the right edge is clipped; past
// the last row, decoding stops.
// Returns how many pixels the runs wrote: runs only move right and up, so none is written twice.
uint64_t rle_dekodieren(std::span<const uint8_t> d, bool vier, uint32_t breite, uint32_t hoehe,
                        bool von_oben, uint8_t* indizes, const std::string& datei) {
  const uint64_t ende = d.size();
  uint64_t pos = 0;
  uint64_t x = 0, y = 0;  // y counts from the first stored row
  uint64_t geschrieben = 0;
  auto setze = [&](uint8_t index) {
    if (x < breite && y < hoehe) {
      const uint64_t zeile = von_oben ? y : hoehe - 1 - y;
      indizes[zeile * breite + x] = index;
      ++geschrieben;
    }
    ++x;
  };
  auto abgeschnitten = [&] {
    fehler(datei, "die BMP-Datei ist abgeschnitten (RLE-Daten enden vor dem Bildende)");
  };
  while (y < hoehe) {
    if (ende - pos < 2) abgeschnitten();
    const uint8_t n = d[pos], c = d[pos + 1];
    pos += 2;
    if (n > 0) {
      // Encoded run: n pixels of one index (RLE4: two alternating indices).
      for (unsigned i = 0; i < n && x < breite; ++i)
        setze(vier ? ((i & 1) ? c & 0x0F : c >> 4) : c);
      continue;
    }
    if (c == 0) {  // end of line
      x = 0;
      ++y;
    } else if (c == 1) {  // end of bitmap
      break;
    } else if (c == 2) {  // delta: move right and up
      if (ende - pos < 2) abgeschnitten();
      x += d[pos];
      y += d[pos + 1];
      pos += 2;
    } else {  // absolute run of c pixels, padded to a 16-bit boundary
      const uint64_t bytes = vier ? (c + 1u) / 2 : c;
      const uint64_t gepolstert = (bytes + 1) & ~uint64_t{1};
      if (ende - pos < bytes) abgeschnitten();
      const uint8_t* p = d.data() + pos;
      for (unsigned i = 0; i < c; ++i)
        setze(vier ? ((i & 1) ? p[i / 2] & 0x0F : p[i / 2] >> 4) : p[i]);
      pos += std::min(gepolstert, ende - pos);
    }
  }
  return geschrieben;
}

// The header step's result: the picture's header and what the pixel step needs to read it.
struct BmpKopf {
  BildKopf bild;
  uint64_t daten_ab = 0;     // where the pixel data begins
  uint64_t zeilenbytes = 0;  // a stored row with its padding to 4 bytes
  uint32_t bpp = 0;
  uint32_t kompression = bi_rgb;
  bool von_oben = false;  // rows top-down (negative height)
  uint32_t masken[3] = {0, 0, 0};
  uint8_t palette[256 * 3] = {};  // entries the file doesn't hold stay black
};

BmpKopf kopf_lesen(Quelle& quelle);
Ablage rle_lesen(Quelle& quelle, const BmpKopf& k);
Index index_lesen(Quelle& quelle, const BmpKopf& k);
Rgb rgb_lesen(Quelle& quelle, const BmpKopf& k, Seitenpuffer& puffer);

}  // namespace

bool ist_bmp(std::span<const uint8_t> kopf) {
  return kopf.size() >= 2 && kopf[0] == 'B' && kopf[1] == 'M';
}

Bild bmp_laden(Quelle& quelle, Seitenpuffer& puffer) {
  const BmpKopf k = kopf_lesen(quelle);
  const bool rle = k.kompression == bi_rle8 || k.kompression == bi_rle4;
  if (rle) return Bild{k.bild, rle_lesen(quelle, k)};
  if (k.bpp <= 8) return Bild{k.bild, index_lesen(quelle, k)};
  return Bild{k.bild, rgb_lesen(quelle, k, puffer)};
}

namespace {

// The info header's fields (BITMAPCOREHEADER, OS/2 2.x, BITMAPINFOHEADER to V5), bounds-checked.
Kopf infokopf_lesen(const std::string& datei, const Leser& l) {
  Kopf k;
  k.kopfgroesse = l.u32(14);
  const uint32_t kg = k.kopfgroesse;
  const bool os2_2 = kg == 16 || kg == 64;
  if (kg != 12 && kg != 16 && kg != 40 && kg != 52 && kg != 56 && kg != 64 && kg != 108 &&
      kg != 124)
    fehler(datei, "BMP mit unbekanntem Infokopf (" + std::to_string(kg) + " Bytes)");
  l.brauche(14, kg, "Infokopf");
  if (kg == 12) {  // OS/2 1.x BITMAPCOREHEADER
    k.breite = l.u16(18);
    k.hoehe = l.u16(20);
    k.bpp = l.u16(24);
  } else {
    k.breite = l.s32(18);
    k.hoehe = l.s32(22);
    k.bpp = l.u16(28);
    if (kg >= 40) {
      k.kompression = l.u32(30);
      k.ppm_x = l.s32(38);
      k.ppm_y = l.s32(42);
      k.farben = l.u32(46);
    }
    if (kg >= 52 && !os2_2) {
      for (int i = 0; i < 3; ++i) k.masken[i] = l.u32(54 + 4 * i);
      k.masken_da = true;
    }
  }
  if (os2_2 && (k.kompression == 3 || k.kompression == 4))
    fehler(datei, "BMP mit " + kompressionsname(k.kompression, true) + " wird nicht unterstuetzt");
  return k;
}

// Compressions and bit depths we read, and that they fit together.
void art_pruefen(const std::string& datei, const Kopf& k) {
  const uint32_t kmp = k.kompression;
  const bool rle = kmp == bi_rle8 || kmp == bi_rle4;
  const bool felder = kmp == bi_bitfields || kmp == bi_alphabitfields;
  if (kmp != bi_rgb && !rle && !felder)
    fehler(datei, "BMP mit " + kompressionsname(kmp, false) + " wird nicht unterstuetzt");
  const uint32_t bpp = k.bpp;
  if (bpp != 1 && bpp != 2 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)
    fehler(datei, "BMP mit " + std::to_string(bpp) + " Bit je Pixel wird nicht unterstuetzt");
  if ((kmp == bi_rle8 && bpp != 8) || (kmp == bi_rle4 && bpp != 4) ||
      (felder && bpp != 16 && bpp != 32)) {
    fehler(datei, "beschaedigte BMP-Datei (Kompression " + std::to_string(kmp) +
                      " passt nicht zu " + std::to_string(bpp) + " Bit je Pixel)");
  }
}

// The colour masks of 16 and 32-bit pixels. They follow a 40-byte header as separate fields;
// newer headers hold them inside. Returns where the palette begins.
uint64_t masken_lesen(const Leser& l, Kopf& k) {
  uint64_t nach_kopf = 14 + uint64_t{k.kopfgroesse};
  const bool felder = k.kompression == bi_bitfields || k.kompression == bi_alphabitfields;
  if (felder && !k.masken_da) {
    const int zahl = k.kompression == bi_alphabitfields ? 4 : 3;
    l.brauche(nach_kopf, 4u * zahl, "Farbmasken");
    for (int i = 0; i < 3; ++i) k.masken[i] = l.u32(nach_kopf + 4 * i);
    nach_kopf += 4u * zahl;
  }
  if (!felder) {
    if (k.bpp == 16) {  // 5-5-5
      k.masken[0] = 0x7C00;
      k.masken[1] = 0x03E0;
      k.masken[2] = 0x001F;
    } else if (k.bpp == 32) {  // B, G, R, unused
      k.masken[0] = 0xFF0000;
      k.masken[1] = 0x00FF00;
      k.masken[2] = 0x0000FF;
    }
  }
  return nach_kopf;
}

// Palette: 3-byte entries after a core header, 4-byte otherwise, up to where the pixel data
// begins. Entries the file doesn't hold stay black, so every index of the bit depth maps to a
// colour.
void palette_lesen(const Leser& l, const Kopf& k, uint64_t ab, uint64_t daten_ab,
                   uint8_t* palette) {
  const uint64_t eintrag = k.kopfgroesse == 12 ? 3 : 4;
  uint64_t zahl = uint64_t{1} << k.bpp;
  if (k.farben > 0 && k.farben < zahl) zahl = k.farben;
  const uint64_t bis = (daten_ab > ab && daten_ab <= l.groesse()) ? daten_ab : l.groesse();
  const uint64_t platz = bis > ab ? (bis - ab) / eintrag : 0;
  zahl = std::min(zahl, platz);
  for (uint64_t i = 0; i < zahl; ++i) {
    const uint8_t* p = l.bei(ab + i * eintrag);
    palette[i * 3] = p[2];
    palette[i * 3 + 1] = p[1];
    palette[i * 3 + 2] = p[0];
  }
}

// The pixel data must be there before its raster is allocated.
void datenumfang_pruefen(const std::string& datei, const BmpKopf& b, uint64_t dateigroesse) {
  if (b.daten_ab >= dateigroesse)
    fehler(datei, "die BMP-Datei ist abgeschnitten (Bilddaten fehlen)");
  const uint64_t breite = b.bild.breite, hoehe = b.bild.hoehe;
  if (b.kompression == bi_rle8 || b.kompression == bi_rle4) {
    // RLE data has no size of its own; a few bytes claiming a huge picture are a memory bomb.
    // Real writers need far more than one byte for 16384 pixels (a run covers at most 255), so
    // only absurd claims fail here, before the raster is allocated.
    const uint64_t da = dateigroesse - b.daten_ab;
    if (breite * hoehe / 16384 > da)
      fehler(datei, "beschaedigte BMP-Datei (zu wenig RLE-Daten fuer " + std::to_string(breite) +
                        " x " + std::to_string(hoehe) + " Pixel)");
  } else {
    // The last row's padding may be missing; every pixel must be there.
    const uint64_t noetig = b.zeilenbytes * (hoehe - 1) + (breite * b.bpp + 7) / 8;
    if (noetig > dateigroesse - b.daten_ab)
      fehler(datei, "die BMP-Datei ist abgeschnitten (Bilddaten unvollstaendig)");
  }
}

BmpKopf kopf_lesen(Quelle& quelle) {
  const std::string& datei = quelle.name();
  // Headers, masks and palette lie in the first 14 + 124 + 16 + 1024 bytes; the pixels are read
  // from the file straight into the raster, so the file is never held beside it.
  std::vector<uint8_t> bytes(std::min<uint64_t>(quelle.groesse(), 2048));
  bytes.resize(quelle.lesen(0, bytes.data(), bytes.size()));
  const Leser l(datei, bytes);
  if (!ist_bmp(bytes)) fehler(datei, "keine BMP-Datei (Kennung BM fehlt)");
  l.brauche(0, 18, "Dateikopf");
  BmpKopf b;
  b.daten_ab = l.u32(10);

  Kopf k = infokopf_lesen(datei, l);
  b.von_oben = k.hoehe < 0;
  const int64_t hoehe = b.von_oben ? -k.hoehe : k.hoehe;
  if (k.breite <= 0 || hoehe <= 0)
    fehler(datei, "ungueltige Bildgroesse " + std::to_string(k.breite) + " x " +
                      std::to_string(k.hoehe) + " Pixel");
  pruefe_groesse(datei, static_cast<uint64_t>(k.breite), static_cast<uint64_t>(hoehe));
  b.bild.breite = static_cast<uint32_t>(k.breite);
  b.bild.hoehe = static_cast<uint32_t>(hoehe);
  if (k.ppm_x > 0 && k.ppm_y > 0) {
    b.bild.dpi_x = k.ppm_x * 0.0254;
    b.bild.dpi_y = k.ppm_y * 0.0254;
  }
  art_pruefen(datei, k);
  b.bpp = k.bpp;
  b.kompression = k.kompression;
  const uint64_t palette_ab = masken_lesen(l, k);
  std::copy(k.masken, k.masken + 3, b.masken);
  if (k.bpp <= 8) palette_lesen(l, k, palette_ab, b.daten_ab, b.palette);
  b.zeilenbytes = (uint64_t{b.bild.breite} * b.bpp + 31) / 32 * 4;
  datenumfang_pruefen(datei, b, quelle.groesse());
  return b;
}

// RLE8 and RLE4: 8-bit indices into the 256-entry palette.
Ablage rle_lesen(Quelle& quelle, const BmpKopf& k) {
  const std::string& datei = quelle.name();
  const uint32_t breite = k.bild.breite, hoehe = k.bild.hoehe;
  const std::size_t eintraege = 256;
  Index bild;
  bild.palette.assign(k.palette, k.palette + eintraege * 3);
  // Pixels the runs skip are black: start from an index that shows black. Entries the file
  // doesn't fill are black, so only a full 256-colour palette can lack one.
  const uint8_t* palette = k.palette;
  std::size_t schwarz = eintraege;
  for (std::size_t i = 0; i < eintraege && schwarz == eintraege; ++i)
    if (palette[i * 3] == 0 && palette[i * 3 + 1] == 0 && palette[i * 3 + 2] == 0) schwarz = i;
  std::vector<uint8_t> rle_daten(quelle.groesse() - k.daten_ab);
  rle_daten.resize(quelle.lesen(k.daten_ab, rle_daten.data(), rle_daten.size()));
  std::vector<uint8_t>& ix = bild.daten;
  ix.assign(uint64_t{breite} * hoehe, schwarz == eintraege ? 0 : static_cast<uint8_t>(schwarz));
  const bool vier = k.kompression == bi_rle4;
  const uint64_t geschrieben =
      rle_dekodieren(rle_daten, vier, breite, hoehe, k.von_oben, ix.data(), datei);
  if (schwarz == eintraege && geschrieben < ix.size()) {
    // Pixels were skipped and no index shows black: the 257th colour needs RGB. A second
    // pass into a buffer that starts from another index tells the skipped pixels.
    std::vector<uint8_t> zweit(ix.size(), 1);
    rle_dekodieren(rle_daten, vier, breite, hoehe, k.von_oben, zweit.data(), datei);
    std::vector<uint8_t> rgb(ix.size() * 3, 0);
    for (std::size_t i = 0; i < ix.size(); ++i)
      if (ix[i] == zweit[i]) std::memcpy(&rgb[i * 3], palette + ix[i] * 3, 3);
    return Rgb{std::move(rgb), std::nullopt};
  }
  return bild;
}

// 1, 2, 4 or 8-bit indices into the palette, as stored.
Index index_lesen(Quelle& quelle, const BmpKopf& k) {
  const uint32_t hoehe = k.bild.hoehe;
  Index bild;
  bild.palette.assign(k.palette, k.palette + (std::size_t{1} << k.bpp) * 3);
  const uint64_t zeile = (uint64_t{k.bild.breite} * k.bpp + 7) / 8;
  bild.daten.resize(zeile * hoehe);
  for (uint32_t y = 0; y < hoehe; ++y) {
    uint8_t* z = &bild.daten[uint64_t{k.von_oben ? y : hoehe - 1 - y} * zeile];
    if (quelle.lesen(k.daten_ab + k.zeilenbytes * y, z, zeile) != zeile)
      fehler(quelle.name(), "die BMP-Datei ist abgeschnitten (Bilddaten unvollstaendig)");
  }
  return bild;
}

// 16, 24 and 32 bits a pixel: 8-bit RGB, through the colour masks where there are any.
Rgb rgb_lesen(Quelle& quelle, const BmpKopf& k, Seitenpuffer& puffer) {
  const uint32_t breite = k.bild.breite, hoehe = k.bild.hoehe, bpp = k.bpp;
  Rgb bild;
  // Every row is read whole or the file fails as cut short.
  rgb_platz(bild.daten, breite, hoehe, puffer, Fuellung::ganz);
  std::vector<uint8_t>& rgb = bild.daten;
  std::vector<uint8_t> roh(k.zeilenbytes);
  const Maske m[3] = {Maske(k.masken[0]), Maske(k.masken[1]), Maske(k.masken[2])};
  const uint64_t pixelbytes = (uint64_t{breite} * bpp + 7) / 8;
  for (uint32_t y = 0; y < hoehe; ++y) {
    uint8_t* z = &rgb[uint64_t{k.von_oben ? y : hoehe - 1 - y} * breite * 3];
    // 24-bit rows are read into place and turned from B, G, R; others through one row.
    uint8_t* q = bpp == 24 ? z : roh.data();
    if (quelle.lesen(k.daten_ab + k.zeilenbytes * y, q, pixelbytes) != pixelbytes)
      fehler(quelle.name(), "die BMP-Datei ist abgeschnitten (Bilddaten unvollstaendig)");
    switch (bpp) {
      case 24: vektorwege().bgr_tauschen(z, breite); break;
      case 16:
      case 32:
        for (uint32_t x = 0; x < breite; ++x) {
          const uint32_t px = bpp == 16 ? uint32_t(q[x * 2] | (q[x * 2 + 1] << 8))
                                        : uint32_t{q[x * 4]} | (uint32_t{q[x * 4 + 1]} << 8) |
                                              (uint32_t{q[x * 4 + 2]} << 16) |
                                              (uint32_t{q[x * 4 + 3]} << 24);
          z[x * 3] = m[0].wert(px);
          z[x * 3 + 1] = m[1].wert(px);
          z[x * 3 + 2] = m[2].wert(px);
        }
        break;
    }
  }
  return bild;
}

}  // namespace

}  // namespace paginor
