// TIFF strips and tiles read as rows (tiff_zeilen.h).
#include "formats/tiff_zeilen.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "codec/tiff_entpacken.h"

namespace paginor {

namespace {

// Strips (or tiles) our own decoders take whole; larger ones libtiff reads row by row, so that a
// picture in one strip needs no second copy of itself.
constexpr uint64_t max_block_schnell = uint64_t{64} << 20;

// One directory's blocks, and room for one block's compressed bytes.
struct Bloecke {
  const TiffDatei& d;
  const TiffKopf& k;
  std::vector<uint8_t> roh;
};

bool selbst_entpacken(Bloecke& b, uint32_t nr, bool kachel, uint8_t* aus, uint64_t soll) {
  TIFF* t = b.d.t;
  const uint64_t roh_n = TIFFGetStrileByteCount(t, nr);
  if (roh_n == 0 || roh_n > static_cast<uint64_t>(max_tiff_alloc) ||
      roh_n > b.d.zugang.quelle.groesse())
    return false;
  if (b.k.kompression == COMPRESSION_NONE) {
    // The strip's first bytes are its rows; one shorter than its rows is libtiff's to refuse.
    if (roh_n < soll || kachel) return false;
    const auto n = static_cast<tmsize_t>(soll);
    return TIFFReadRawStrip(t, nr, aus, n) == n;
  }
  b.roh.resize(roh_n);
  const auto n = static_cast<tmsize_t>(roh_n);
  if ((kachel ? TIFFReadRawTile(t, nr, b.roh.data(), n)
              : TIFFReadRawStrip(t, nr, b.roh.data(), n)) != n)
    return false;
  if (b.k.kompression == COMPRESSION_LZW) return lzw_entpacken(b.roh.data(), roh_n, aus, soll);
  // What our inflate refuses, libtiff refuses too or fills only in part: never asked.
  if (!deflate_entpacken(b.roh.data(), roh_n, aus, soll)) b.d.beschaedigt();
  return true;
}

// Strip or tile `nr` into `aus`, `soll` bytes in rows of `zeilenbytes`: LZW and Deflate of the
// plain kinds by our own decoders, and uncompressed 16-bit strips read as they are; everything
// else, and the LZW they turn down, by libtiff, so that a damaged block fails here as libtiff
// finds it; a Deflate block our inflate refuses fails at once.
void block_lesen(Bloecke& b, uint32_t nr, bool kachel, uint8_t* aus, uint64_t soll,
                 uint64_t zeilenbytes, unsigned spp_ebene) {
  const TiffKopf& k = b.k;
  if (k.selbst && selbst_entpacken(b, nr, kachel, aus, soll)) {
    const bool gross = TIFFIsBigEndian(b.d.t) != 0;
    if (k.bits == 16 && k.praediktor == PREDICTOR_HORIZONTAL)
      praediktor_16bit_aufheben(aus, zeilenbytes, soll / zeilenbytes, spp_ebene, gross);
    else if (k.bits == 16)
      proben_16bit_ordnen(aus, soll, gross);
    else if (k.praediktor == PREDICTOR_HORIZONTAL)
      praediktor_8bit_aufheben(aus, zeilenbytes, soll / zeilenbytes, spp_ebene);
    return;
  }
  const auto n = static_cast<tmsize_t>(soll);
  if ((kachel ? TIFFReadEncodedTile(b.d.t, nr, aus, n) : TIFFReadEncodedStrip(b.d.t, nr, aus, n)) <
      n)
    b.d.beschaedigt();
}

struct Kachelung {
  uint32_t breite = 0, hoehe = 0;  // of a tile, in pixels
  uint64_t zeile = 0;              // bytes of one of its rows
  uint64_t groesse = 0;            // bytes a decoded tile takes
};

// The tiles' size for `pixel_bits` a pixel, checked before their memory is taken.
Kachelung kachelung(const TiffDatei& d, const TiffKopf& k, uint64_t pixel_bits) {
  Kachelung kg;
  kg.breite = k.kachel_breite;
  kg.hoehe = k.kachel_hoehe;
  if (kg.breite == 0 || kg.hoehe == 0) d.scheitern("TIFF-Kachelgroesse ungueltig");
  // Tiles are a multiple of 16 pixels wide (TIFF 6.0, section 15), so each starts on a byte.
  if (uint64_t{kg.breite} * pixel_bits % 8 != 0) d.scheitern("TIFF-Kachelgroesse ungueltig");
  kg.zeile = uint64_t{kg.breite} * pixel_bits / 8;
  kg.groesse = std::max<uint64_t>(kg.zeile * kg.hoehe, TIFFTileSize64(d.t));
  if (kg.groesse > static_cast<uint64_t>(max_tiff_alloc)) d.scheitern("TIFF-Kacheln zu gross");
  return kg;
}

// The row of tiles at `ty` of plane `ebene` into `band`, whose rows are `zeile` bytes: each tile
// decoded into `kachel`, then its rows copied to their place, cut at the picture's right edge.
void kachelzeile_lesen(Bloecke& b, uint16_t ebene, unsigned spp_ebene, uint32_t ty,
                       const Kachelung& kg, std::vector<uint8_t>& kachel, uint8_t* band,
                       uint64_t zeile, uint32_t zeilen_hier) {
  const uint64_t pixel_bits = uint64_t{spp_ebene} * b.k.bits;
  for (uint32_t tx = 0; tx < b.k.breite; tx += kg.breite) {
    block_lesen(b, TIFFComputeTile(b.d.t, tx, ty, 0, ebene), true, kachel.data(),
                TIFFTileSize64(b.d.t), kg.zeile, spp_ebene);
    const uint64_t ab = uint64_t{tx} * pixel_bits / 8;
    const uint64_t breite = std::min<uint64_t>(kg.zeile, zeile - ab);
    for (uint32_t r = 0; r < zeilen_hier; ++r)
      std::memcpy(&band[r * zeile + ab], &kachel[r * kg.zeile], breite);
  }
}

// zeilen_lesen for strips.
void streifen_zeilen(Bloecke& b, uint16_t ebene, uint32_t spp_ebene, const JeZeile& fn,
                     uint8_t* ziel, uint64_t zeile) {
  const TiffDatei& d = b.d;
  const TiffKopf& k = b.k;
  const uint32_t h = k.hoehe;
  const uint64_t n = TIFFScanlineSize64(d.t);
  if (n == 0 || n > static_cast<uint64_t>(max_tiff_alloc))
    d.scheitern("TIFF-Zeilengroesse ungueltig");
  const uint32_t rps = k.band;
  if (ziel != nullptr && k.selbst && n == zeile) {
    for (uint32_t y0 = 0; y0 < h; y0 += rps) {
      const uint32_t anzahl = std::min(rps, h - y0);
      block_lesen(b, TIFFComputeStrip(d.t, y0, ebene), false, ziel + y0 * n, n * anzahl, n,
                  spp_ebene);
    }
    return;
  }
  if (k.selbst && n >= zeile && n * rps <= max_block_schnell) {
    std::vector<uint8_t> s(n * rps);
    for (uint32_t y0 = 0; y0 < h; y0 += rps) {
      const uint32_t anzahl = std::min(rps, h - y0);
      block_lesen(b, TIFFComputeStrip(d.t, y0, ebene), false, s.data(), n * anzahl, n, spp_ebene);
      for (uint32_t r = 0; r < anzahl; ++r) fn(y0 + r, &s[r * n]);
    }
    return;
  }
  std::vector<uint8_t> z(std::max(n, zeile));
  for (uint32_t y = 0; y < h; ++y) {
    if (TIFFReadScanline(d.t, z.data(), y, ebene) < 0) d.beschaedigt();
    fn(y, z.data());
  }
}

// alle_ebenen_lesen for separate planes: each plane's band of rows, then the rows.
void ebenen_zeilen(Bloecke& b, const JeZeileAllerEbenen& fn) {
  const TiffDatei& d = b.d;
  const TiffKopf& k = b.k;
  const uint32_t h = k.hoehe;
  const uint16_t spp = k.werte;
  const uint64_t zeile = (uint64_t{k.breite} * k.bits + 7) / 8;
  const uint32_t band = k.band;
  if (zeile * band * spp > static_cast<uint64_t>(max_tiff_alloc))
    d.scheitern("TIFF-Streifen zu gross");
  std::vector<std::vector<uint8_t>> ebenen(spp, std::vector<uint8_t>(zeile * band));
  std::vector<const uint8_t*> z(spp);
  if (!k.gekachelt) {
    const uint64_t strip = TIFFStripSize64(d.t);
    if (strip == 0 || strip > static_cast<uint64_t>(max_tiff_alloc))
      d.scheitern("TIFF-Streifen zu gross");
    for (auto& e : ebenen) e.resize(std::max(strip, zeile * band));
    for (uint32_t y0 = 0; y0 < h; y0 += band) {
      const uint32_t n = std::min(band, h - y0);
      for (uint16_t s = 0; s < spp; ++s) {
        block_lesen(b, TIFFComputeStrip(d.t, y0, s), false, ebenen[s].data(), zeile * n, zeile, 1);
      }
      for (uint32_t r = 0; r < n; ++r) {
        for (uint16_t s = 0; s < spp; ++s) z[s] = &ebenen[s][r * zeile];
        fn(y0 + r, z.data());
      }
    }
    return;
  }
  // Tiles: each plane's band through zeilen_lesen's tile code would read every tile row per
  // plane in turn; read them here band by band instead.
  const Kachelung kg = kachelung(d, k, k.bits);
  std::vector<uint8_t> kachel(kg.groesse);
  for (uint32_t ty = 0; ty < h; ty += kg.hoehe) {
    const uint32_t n = std::min(kg.hoehe, h - ty);
    for (uint16_t s = 0; s < spp; ++s)
      kachelzeile_lesen(b, s, 1, ty, kg, kachel, ebenen[s].data(), zeile, n);
    for (uint32_t r = 0; r < n; ++r) {
      for (uint16_t s = 0; s < spp; ++s) z[s] = &ebenen[s][r * zeile];
      fn(ty + r, z.data());
    }
  }
}

}  // namespace

void zeilen_lesen(const TiffDatei& d, const TiffKopf& k, uint16_t ebene, uint32_t spp_ebene,
                  const JeZeile& fn, uint8_t* ziel) {
  Bloecke b{d, k, {}};
  const uint64_t zeile = (uint64_t{k.breite} * spp_ebene * k.bits + 7) / 8;
  if (!k.gekachelt) {
    streifen_zeilen(b, ebene, spp_ebene, fn, ziel, zeile);
    return;
  }
  const Kachelung kg = kachelung(d, k, uint64_t{spp_ebene} * k.bits);
  const uint32_t band_h = std::min(kg.hoehe, k.hoehe);
  if (zeile * band_h > static_cast<uint64_t>(max_tiff_alloc)) d.scheitern("TIFF-Kacheln zu gross");
  std::vector<uint8_t> kachel(kg.groesse), band(zeile * band_h);
  for (uint32_t ty = 0; ty < k.hoehe; ty += kg.hoehe) {
    const uint32_t zeilen_hier = std::min(kg.hoehe, k.hoehe - ty);
    kachelzeile_lesen(b, ebene, spp_ebene, ty, kg, kachel, band.data(), zeile, zeilen_hier);
    for (uint32_t r = 0; r < zeilen_hier; ++r) fn(ty + r, &band[r * zeile]);
  }
}

void alle_ebenen_lesen(const TiffDatei& d, const TiffKopf& k, const JeZeileAllerEbenen& fn) {
  if (!k.getrennt) {
    zeilen_lesen(d, k, 0, k.werte, [&](uint32_t y, const uint8_t* z) {
      const uint8_t* e[1] = {z};
      fn(y, e);
    });
    return;
  }
  Bloecke b{d, k, {}};
  ebenen_zeilen(b, fn);
}

}  // namespace paginor
