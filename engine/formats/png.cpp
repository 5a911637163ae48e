// PNG: our own chunk walk (png_gliederung.h: signature, CRCs, IHDR first, IEND present) decides
// what the file is, reading it chunk by chunk, never all at once; then the pixel step: 8-bit RGB
// without interlacing keeps its IDAT stream unchanged, grey and palette images without interlacing
// keep theirs as indices into an RGB lookup table, 8-bit RGBA and grey+alpha without interlacing
// keep their filtered rows with the alpha bytes taken out, 16-bit images without interlacing are
// inflated, unfiltered and rounded to 8-bit RGB here, everything else is decoded to 8-bit RGB by
// libspng.
#include <libdeflate.h>
#include <spng.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <span>

#include "system/dateifehler.h"
#include "codec/meldungen.h"
#include "codec/exif.h"
#include "codec/farbe.h"
#include "formats/formats.h"
#include "codec/entfiltern.h"
#include "codec/inflieren.h"
#include "codec/vektor.h"
#include "system/quelle.h"
#include "formats/grenzen.h"
#include "formats/png_gliederung.h"

namespace paginor {

namespace {

// Pass-through only when readers will get exactly the image back: the zlib stream inflates to
// exactly hoehe rows of 1 + ceil(breite*bits/8) bytes (bits per pixel), its Adler-32 holds, and
// every filter type is 0..4. A stream that fails here goes to libspng, which decodes it or names
// the fault.
bool idat_gueltig(const std::vector<uint8_t>& strom, uint32_t breite, uint32_t hoehe,
                  unsigned bits) {
  return zeilen_pruefen(strom, 1 + (std::size_t{breite} * bits + 7) / 8, hoehe,
                        [](const uint8_t* zeile) { return zeile[0] <= 4; });
}

// Takes the alpha byte (the last of `kanaele`) out of every pixel of one filtered row of `breite`
// pixels; `von` may equal `nach` or lie behind it (the row only shrinks). PNG filters (ISO/IEC
// 15948, 9.2) work on each byte with the same byte of the pixel to the left, above and above
// left, so the colour bytes of a filtered row are the filtered row of the picture without alpha,
// under the same filter type. Returns false for a filter type other than 0..4.
bool ohne_alpha(const uint8_t* von, uint8_t* nach, std::size_t breite, unsigned kanaele) {
  if (von[0] > 4) return false;
  nach[0] = von[0];
  ++von;
  ++nach;
  if (kanaele == 4) {
    vektorwege().rgba_zu_rgb(von, nach, breite);
  } else {
    for (std::size_t x = 0; x < breite; ++x) nach[x] = von[2 * x];
  }
  return true;
}

// The IDAT payloads one piece at a time, as they lie in the file.
struct IdatLeser {
  Quelle& q;
  const PngGliederung& g;
  std::size_t teil = 0;
  uint64_t im_teil = 0;
  std::vector<uint8_t> puffer = std::vector<uint8_t>(1u << 20);

  // The next piece, or an empty span after the last chunk.
  std::span<const uint8_t> weiter() {
    while (teil < g.idat.size() && im_teil == g.idat[teil].laenge) {
      ++teil;
      im_teil = 0;
    }
    if (teil == g.idat.size()) return {};
    const Stueck& s = g.idat[teil];
    const auto n = static_cast<std::size_t>(std::min<uint64_t>(s.laenge - im_teil, puffer.size()));
    genau_lesen(q, s.pos + im_teil, puffer.data(), n);
    im_teil += n;
    return {puffer.data(), n};
  }
};

// The zlib stream of the IDAT chunks, all of them joined, read from the file.
void idat_strom(Quelle& q, const PngGliederung& g, std::vector<uint8_t>& ziel) {
  ziel.resize(g.idat_summe);
  std::size_t fertig = 0;
  for (const Stueck& teil : g.idat) {
    genau_lesen(q, teil.pos, ziel.data() + fertig, static_cast<std::size_t>(teil.laenge));
    fertig += static_cast<std::size_t>(teil.laenge);
  }
}

// Whether the zlib stream of the IDAT chunks ends, its Adler-32 right. libspng stops reading
// once it has the last row, so a stream cut off after its image data (the checksum missing)
// would pass it unnoticed; this reads the stream to its end through a small buffer.
bool strom_endet(Quelle& q, const PngGliederung& g) {
  const std::unique_ptr<Inflierer> inflierer = stueckweise_inflierer();
  IdatLeser leser{q, g};
  std::vector<uint8_t> puffer(std::size_t{256} << 10);
  std::span<const uint8_t> ein;
  for (;;) {
    if (ein.empty()) ein = leser.weiter();
    std::span<uint8_t> frei(puffer);
    const std::size_t vorher = ein.size() + frei.size();
    const Inflierer::Stand stand = inflierer->inflieren(ein, frei);
    if (stand != Inflierer::Stand::weiter) return stand == Inflierer::Stand::ende;
    if (ein.size() + frei.size() == vorher) return false;  // input used up, no end
  }
}

// How far the whole inflated raster may exceed the rows that are kept for the rows to be
// inflated at once (8-bit RGBA has one byte a pixel more than what is kept: pictures up to 16
// megapixels, 5K screens).
constexpr std::size_t spielraum = 16u << 20;

// The whole raster at once into the vector that keeps the rows, which shrink in place from the
// first row on; see zeilen_ohne_alpha.
bool ohne_alpha_ganz(Quelle& q, const PngGliederung& g, unsigned kanaele,
                     std::vector<uint8_t>& ziel) {
  const PngIhdr& k = g.kopf;
  const std::size_t quelle = 1 + std::size_t{k.breite} * kanaele;
  const std::size_t aus = 1 + std::size_t{k.breite} * (kanaele - 1);
  std::vector<uint8_t> strom;
  idat_strom(q, g, strom);
  ziel.resize(quelle * k.hoehe);
  bool gut = ganz_inflieren(strom, ziel.data(), ziel.size());
  for (std::size_t y = 0; gut && y < k.hoehe; ++y)
    gut = ohne_alpha(ziel.data() + y * quelle, ziel.data() + y * aus, k.breite, kanaele);
  ziel.resize(aus * k.hoehe);
  return gut;
}

// Inflates the IDAT stream a few rows of `zeile` bytes at a time into a small buffer and hands
// each row in order to `je_zeile(zeile, oben, y)`, where `oben` is the row before as the previous
// call left it (nullptr for the first row), so that a caller may unfilter in place. Every IDAT
// chunk is fed as it lies in the file; the stream must end, with its Adler-32 right, exactly
// after the last row. False on any fault, or as soon as `je_zeile` returns false.
template <class JeZeile>
bool zeilen_stueckweise(Quelle& q, const PngGliederung& g, std::size_t zeile, JeZeile&& je_zeile) {
  const PngIhdr& k = g.kopf;
  const std::size_t zeilen_je_stueck = std::max<std::size_t>(1, (std::size_t{256} << 10) / zeile);
  // One row more in front: the last row of the piece before, for the first row of the next.
  std::vector<uint8_t> puffer((zeilen_je_stueck + 1) * zeile);
  uint8_t* const erste = puffer.data() + zeile;

  const std::unique_ptr<Inflierer> inflierer = stueckweise_inflierer();
  Inflierer::Stand stand = Inflierer::Stand::weiter;
  IdatLeser leser{q, g};
  std::span<const uint8_t> ein;
  // The next input when the last is used up (none after the last chunk: the inflater may still
  // hold output of what it has taken in).
  const auto nachlegen = [&] {
    if (ein.empty()) ein = leser.weiter();
  };
  for (std::size_t y = 0; y < k.hoehe;) {
    const std::size_t n = std::min(zeilen_je_stueck, k.hoehe - y);
    std::span<uint8_t> frei(erste, n * zeile);
    while (!frei.empty()) {
      if (stand != Inflierer::Stand::weiter) return false;
      nachlegen();
      const std::size_t vorher = ein.size() + frei.size();
      stand = inflierer->inflieren(ein, frei);
      if (stand == Inflierer::Stand::fehler || ein.size() + frei.size() == vorher) return false;
    }
    for (std::size_t i = 0; i < n; ++i, ++y) {
      uint8_t* z = erste + i * zeile;
      if (!je_zeile(z, y == 0 ? nullptr : z - zeile, y)) return false;
    }
    std::memcpy(puffer.data(), erste + (n - 1) * zeile, zeile);
  }
  // Nothing may follow the last row, and the stream must end here (which checks the Adler-32).
  while (stand == Inflierer::Stand::weiter) {
    nachlegen();
    uint8_t rest;
    std::span<uint8_t> frei(&rest, 1);
    const std::size_t vorher = ein.size();
    stand = inflierer->inflieren(ein, frei);
    if (frei.empty() || (stand == Inflierer::Stand::weiter && ein.size() == vorher)) return false;
  }
  return stand == Inflierer::Stand::ende;
}

// The rows a few at a time, so that the rows with alpha never exist at once.
bool ohne_alpha_stueckweise(Quelle& q, const PngGliederung& g, unsigned kanaele,
                            std::vector<uint8_t>& ziel) {
  const PngIhdr& k = g.kopf;
  const std::size_t quelle = 1 + std::size_t{k.breite} * kanaele;
  const std::size_t aus = 1 + std::size_t{k.breite} * (kanaele - 1);
  ziel.resize(aus * k.hoehe);
  return zeilen_stueckweise(q, g, quelle, [&](uint8_t* z, const uint8_t*, std::size_t y) {
    return ohne_alpha(z, ziel.data() + y * aus, k.breite, kanaele);
  });
}

// 8-bit RGBA (kanaele 4) or grey+alpha (2), not interlaced: the filtered rows without their alpha
// bytes into `ziel` (see ohne_alpha), inflated whole where that is faster (ganz_schneller) and
// the raster with alpha fits, else a few rows at a time. Returns false, with `ziel` empty, when
// the stream is damaged in any way; libspng then decodes the file or names the fault.
bool zeilen_ohne_alpha(Quelle& q, const PngGliederung& g, unsigned kanaele,
                       std::vector<uint8_t>& ziel) {
  const PngIhdr& k = g.kopf;
  const std::size_t quelle = 1 + std::size_t{k.breite} * kanaele;
  const std::size_t aus = 1 + std::size_t{k.breite} * (kanaele - 1);
  const bool ganz =
      (quelle - aus) * k.hoehe <= spielraum && ganz_schneller(g.idat_summe, quelle * k.hoehe);
  const bool gut =
      ganz ? ohne_alpha_ganz(q, g, kanaele, ziel) : ohne_alpha_stueckweise(q, g, kanaele, ziel);
  if (!gut) std::vector<uint8_t>().swap(ziel);
  return gut;
}

// A 16-bit sample, big-endian as PNG stores it (PNG 7.1), rounded to 8 bits (auf_8bit_rechnend).
inline uint8_t probe_8bit(const uint8_t* p) {
  return auf_8bit_rechnend(static_cast<uint16_t>((p[0] << 8) | p[1]));
}

// One unfiltered row of `breite` pixels of `kanaele` 16-bit samples to 8-bit RGB: the first
// three samples, or grey as R = G = B; alpha left out.
void zeile_16_zu_rgb(const uint8_t* p, uint8_t* rgb, std::size_t breite, unsigned kanaele) {
  const std::size_t schritt = std::size_t{kanaele} * 2;
  if (kanaele >= 3) {
    for (std::size_t x = 0; x < breite; ++x, p += schritt, rgb += 3) {
      rgb[0] = probe_8bit(p);
      rgb[1] = probe_8bit(p + 2);
      rgb[2] = probe_8bit(p + 4);
    }
  } else {
    for (std::size_t x = 0; x < breite; ++x, p += schritt, rgb += 3)
      rgb[0] = rgb[1] = rgb[2] = probe_8bit(p);
  }
}

// 16-bit samples, not interlaced: inflated a few rows at a time, each row unfiltered here
// (filters work on bytes, ISO/IEC 15948 9.2, with the pixel's bytes as distance) and rounded to
// 8-bit RGB straight into `rgb`, so that only the 8-bit picture is ever held. False, with `rgb`
// empty, when the stream is damaged in any way; libspng then decodes the file or names the fault.
bool zeilen_16bit(Quelle& q, const PngGliederung& g, std::vector<uint8_t>& rgb,
                  Seitenpuffer& puffer) {
  const PngIhdr& k = g.kopf;
  const unsigned kanaele = k.farbtyp == 0 ? 1 : k.farbtyp == 4 ? 2 : k.farbtyp == 2 ? 3 : 4;
  const std::size_t bpp = std::size_t{kanaele} * 2;
  const std::size_t zeile = 1 + std::size_t{k.breite} * bpp;
  const std::size_t aus = std::size_t{k.breite} * 3;
  rgb_platz(rgb, k.breite, k.hoehe, puffer, Fuellung::teilweise);
  const bool gut =
      zeilen_stueckweise(q, g, zeile, [&](uint8_t* z, const uint8_t* oben, std::size_t y) {
        if (!zeile_entfiltern(z[0], z + 1, oben == nullptr ? nullptr : oben + 1, zeile - 1, bpp))
          return false;
        zeile_16_zu_rgb(z + 1, rgb.data() + y * aus, k.breite, kanaele);
        return true;
      });
  if (!gut) std::vector<uint8_t>().swap(rgb);
  return gut;
}

struct SpngLoeschen {
  void operator()(spng_ctx* c) const { spng_ctx_free(c); }
};
using Spng = std::unique_ptr<spng_ctx, SpngLoeschen>;

// What libspng reads: the signature, then the kept chunks as they lie in the file, read when it
// asks for them; the skipped ones are not there for it.
struct SpngStrom {
  Quelle& q;
  const std::vector<Stueck>& bloecke;
  std::size_t block = 0;
  uint64_t im_block = 0;
  std::size_t sig = 0;
  std::exception_ptr fehler;  // a read error, thrown again once libspng has returned
};

int spng_lesen(spng_ctx*, void* user, void* ziel, std::size_t n) {
  auto& s = *static_cast<SpngStrom*>(user);
  auto* z = static_cast<uint8_t*>(ziel);
  try {
    while (n > 0) {
      if (s.sig < 8) {
        const std::size_t k = std::min(n, 8 - s.sig);
        std::memcpy(z, png_signatur + s.sig, k);
        s.sig += k;
        z += k;
        n -= k;
        continue;
      }
      if (s.block == s.bloecke.size()) return SPNG_IO_EOF;
      const Stueck& b = s.bloecke[s.block];
      const auto k = static_cast<std::size_t>(std::min<uint64_t>(n, b.laenge - s.im_block));
      genau_lesen(s.q, b.pos + s.im_block, z, k);
      s.im_block += k;
      if (s.im_block == b.laenge) {
        ++s.block;
        s.im_block = 0;
      }
      z += k;
      n -= k;
    }
  } catch (...) {
    s.fehler = std::current_exception();
    return SPNG_IO_ERROR;
  }
  return 0;
}

Spng spng_oeffnen(const std::string& datei, SpngStrom& strom, const PngIhdr& k) {
  Spng ctx(spng_ctx_new(0));
  if (!ctx) fehler(datei, "nicht genug Arbeitsspeicher fuer den PNG-Decoder");
  spng_set_image_limits(ctx.get(), k.breite, k.hoehe);
  spng_set_chunk_limits(ctx.get(), spng_blockgrenze, spng_speichergrenze);
  spng_set_crc_action(ctx.get(), SPNG_CRC_ERROR, SPNG_CRC_ERROR);
  spng_set_png_stream(ctx.get(), spng_lesen, &strom);
  return ctx;
}

[[noreturn]] void spng_fehler(const std::string& datei, const SpngStrom& strom, int rc) {
  if (strom.fehler) std::rethrow_exception(strom.fehler);
  fehler(datei, "PNG-Bilddaten beschaedigt oder unvollstaendig (" + spng_ursache(rc) + ")");
}

// Decodes any PNG to 8-bit RGB, alpha left out, palette expanded, grey as R = G = B. tRNS and
// gAMA are not applied: the stored values are the picture. 16-bit samples are rounded to 8 bit
// (auf_8bit); libspng's own RGB8 output would drop the low byte.
//
// Grey below 16 bit and palettes go through libspng's RGB8 output. Everything else is read row by
// row in the file's own sample layout (SPNG_FMT_PNG, host-endian for 16 bit) and turned into RGB
// here: cheaper than libspng's conversion, and only one source row exists besides the result.
std::vector<uint8_t> dekodieren(const std::string& datei, const SpngStrom& strom, spng_ctx* ctx,
                                const PngIhdr& k, Seitenpuffer& puffer) {
  const std::size_t pixel = std::size_t{k.breite} * k.hoehe;
  std::vector<uint8_t> rgb;
  if ((k.farbtyp == 0 && k.tiefe < 16) || k.farbtyp == 3) {
    std::size_t n = 0;
    int rc = spng_decoded_image_size(ctx, SPNG_FMT_RGB8, &n);
    if (rc) spng_fehler(datei, strom, rc);
    if (n != pixel * 3) fehler(datei, "PNG-Decoder meldet eine unerwartete Bildgroesse");
    rgb_platz(rgb, k.breite, k.hoehe, puffer, Fuellung::teilweise);
    rc = spng_decode_image(ctx, rgb.data(), n, SPNG_FMT_RGB8, 0);
    if (rc) spng_fehler(datei, strom, rc);
    return rgb;
  }

  const unsigned kanaele = k.farbtyp == 0 ? 1 : k.farbtyp == 4 ? 2 : k.farbtyp == 2 ? 3 : 4;
  const unsigned tief = k.tiefe / 8;  // bytes a sample
  int rc = spng_decode_image(ctx, nullptr, 0, SPNG_FMT_PNG, SPNG_DECODE_PROGRESSIVE);
  if (rc) spng_fehler(datei, strom, rc);
  rgb_platz(rgb, k.breite, k.hoehe, puffer, Fuellung::teilweise);
  std::vector<uint8_t> zeile(std::size_t{k.breite} * kanaele * tief);
  // Adam7 (PNG 8.2): first column and column step of each pass.
  static constexpr uint32_t start[7] = {0, 4, 0, 2, 0, 1, 0};
  static constexpr uint32_t schritt[7] = {8, 8, 4, 4, 2, 2, 1};
  for (;;) {
    spng_row_info info{};
    rc = spng_get_row_info(ctx, &info);
    if (rc == SPNG_EOI) break;
    if (rc) spng_fehler(datei, strom, rc);
    rc = spng_decode_row(ctx, zeile.data(), zeile.size());
    if (rc && rc != SPNG_EOI) spng_fehler(datei, strom, rc);
    if (info.row_num >= k.hoehe) fehler(datei, "PNG-Decoder meldet eine unerwartete Zeile");
    uint32_t x0 = 0, dx = 1;
    if (k.interlace && info.pass >= 0 && info.pass < 7) {
      x0 = start[info.pass];
      dx = schritt[info.pass];
    }
    uint8_t* ziel = &rgb[std::size_t{info.row_num} * k.breite * 3];
    if (tief == 1) {
      const uint8_t* q = zeile.data();
      if (kanaele >= 3) {  // RGB, RGBA: the first three samples
        for (uint32_t x = x0; x < k.breite; x += dx) {
          const uint8_t* p = q + std::size_t{x} * kanaele;
          uint8_t* z = ziel + std::size_t{x} * 3;
          z[0] = p[0];
          z[1] = p[1];
          z[2] = p[2];
        }
      } else {  // grey + alpha
        for (uint32_t x = x0; x < k.breite; x += dx) {
          uint8_t* z = ziel + std::size_t{x} * 3;
          z[0] = z[1] = z[2] = q[std::size_t{x} * 2];
        }
      }
    } else {
      uint16_t probe[4];
      for (uint32_t x = x0; x < k.breite; x += dx) {
        std::memcpy(probe, &zeile[std::size_t{x} * kanaele * 2], kanaele * 2);
        uint8_t* z = ziel + std::size_t{x} * 3;
        if (kanaele >= 3) {
          z[0] = auf_8bit(probe[0]);
          z[1] = auf_8bit(probe[1]);
          z[2] = auf_8bit(probe[2]);
        } else {
          z[0] = z[1] = z[2] = auf_8bit(probe[0]);
        }
      }
    }
    if (rc == SPNG_EOI) break;
  }
  return rgb;
}

void aufloesung(BildKopf& bild, std::span<const uint8_t> phys) {
  // pHYs: pixels per unit x, y (4 bytes each), unit 1 = metre.
  if (phys.size() != 9 || phys[8] != 1) return;
  bild.dpi_x = be32(&phys[0]) * 0.0254;
  bild.dpi_y = be32(&phys[4]) * 0.0254;
}

// How the pixel step stores the rows, as far as the header can tell; a stream that does not
// hold what the header promises is decoded instead.
enum class PngWeg {
  idat,        // 8-bit RGB: the IDAT stream itself
  index,       // grey or palette up to 8 bit: the IDAT stream as indices into a lookup table
  ohne_alpha,  // 8-bit RGBA or grey+alpha: the filtered rows without their alpha bytes
  tief16,      // 16-bit samples: our own inflate, unfilter and rounding to 8-bit RGB
  dekodieren,  // everything else: 8-bit RGB through libspng
};

// The header step's result: the chunk walk, the picture's header, and the way to its pixels.
struct PngKopf {
  PngGliederung g;
  BildKopf bild;
  PngWeg weg = PngWeg::dekodieren;
};

// Grey and palette rows pass through as indices: the lookup holds for every index the RGB the
// decode would give (grey v as R = G = B = v*255/(2^bits-1), palette entries as stored), padded
// with black up to 2^bits entries, so that an index beyond the palette shows black. A palette
// image with a profile is decoded instead, so that the profile stays with its colours.
PngWeg weg_waehlen(const PngGliederung& g) {
  const PngIhdr& k = g.kopf;
  if (k.interlace != 0) return PngWeg::dekodieren;
  if (k.farbtyp == 2 && k.tiefe == 8) return PngWeg::idat;
  if (k.tiefe <= 8 &&
      (k.farbtyp == 0 || (k.farbtyp == 3 && !g.iccp && !g.plte.empty() && g.plte.size() % 3 == 0 &&
                          g.plte.size() / 3 <= (std::size_t{1} << k.tiefe))))
    return PngWeg::index;
  if (k.tiefe == 8 && (k.farbtyp == 4 || k.farbtyp == 6)) return PngWeg::ohne_alpha;
  if (k.tiefe == 16) return PngWeg::tief16;
  return PngWeg::dekodieren;
}

PngKopf kopf_lesen(Quelle& quelle) {
  PngKopf kopf{png_gliedern(quelle), {}, PngWeg::dekodieren};
  const PngGliederung& g = kopf.g;
  BildKopf& bild = kopf.bild;
  bild.breite = g.kopf.breite;
  bild.hoehe = g.kopf.hoehe;
  bild.aufloesung_quadratisch = true;

  // eXIf first; else EXIF in ImageMagick's text chunk.
  ExifAngaben exif;
  if (!g.exif.empty())
    exif = exif_lesen(g.exif);
  else if (!g.exif_text.empty())
    exif = exif_lesen(exif_aus_text(g.exif_text, g.exif_text_art));
  bild.orientierung = exif.orientierung;
  aufloesung(bild, g.phys);
  if (g.phys.empty() || bild.dpi_x == 0) {
    bild.dpi_x = exif.dpi_x;
    bild.dpi_y = exif.dpi_y;
  }
  kopf.weg = weg_waehlen(g);
  return kopf;
}

// The lookup table of passed-through indices (see weg_waehlen): 2^bits RGB triples.
std::vector<uint8_t> index_palette(const PngGliederung& g) {
  const unsigned eintraege = 1u << g.kopf.tiefe;
  std::vector<uint8_t> palette(std::size_t{eintraege} * 3, 0);
  if (g.kopf.farbtyp == 0) {
    for (unsigned v = 0; v < eintraege; ++v) {
      const auto grau = static_cast<uint8_t>(v * 255 / (eintraege - 1));
      palette[v * 3] = palette[v * 3 + 1] = palette[v * 3 + 2] = grau;
    }
  } else {
    std::copy(g.plte.begin(), g.plte.end(), palette.begin());
  }
  return palette;
}

// The pixel step: the kind the header chose when the rows hold what it promised, else decoded.
Ablage pixel_lesen(Quelle& quelle, PngKopf& kopf, const SpngStrom& strom, spng_ctx* ctx,
                   Seitenpuffer& puffer) {
  PngGliederung& g = kopf.g;
  const PngIhdr& k = g.kopf;
  if (kopf.weg == PngWeg::idat || kopf.weg == PngWeg::index) {
    std::vector<uint8_t> daten = std::move(g.idat_daten);
    const bool index = kopf.weg == PngWeg::index;
    if (idat_gueltig(daten, k.breite, k.hoehe, index ? k.tiefe : 24)) {
      if (index) return PngIndex{std::move(daten), index_palette(g)};
      return PngIdat{std::move(daten)};
    }
  }
  std::vector<uint8_t>().swap(g.idat_daten);  // read for nothing: the rows are decoded
  if (kopf.weg == PngWeg::ohne_alpha) {
    PngZeilen z;
    if (zeilen_ohne_alpha(quelle, g, k.farbtyp == 6 ? 4 : 2, z.daten)) {
      if (k.farbtyp == 4) {  // grey rows: grey levels into a grey ramp
        z.grau.resize(256 * 3);
        for (unsigned v = 0; v < 256; ++v)
          z.grau[v * 3] = z.grau[v * 3 + 1] = z.grau[v * 3 + 2] = static_cast<uint8_t>(v);
      }
      return z;
    }
  }
  if (kopf.weg == PngWeg::tief16) {
    Rgb rgb;
    if (zeilen_16bit(quelle, g, rgb.daten, puffer)) return rgb;
  }
  Rgb rgb{dekodieren(quelle.name(), strom, ctx, k, puffer), std::nullopt};
  if (!strom_endet(quelle, g))
    fehler(quelle.name(),
           "PNG-Bilddaten beschaedigt oder unvollstaendig (der Datenstrom ist "
           "abgeschnitten oder seine Pruefsumme Adler-32 falsch)");
  return rgb;
}

// iCCP is read after the image so that a damaged profile can't stop the decode; a profile that
// can't be read or isn't RGB is dropped. Only RGB rows take one: grey images and passed-through
// indices show their exact values (a palette with a profile was decoded, see weg_waehlen).
void icc_lesen(BildKopf& bild, const PngIhdr& k, const Ablage& ablage, const SpngStrom& strom,
               spng_ctx* ctx) {
  if (k.farbtyp != 2 && k.farbtyp != 3 && k.farbtyp != 6) return;
  if (std::holds_alternative<PngIndex>(ablage)) return;
  spng_iccp iccp{};
  const int rc = spng_get_iccp(ctx, &iccp);
  if (strom.fehler) std::rethrow_exception(strom.fehler);
  if (rc == 0 && iccp.profile != nullptr &&
      ist_rgb_icc(reinterpret_cast<const uint8_t*>(iccp.profile), iccp.profile_len)) {
    const auto* p = reinterpret_cast<const uint8_t*>(iccp.profile);
    bild.icc.assign(p, p + iccp.profile_len);
  }
}

}  // namespace

bool ist_png(std::span<const uint8_t> kopf) {
  // "PNG" behind the first byte is enough to call it a PNG: a signature damaged in transfer is
  // then reported as such instead of as an unknown format.
  return kopf.size() >= 8 && kopf[1] == 'P' && kopf[2] == 'N' && kopf[3] == 'G';
}

Bild png_laden(Quelle& quelle, Seitenpuffer& puffer) {
  PngKopf kopf = kopf_lesen(quelle);
  SpngStrom strom{quelle, kopf.g.bloecke, 0, 0, 0, nullptr};
  Spng ctx = spng_oeffnen(quelle.name(), strom, kopf.g.kopf);
  Ablage ablage = pixel_lesen(quelle, kopf, strom, ctx.get(), puffer);
  icc_lesen(kopf.bild, kopf.g.kopf, ablage, strom, ctx.get());
  return Bild{std::move(kopf.bild), std::move(ablage)};
}

}  // namespace paginor
