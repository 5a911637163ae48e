// TIFF: libtiff reading through the opened Quelle, and the header step (tiff_kopf.h).
#include "formats/tiff_kopf.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <new>

#include "codec/farbe.h"
#include "formats/grenzen.h"
#include "system/dateifehler.h"

namespace paginor {

namespace {

// Samples per pixel and bits per pixel beyond any real file: a few bytes claiming 65535 samples
// per pixel would make every row a megabyte of work.
constexpr uint32_t max_spp = 32;
constexpr uint32_t max_bits_je_pixel = 512;

tmsize_t lesen(thandle_t h, void* buf, tmsize_t n) {
  auto* z = static_cast<TiffZugang*>(h);
  if (n <= 0 || z->pos >= z->quelle.groesse()) return 0;
  // No exception may cross libtiff's C frames.
  try {
    const std::size_t k = z->quelle.lesen(z->pos, buf, static_cast<std::size_t>(n));
    z->pos += k;
    return static_cast<tmsize_t>(k);
  } catch (const std::exception& e) {
    if (!z->lesefehler) z->lesetext = e.what();
    z->lesefehler = true;
    return -1;
  }
}
tmsize_t schreiben(thandle_t, void*, tmsize_t) { return 0; }
toff_t suchen(thandle_t h, toff_t off, int woher) {
  auto* z = static_cast<TiffZugang*>(h);
  uint64_t basis = 0;
  if (woher == SEEK_CUR)
    basis = z->pos;
  else if (woher == SEEK_END)
    basis = z->quelle.groesse();
  else if (woher != SEEK_SET)
    return static_cast<toff_t>(-1);
  // libtiff passes negative offsets as large unsigned numbers.
  z->pos = basis + off;
  return z->pos;
}
int schliessen(thandle_t) { return 0; }
toff_t groesse(thandle_t h) { return static_cast<TiffZugang*>(h)->quelle.groesse(); }
int abbilden(thandle_t, void**, toff_t*) { return 0; }
void freigeben(thandle_t, void*, toff_t) {}

// libtiff's texts are English and name its internals; the messages say the cause in our own
// words at the step that failed, so the handlers keep libtiff quiet for this handle and only
// note that it complained: its fax decoder reports a damaged row that way and carries on.
int bei_fehler(TIFF*, void* z, const char*, const char*, va_list) {
  static_cast<TiffZugang*>(z)->geklagt = true;
  return 1;
}
int bei_warnung(TIFF*, void* z, const char*, const char*, va_list) {
  static_cast<TiffZugang*>(z)->geklagt = true;
  return 1;
}

// The fewest bytes in which data compressed this way can hold a raster of `roh` bytes and
// `zeilen` rows: deflate inflates at most 1032-fold, PackBits 64-fold, LZW with its 4096-entry
// table less than 4096-fold; the CCITT codes take a bit per row at least, and JPEG a bit per 8x8
// block of its smallest component (chroma subsampled up to 4 x 4). 0 where no bound is known.
uint64_t mindestgroesse(uint16_t kompr, uint64_t roh, uint64_t zeilen, uint64_t pixel) {
  switch (kompr) {
    case COMPRESSION_NONE: return roh / 2;  // generous: some writers cut the last strip short
    case COMPRESSION_PACKBITS: return roh / 64;
    case COMPRESSION_DEFLATE:
    case COMPRESSION_ADOBE_DEFLATE: return roh / 1032;
    case COMPRESSION_LZW: return roh / 4096;
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTRLEW:
    case COMPRESSION_CCITTFAX3:
    case COMPRESSION_CCITTFAX4: return zeilen / 8;
    case COMPRESSION_JPEG: return pixel / (64 * 16) / 8;
    default: return 0;
  }
}

// Size, samples and coding, with the limits on samples and bits.
void proben_lesen(const TiffDatei& d, TiffKopf& k) {
  TIFF* t = d.t;
  if (!TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &k.breite) ||
      !TIFFGetField(t, TIFFTAG_IMAGELENGTH, &k.hoehe))
    d.scheitern("TIFF ohne Bildgroesse");
  pruefe_groesse(d.name, k.breite, k.hoehe);
  uint16_t planar = PLANARCONFIG_CONTIG;
  TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &k.bits);
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &k.werte);
  TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &k.kompression);
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLEFORMAT, &k.format);
  if (!TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &k.photometric)) {
    // Files without the tag exist; read them the way libtiff's own tools guess.
    k.photometric = k.werte >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
  }
  const uint16_t spp = k.werte, bps = k.bits;
  if (spp == 0 || spp > max_spp || uint32_t{spp} * bps > max_bits_je_pixel)
    d.scheitern("TIFF mit " + std::to_string(spp) + " Werten zu je " + std::to_string(bps) +
                " Bit je Pixel wird nicht unterstuetzt (hoechstens " + std::to_string(max_spp) +
                " Werte, " + std::to_string(max_bits_je_pixel) + " Bit)");
  if (bps == 0 || (bps > 32 && bps != 64))
    d.scheitern("TIFF mit " + std::to_string(bps) + " Bit je Wert wird nicht unterstuetzt");
  if (ist_fax(k.kompression) && (spp != 1 || bps != 1))
    d.scheitern("beschaedigte Fax-TIFF-Datei (" + std::to_string(spp) + " Werte zu je " +
                std::to_string(bps) + " Bit je Pixel, Fax-Kodierung kennt nur 1 Bit)");
  k.getrennt = planar == PLANARCONFIG_SEPARATE && spp > 1;
}

// How many of the samples are colours, and which one is associated alpha.
void farben_lesen(const TiffDatei& d, TiffKopf& k) {
  switch (k.photometric) {
    case PHOTOMETRIC_RGB:
    case PHOTOMETRIC_YCBCR:
    case PHOTOMETRIC_CIELAB:
    case PHOTOMETRIC_ICCLAB: k.farben = 3; break;
    case PHOTOMETRIC_SEPARATED: k.farben = 4; break;
    default: k.farben = 1;
  }
  if (k.werte < k.farben)
    d.scheitern("beschaedigte TIFF-Datei (" + std::to_string(k.werte) + " Werte je Pixel fuer " +
                std::to_string(k.farben) + " Farben)");
  uint16_t n_extra = 0;
  uint16_t* extra = nullptr;
  if (TIFFGetField(d.t, TIFFTAG_EXTRASAMPLES, &n_extra, &extra) && extra != nullptr)
    for (uint16_t i = 0; i < n_extra; ++i)
      if (extra[i] == EXTRASAMPLE_ASSOCALPHA && k.farben + i < k.werte) {
        k.alpha = static_cast<int>(k.farben + i);
        break;
      }
  TIFFGetFieldDefaulted(d.t, TIFFTAG_INKSET, &k.inkset);
}

// Integers or floats, and the range floats are mapped from.
void zahlenformat_lesen(const TiffDatei& d, TiffKopf& k) {
  if (k.format == SAMPLEFORMAT_IEEEFP) {
    if (k.bits != 16 && k.bits != 24 && k.bits != 32 && k.bits != 64)
      d.scheitern("TIFF mit " + std::to_string(k.bits) +
                  "-Bit-Gleitkommawerten wird nicht unterstuetzt");
    double v = 0;
    if (TIFFGetField(d.t, TIFFTAG_SMINSAMPLEVALUE, &v) && std::isfinite(v)) k.unten = v;
    if (TIFFGetField(d.t, TIFFTAG_SMAXSAMPLEVALUE, &v) && std::isfinite(v)) k.oben = v;
    if (!(k.oben > k.unten)) k.unten = 0, k.oben = 1;
  } else if (k.format != SAMPLEFORMAT_UINT && k.format != SAMPLEFORMAT_INT &&
             k.format != SAMPLEFORMAT_VOID) {
    d.scheitern("TIFF mit komplexen Werten wird nicht unterstuetzt");
  }
  if (k.format == SAMPLEFORMAT_VOID) k.format = SAMPLEFORMAT_UINT;
}

// Strips, tiles and the rows read together.
void aufteilung_lesen(const TiffDatei& d, TiffKopf& k) {
  k.gekachelt = TIFFIsTiled(d.t) != 0;
  uint32_t band = 0;
  if (k.gekachelt)
    TIFFGetField(d.t, TIFFTAG_TILELENGTH, &band);
  else
    TIFFGetFieldDefaulted(d.t, TIFFTAG_ROWSPERSTRIP, &band);
  k.band = std::clamp<uint32_t>(band, 1, k.hoehe);
  if (k.gekachelt) {
    TIFFGetField(d.t, TIFFTAG_TILEWIDTH, &k.kachel_breite);
    TIFFGetField(d.t, TIFFTAG_TILELENGTH, &k.kachel_hoehe);
  }
  k.streifen = TIFFNumberOfStrips(d.t);
  TIFFGetFieldDefaulted(d.t, TIFFTAG_FILLORDER, &k.fuellung);
  // A codec's own tag: libtiff knows it only for its compression.
  if (k.kompression == COMPRESSION_CCITTFAX4)
    TIFFGetField(d.t, TIFFTAG_GROUP4OPTIONS, &k.g4_optionen);
}

// Our own decoders take the plain kinds: LZW and Deflate of byte-order-free samples (up to 8
// bits), with no predictor or the horizontal one on 8-bit samples, bits in the usual order;
// and 16-bit samples of contiguous strips, either byte order, with or without the horizontal
// predictor, uncompressed too, brought into the machine's byte order as libtiff would.
void eigene_dekoder_waehlen(const TiffDatei& d, TiffKopf& k) {
  const uint16_t bps = k.bits, kompr = k.kompression;
  const bool streifen_16 = bps == 16 && !k.getrennt && !k.gekachelt;
  if ((kompr == COMPRESSION_LZW || kompr == COMPRESSION_DEFLATE ||
       kompr == COMPRESSION_ADOBE_DEFLATE) &&
      k.fuellung == FILLORDER_MSB2LSB &&
      (bps == 1 || bps == 2 || bps == 4 || bps == 8 || streifen_16)) {
    TIFFGetFieldDefaulted(d.t, TIFFTAG_PREDICTOR, &k.praediktor);
    k.selbst = k.praediktor == PREDICTOR_NONE ||
               (k.praediktor == PREDICTOR_HORIZONTAL && (bps == 8 || bps == 16));
  } else if (kompr == COMPRESSION_NONE && k.fuellung == FILLORDER_MSB2LSB && streifen_16) {
    k.selbst = true;  // a Predictor tag means nothing without compression; libtiff ignores it too
  }
}

// The picture header: size, orientation, resolution, and an RGB source's profile.
void bild_lesen(const TiffDatei& d, TiffKopf& k) {
  BildKopf& b = k.bild;
  b.breite = k.breite;
  b.hoehe = k.hoehe;

  uint16_t o = 1;
  TIFFGetFieldDefaulted(d.t, TIFFTAG_ORIENTATION, &o);
  b.orientierung = (o >= 1 && o <= 8) ? o : 1;

  float xr = 0, yr = 0;
  uint16_t einheit = RESUNIT_INCH;
  const bool hat_x = TIFFGetField(d.t, TIFFTAG_XRESOLUTION, &xr) != 0;
  const bool hat_y = TIFFGetField(d.t, TIFFTAG_YRESOLUTION, &yr) != 0;
  TIFFGetFieldDefaulted(d.t, TIFFTAG_RESOLUTIONUNIT, &einheit);
  if ((hat_x || hat_y) && (einheit == RESUNIT_INCH || einheit == RESUNIT_CENTIMETER)) {
    if (!hat_x) xr = yr;
    if (!hat_y) yr = xr;
    const double f = einheit == RESUNIT_CENTIMETER ? 2.54 : 1.0;
    if (std::isfinite(xr) && std::isfinite(yr)) {
      b.dpi_x = xr * f;
      b.dpi_y = yr * f;
    }
  }

  uint32_t icc_n = 0;
  void* icc = nullptr;
  if (TIFFGetField(d.t, TIFFTAG_ICCPROFILE, &icc_n, &icc) && icc != nullptr) {
    k.icc = {static_cast<const uint8_t*>(icc), icc_n};
    const bool rgb_quelle = k.photometric == PHOTOMETRIC_RGB || k.photometric == PHOTOMETRIC_YCBCR;
    if (rgb_quelle && ist_rgb_icc(k.icc.data(), k.icc.size()))
      b.icc.assign(k.icc.begin(), k.icc.end());
  }
}

}  // namespace

TIFF* tiff_oeffnen(TiffZugang& z) {
  TIFFOpenOptions* opt = TIFFOpenOptionsAlloc();
  if (opt == nullptr) throw std::bad_alloc();
  TIFFOpenOptionsSetMaxSingleMemAlloc(opt, max_tiff_alloc);
  TIFFOpenOptionsSetErrorHandlerExtR(opt, bei_fehler, &z);
  TIFFOpenOptionsSetWarningHandlerExtR(opt, bei_warnung, &z);
  // "m": no memory mapping, the file is read through the Quelle as libtiff needs it.
  TIFF* t = TIFFClientOpenExt(z.quelle.name().c_str(), "rm", &z, lesen, schreiben, suchen,
                              schliessen, groesse, abbilden, freigeben, opt);
  TIFFOpenOptionsFree(opt);
  return t;
}

void TiffDatei::scheitern(const std::string& was) const {
  if (zugang.lesefehler) fehler(name, "Lesefehler (" + zugang.lesetext + ")");
  fehler(name, was);
}

void TiffDatei::beschaedigt() const { scheitern("TIFF-Bilddaten beschaedigt oder unvollstaendig"); }

bool ist_fax(uint16_t kompression) {
  return kompression == COMPRESSION_CCITTRLE || kompression == COMPRESSION_CCITTRLEW ||
         kompression == COMPRESSION_CCITTFAX3 || kompression == COMPRESSION_CCITTFAX4;
}

TiffKopf tiff_kopf_lesen(const TiffDatei& d) {
  TiffKopf k;
  proben_lesen(d, k);
  farben_lesen(d, k);
  zahlenformat_lesen(d, k);

  // A few bytes claiming a large picture are turned down before its memory is taken.
  const uint64_t pixel = uint64_t{k.breite} * k.hoehe;
  if (d.zugang.quelle.groesse() <
      mindestgroesse(k.kompression, pixel * k.werte * k.bits / 8, k.hoehe, pixel))
    fehler(d.name, "TIFF-Bilddaten beschaedigt oder unvollstaendig (zu wenig Daten fuer " +
                       std::to_string(k.breite) + " x " + std::to_string(k.hoehe) + " Pixel)");

  aufteilung_lesen(d, k);
  eigene_dekoder_waehlen(d, k);
  bild_lesen(d, k);
  return k;
}

}  // namespace paginor
