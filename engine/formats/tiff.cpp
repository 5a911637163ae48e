// TIFF: libtiff reads the file through the opened Quelle; the first directory becomes the page.
//
// Three steps, as for every reader: the sniffer, the header (size, layout, limits and the cost
// of decoding, all settled before any pixel memory is taken), the pixels. How the pixels are
// kept follows what they are:
// - bilevel: 1-bit indices; G4 data of a single strip passes through untouched (CCITT);
// - grey and palettes up to 8 bits: indices into an RGB table (grey of more bits, or of float
//   or signed samples, becomes 8-bit grey levels first);
// - everything else: 8-bit RGB. Integer samples of any depth 1..32 and 64, signed integers,
//   IEEE float of 16, 24, 32 and 64 bits, 16-bit palettes, CMYK and CIE L*a*b* (through Little
//   CMS, farbe.h), associated alpha un-premultiplied, extra samples left out.
// Plain samples are read and converted here, so every pixel stays exact; only what needs
// libtiff's own colour code (YCbCr outside JPEG, OJPEG, LogLuv) goes through TIFFRGBAImage.
#include <tiffio.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>

#include "system/dateifehler.h"
#include "codec/farbe.h"
#include "formats/formats.h"
#include "codec/tiff_entpacken.h"
#include "formats/grenzen.h"
#include "system/quelle.h"

namespace paginor {

bool ist_tiff(std::span<const uint8_t> kopf) {
  if (kopf.size() < 4) return false;
  const uint8_t* k = kopf.data();
  // TIFF 6.0, section 2: "II" or "MM", then 42; BigTIFF uses 43.
  return (k[0] == 'I' && k[1] == 'I' && (k[2] == 42 || k[2] == 43) && k[3] == 0) ||
         (k[0] == 'M' && k[1] == 'M' && k[2] == 0 && (k[3] == 42 || k[3] == 43));
}

namespace {

// Largest single allocation libtiff may make for one file, and the largest buffer of raw
// samples (one strip, one band of tiles) we allocate ourselves.
constexpr tmsize_t max_tiff_alloc = tmsize_t{1} << 30;

// Samples per pixel and bits per pixel beyond any real file: a few bytes claiming 65535 samples
// per pixel would make every row a megabyte of work.
constexpr uint32_t max_spp = 32;
constexpr uint32_t max_bits_je_pixel = 512;

struct Zugang {
  Quelle& quelle;
  uint64_t pos = 0;
  bool lesefehler = false;  // Quelle threw: the message names the read error, not the format
  std::string lesetext;
  bool geklagt = false;  // libtiff reported an error or a warning since this was last cleared
};

tmsize_t lesen(thandle_t h, void* buf, tmsize_t n) {
  auto* z = static_cast<Zugang*>(h);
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
  auto* z = static_cast<Zugang*>(h);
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
toff_t groesse(thandle_t h) { return static_cast<Zugang*>(h)->quelle.groesse(); }
int abbilden(thandle_t, void**, toff_t*) { return 0; }
void freigeben(thandle_t, void*, toff_t) {}

// libtiff's texts are English and name its internals; the messages say the cause in our own
// words at the step that failed, so the handlers keep libtiff quiet for this handle and only
// note that it complained: its fax decoder reports a damaged row that way and carries on.
int bei_fehler(TIFF*, void* z, const char*, const char*, va_list) {
  static_cast<Zugang*>(z)->geklagt = true;
  return 1;
}
int bei_warnung(TIFF*, void* z, const char*, const char*, va_list) {
  static_cast<Zugang*>(z)->geklagt = true;
  return 1;
}

// Strips (or tiles) our own decoders take whole; larger ones libtiff reads row by row, so that a
// picture in one strip needs no second copy of itself.
constexpr uint64_t max_block_schnell = uint64_t{64} << 20;

struct Tiff {
  TIFF* t = nullptr;
  ~Tiff() {
    if (t != nullptr) TIFFClose(t);
  }
};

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

// IEEE 754 half precision (binary16) to double.
double halb(uint16_t h) {
  const int e = (h >> 10) & 0x1F, m = h & 0x3FF;
  const double v = e == 0    ? std::ldexp(m, -24)
                   : e == 31 ? (m ? NAN : INFINITY)
                             : std::ldexp(m + 1024, e - 25);
  return (h & 0x8000) ? -v : v;
}

// The 24-bit float of Adobe's floating-point predictor note: sign, 7-bit exponent (bias 63),
// 16-bit mantissa.
double fp24(uint32_t v) {
  const int e = (v >> 16) & 0x7F, m = v & 0xFFFF;
  const double r = e == 0     ? std::ldexp(m, -78)
                   : e == 127 ? (m ? NAN : INFINITY)
                              : std::ldexp(m + 65536, e - 79);
  return (v & 0x800000) ? -r : r;
}

uint8_t auf8(double norm) {
  if (!(norm > 0)) return 0;  // also NaN
  if (norm >= 1) return 255;
  return static_cast<uint8_t>(std::lround(norm * 255));
}

class Leser {
 public:
  Leser(const std::string& datei, Zugang& z, TIFF* t, Farbwandler& farben, Seitenpuffer& puffer)
      : datei_(datei), z_(z), t_(t), wandler_(farben), puffer_(puffer) {}

  [[noreturn]] void scheitern(const std::string& was) const {
    if (z_.lesefehler) fehler(datei_, "Lesefehler (" + z_.lesetext + ")");
    fehler(datei_, was);
  }
  [[noreturn]] void beschaedigt() const {
    scheitern("TIFF-Bilddaten beschaedigt oder unvollstaendig");
  }

  Bild lesen(Quelle& quelle);

 private:
  enum class Weg { index, fax, rgb_schnell, rgb, rgba };

  void kopf();
  BildKopf bildkopf();
  Weg weg_waehlen();
  Index als_index();
  Ablage als_fax(Quelle& quelle);
  void rgb_schnell(std::vector<uint8_t>& rgb);
  void rgb_allgemein(std::vector<uint8_t>& rgb);
  void ueber_rgba(std::vector<uint8_t>& rgb);
  struct Kachelung {
    uint32_t breite = 0, hoehe = 0;  // of a tile, in pixels
    uint64_t zeile = 0;              // bytes of one of its rows
    uint64_t groesse = 0;            // bytes a decoded tile takes
  };
  uint32_t band_hoehe() const;
  Kachelung kachelung(uint64_t pixel_bits) const;
  void kachelzeile_lesen(uint16_t ebene, unsigned spp_ebene, uint32_t ty, const Kachelung& kg,
                         std::vector<uint8_t>& kachel, uint8_t* band, uint64_t zeile,
                         uint32_t zeilen_hier);
  template <class F>
  void zeilen(uint16_t ebene, uint32_t spp_ebene, F&& fn, uint8_t* ziel = nullptr);
  template <class F>
  void alle_ebenen(F&& fn);
  void block_lesen(uint32_t nr, bool kachel, uint8_t* aus, uint64_t soll, uint64_t zeilenbytes,
                   unsigned spp_ebene);
  bool selbst_entpacken(uint32_t nr, bool kachel, uint8_t* aus, uint64_t soll);

  uint64_t roh(const uint8_t* z, std::size_t i) const;
  void normieren(const uint8_t* z, std::size_t n, double* out) const;
  void acht_bit(const uint8_t* z, std::size_t n, uint8_t* out) const;
  void palette_lesen(std::size_t eintraege);

  const std::string& datei_;
  Zugang& z_;
  TIFF* t_;
  Farbwandler& wandler_;  // the job's colour conversions
  Seitenpuffer& puffer_;  // the job's RGB buffer
  uint32_t w_ = 0, h_ = 0;
  uint16_t bps_ = 1, spp_ = 1, photo_ = 0, planar_ = PLANARCONFIG_CONTIG, kompr_ = 1;
  uint16_t format_ = SAMPLEFORMAT_UINT;
  uint32_t farben_ = 1;          // colour samples per pixel (grey 1, RGB 3, CMYK 4, ...)
  int alpha_ = -1;               // sample index of associated alpha, or -1
  double unten_ = 0, oben_ = 1;  // the range floats are mapped from
  bool getrennt_ = false;
  bool selbst_ = false;  // LZW or Deflate that tiff_entpacken.h decodes
  uint16_t praediktor_ = PREDICTOR_NONE;
  std::vector<uint8_t> roh_;      // one strip's or tile's compressed bytes
  std::vector<uint8_t> lut8_;     // sample value -> 8 bit, for unsigned samples of <= 16 bits
  std::vector<uint8_t> tabelle_;  // palette as RGB triples
  std::span<const uint8_t> icc_;  // the file's ICC profile, whatever its colour space
};

void Leser::kopf() {
  if (!TIFFGetField(t_, TIFFTAG_IMAGEWIDTH, &w_) || !TIFFGetField(t_, TIFFTAG_IMAGELENGTH, &h_))
    scheitern("TIFF ohne Bildgroesse");
  pruefe_groesse(datei_, w_, h_);
  TIFFGetFieldDefaulted(t_, TIFFTAG_BITSPERSAMPLE, &bps_);
  TIFFGetFieldDefaulted(t_, TIFFTAG_SAMPLESPERPIXEL, &spp_);
  TIFFGetFieldDefaulted(t_, TIFFTAG_PLANARCONFIG, &planar_);
  TIFFGetFieldDefaulted(t_, TIFFTAG_COMPRESSION, &kompr_);
  TIFFGetFieldDefaulted(t_, TIFFTAG_SAMPLEFORMAT, &format_);
  if (!TIFFGetField(t_, TIFFTAG_PHOTOMETRIC, &photo_)) {
    // Files without the tag exist; read them the way libtiff's own tools guess.
    photo_ = spp_ >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
  }
  if (spp_ == 0 || spp_ > max_spp || uint32_t{spp_} * bps_ > max_bits_je_pixel)
    scheitern("TIFF mit " + std::to_string(spp_) + " Werten zu je " + std::to_string(bps_) +
              " Bit je Pixel wird nicht unterstuetzt (hoechstens " + std::to_string(max_spp) +
              " Werte, " + std::to_string(max_bits_je_pixel) + " Bit)");
  if (bps_ == 0 || (bps_ > 32 && bps_ != 64))
    scheitern("TIFF mit " + std::to_string(bps_) + " Bit je Wert wird nicht unterstuetzt");
  const bool fax = kompr_ == COMPRESSION_CCITTRLE || kompr_ == COMPRESSION_CCITTRLEW ||
                   kompr_ == COMPRESSION_CCITTFAX3 || kompr_ == COMPRESSION_CCITTFAX4;
  if (fax && (spp_ != 1 || bps_ != 1))
    scheitern("beschaedigte Fax-TIFF-Datei (" + std::to_string(spp_) + " Werte zu je " +
              std::to_string(bps_) + " Bit je Pixel, Fax-Kodierung kennt nur 1 Bit)");
  getrennt_ = planar_ == PLANARCONFIG_SEPARATE && spp_ > 1;

  switch (photo_) {
    case PHOTOMETRIC_RGB:
    case PHOTOMETRIC_YCBCR:
    case PHOTOMETRIC_CIELAB:
    case PHOTOMETRIC_ICCLAB: farben_ = 3; break;
    case PHOTOMETRIC_SEPARATED: farben_ = 4; break;
    default: farben_ = 1;
  }
  if (spp_ < farben_)
    scheitern("beschaedigte TIFF-Datei (" + std::to_string(spp_) + " Werte je Pixel fuer " +
              std::to_string(farben_) + " Farben)");
  uint16_t n_extra = 0;
  uint16_t* extra = nullptr;
  if (TIFFGetField(t_, TIFFTAG_EXTRASAMPLES, &n_extra, &extra) && extra != nullptr)
    for (uint16_t i = 0; i < n_extra; ++i)
      if (extra[i] == EXTRASAMPLE_ASSOCALPHA && farben_ + i < spp_) {
        alpha_ = static_cast<int>(farben_ + i);
        break;
      }

  if (format_ == SAMPLEFORMAT_IEEEFP) {
    if (bps_ != 16 && bps_ != 24 && bps_ != 32 && bps_ != 64)
      scheitern("TIFF mit " + std::to_string(bps_) +
                "-Bit-Gleitkommawerten wird nicht unterstuetzt");
    double v = 0;
    if (TIFFGetField(t_, TIFFTAG_SMINSAMPLEVALUE, &v) && std::isfinite(v)) unten_ = v;
    if (TIFFGetField(t_, TIFFTAG_SMAXSAMPLEVALUE, &v) && std::isfinite(v)) oben_ = v;
    if (!(oben_ > unten_)) unten_ = 0, oben_ = 1;
  } else if (format_ != SAMPLEFORMAT_UINT && format_ != SAMPLEFORMAT_INT &&
             format_ != SAMPLEFORMAT_VOID) {
    scheitern("TIFF mit komplexen Werten wird nicht unterstuetzt");
  }
  if (format_ == SAMPLEFORMAT_VOID) format_ = SAMPLEFORMAT_UINT;

  // A few bytes claiming a large picture are turned down before its memory is taken.
  const uint64_t pixel = uint64_t{w_} * h_;
  if (z_.quelle.groesse() < mindestgroesse(kompr_, pixel * spp_ * bps_ / 8, h_, pixel))
    fehler(datei_, "TIFF-Bilddaten beschaedigt oder unvollstaendig (zu wenig Daten fuer " +
                       std::to_string(w_) + " x " + std::to_string(h_) + " Pixel)");

  // Our own decoders take the plain kinds: LZW and Deflate of byte-order-free samples (up to 8
  // bits), with no predictor or the horizontal one on 8-bit samples, bits in the usual order;
  // and 16-bit samples of contiguous strips, either byte order, with or without the horizontal
  // predictor, uncompressed too, brought into the machine's byte order as libtiff would.
  uint16_t fuellung = FILLORDER_MSB2LSB;
  TIFFGetFieldDefaulted(t_, TIFFTAG_FILLORDER, &fuellung);
  const bool streifen_16 = bps_ == 16 && !getrennt_ && !TIFFIsTiled(t_);
  if ((kompr_ == COMPRESSION_LZW || kompr_ == COMPRESSION_DEFLATE ||
       kompr_ == COMPRESSION_ADOBE_DEFLATE) &&
      fuellung == FILLORDER_MSB2LSB &&
      (bps_ == 1 || bps_ == 2 || bps_ == 4 || bps_ == 8 || streifen_16)) {
    TIFFGetFieldDefaulted(t_, TIFFTAG_PREDICTOR, &praediktor_);
    selbst_ = praediktor_ == PREDICTOR_NONE ||
              (praediktor_ == PREDICTOR_HORIZONTAL && (bps_ == 8 || bps_ == 16));
  } else if (kompr_ == COMPRESSION_NONE && fuellung == FILLORDER_MSB2LSB && streifen_16) {
    selbst_ = true;  // a Predictor tag means nothing without compression; libtiff ignores it too
  }

  if (format_ == SAMPLEFORMAT_UINT && bps_ <= 16) {
    const std::size_t werte = std::size_t{1} << bps_;
    const uint32_t max = static_cast<uint32_t>(werte - 1);
    lut8_.resize(werte);
    for (std::size_t v = 0; v < werte; ++v)
      lut8_[v] = bps_ == 16 ? auf_8bit(static_cast<uint16_t>(v))
                            : static_cast<uint8_t>((v * 255 + max / 2) / max);
  }
}

Leser::Weg Leser::weg_waehlen() {
  const bool verlust = kompr_ == COMPRESSION_JPEG || kompr_ == COMPRESSION_OJPEG;
  if (kompr_ == COMPRESSION_OJPEG || kompr_ == COMPRESSION_SGILOG ||
      kompr_ == COMPRESSION_SGILOG24 || photo_ == PHOTOMETRIC_LOGLUV || photo_ == PHOTOMETRIC_LOGL)
    return Weg::rgba;
  if (photo_ == PHOTOMETRIC_YCBCR) {
    if (kompr_ == COMPRESSION_JPEG && !getrennt_ && spp_ == 3) {
      // The JPEG codec converts to RGB itself, subsampling included.
      if (!TIFFSetField(t_, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB)) return Weg::rgba;
      photo_ = PHOTOMETRIC_RGB;
      bps_ = 8;
      return Weg::rgb_schnell;
    }
    return Weg::rgba;
  }
  switch (photo_) {
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_MINISWHITE:
      if (bps_ == 1 && spp_ == 1 && !verlust) return Weg::fax;  // bilevel; fax data or not
      return verlust ? Weg::rgb : Weg::index;
    case PHOTOMETRIC_PALETTE:
      if (format_ != SAMPLEFORMAT_UINT || bps_ > 16)
        scheitern("TIFF-Palette mit " + std::to_string(bps_) +
                  "-Bit-Indizes wird nicht unterstuetzt");
      return bps_ <= 8 && !verlust ? Weg::index : Weg::rgb;
    case PHOTOMETRIC_RGB:
      return format_ == SAMPLEFORMAT_UINT && (bps_ == 8 || bps_ == 16) && alpha_ < 0
                 ? Weg::rgb_schnell
                 : Weg::rgb;
    case PHOTOMETRIC_SEPARATED: {
      uint16_t inkset = INKSET_CMYK;
      TIFFGetFieldDefaulted(t_, TIFFTAG_INKSET, &inkset);
      if (inkset != INKSET_CMYK)
        scheitern("TIFF mit Druckfarben ausser CMYK wird nicht unterstuetzt");
      return format_ == SAMPLEFORMAT_UINT && (bps_ == 8 || bps_ == 16) && alpha_ < 0
                 ? Weg::rgb_schnell
                 : Weg::rgb;
    }
    case PHOTOMETRIC_CIELAB:
    case PHOTOMETRIC_ICCLAB:
      if (format_ != SAMPLEFORMAT_IEEEFP && bps_ != 8 && bps_ != 16)
        scheitern("TIFF mit " + std::to_string(bps_) +
                  "-Bit-L*a*b*-Werten wird nicht unterstuetzt");
      return Weg::rgb;
    default: return Weg::rgba;
  }
}

// The header step's picture header: size, orientation, resolution, and an RGB source's profile.
BildKopf Leser::bildkopf() {
  BildKopf b;
  b.breite = w_;
  b.hoehe = h_;

  uint16_t o = 1;
  TIFFGetFieldDefaulted(t_, TIFFTAG_ORIENTATION, &o);
  b.orientierung = (o >= 1 && o <= 8) ? o : 1;

  float xr = 0, yr = 0;
  uint16_t einheit = RESUNIT_INCH;
  const bool hat_x = TIFFGetField(t_, TIFFTAG_XRESOLUTION, &xr) != 0;
  const bool hat_y = TIFFGetField(t_, TIFFTAG_YRESOLUTION, &yr) != 0;
  TIFFGetFieldDefaulted(t_, TIFFTAG_RESOLUTIONUNIT, &einheit);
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
  if (TIFFGetField(t_, TIFFTAG_ICCPROFILE, &icc_n, &icc) && icc != nullptr) {
    icc_ = {static_cast<const uint8_t*>(icc), icc_n};
    const bool rgb_quelle = photo_ == PHOTOMETRIC_RGB || photo_ == PHOTOMETRIC_YCBCR;
    if (rgb_quelle && ist_rgb_icc(icc_.data(), icc_.size())) b.icc.assign(icc_.begin(), icc_.end());
  }
  return b;
}

Bild Leser::lesen(Quelle& quelle) {
  kopf();
  BildKopf b = bildkopf();
  const Weg weg = weg_waehlen();
  if (weg == Weg::fax) return Bild{std::move(b), als_fax(quelle)};
  if (weg == Weg::index) return Bild{std::move(b), als_index()};
  Rgb rgb;
  if (kompr_ == COMPRESSION_JPEG || kompr_ == COMPRESSION_OJPEG) rgb.als_jpeg = Wiederkodierung{};
  switch (weg) {
    case Weg::rgb_schnell: rgb_schnell(rgb.daten); break;
    case Weg::rgb: rgb_allgemein(rgb.daten); break;
    default: ueber_rgba(rgb.daten); break;
  }
  return Bild{std::move(b), std::move(rgb)};
}

// Sample i of a row: libtiff has brought 16, 24, 32 and 64-bit samples into the machine's byte
// order; other depths are a bit string, high bits first (TIFF 6.0, section 2).
uint64_t Leser::roh(const uint8_t* z, std::size_t i) const {
  switch (bps_) {
    case 8: return z[i];
    case 16: {
      uint16_t v;
      std::memcpy(&v, z + i * 2, 2);
      return v;
    }
    case 24: {
      const uint8_t* p = z + i * 3;
      return std::endian::native == std::endian::little
                 ? uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16)
                 : uint32_t{p[2]} | (uint32_t{p[1]} << 8) | (uint32_t{p[0]} << 16);
    }
    case 32: {
      uint32_t v;
      std::memcpy(&v, z + i * 4, 4);
      return v;
    }
    case 64: {
      uint64_t v;
      std::memcpy(&v, z + i * 8, 8);
      return v;
    }
    default: {
      const uint64_t bit = uint64_t{i} * bps_;
      const uint64_t ende = bit + bps_;
      uint64_t v = 0;
      for (uint64_t b = bit / 8; b * 8 < ende; ++b) v = (v << 8) | z[b];
      const uint64_t rest = (8 - ende % 8) % 8;
      return (v >> rest) & ((uint64_t{1} << bps_) - 1);
    }
  }
}

// Samples as 0..1 (alpha and colours), or for L*a*b* as their numbers: unsigned integers over
// their full range, signed ones shifted by half of it (-128 -> 0, 127 -> 1 for 8 bits), floats
// over SMinSampleValue..SMaxSampleValue (0..1 where the file says nothing).
void Leser::normieren(const uint8_t* z, std::size_t n, double* out) const {
  const double max = bps_ == 64 ? 18446744073709551615.0 : std::ldexp(1.0, bps_) - 1;
  for (std::size_t i = 0; i < n; ++i) {
    const uint64_t v = roh(z, i);
    if (format_ == SAMPLEFORMAT_IEEEFP) {
      double f;
      if (bps_ == 16) {
        f = halb(static_cast<uint16_t>(v));
      } else if (bps_ == 24) {
        f = fp24(static_cast<uint32_t>(v));
      } else if (bps_ == 32) {
        float g;
        const uint32_t u = static_cast<uint32_t>(v);
        std::memcpy(&g, &u, 4);
        f = g;
      } else {
        std::memcpy(&f, &v, 8);
      }
      out[i] = (f - unten_) / (oben_ - unten_);
    } else if (format_ == SAMPLEFORMAT_INT) {
      const uint64_t vorzeichen = bps_ == 64 ? uint64_t{1} << 63 : uint64_t{1} << (bps_ - 1);
      out[i] = static_cast<double>(v ^ vorzeichen) / max;
    } else {
      out[i] = static_cast<double>(v) / max;
    }
  }
}

void Leser::acht_bit(const uint8_t* z, std::size_t n, uint8_t* out) const {
  if (!lut8_.empty()) {
    if (bps_ == 8) {
      std::memcpy(out, z, n);
      return;
    }
    if (bps_ == 16) {
      for (std::size_t i = 0; i < n; ++i) {
        uint16_t v;
        std::memcpy(&v, z + i * 2, 2);
        out[i] = auf_8bit_rechnend(v);
      }
      return;
    }
    for (std::size_t i = 0; i < n; ++i) out[i] = lut8_[roh(z, i)];
    return;
  }
  double puffer[256];
  for (std::size_t i = 0; i < n; i += 256) {
    const std::size_t k = std::min<std::size_t>(256, n - i);
    const uint64_t bit = uint64_t{i} * bps_;  // i is a multiple of 256: always on a byte
    normieren(z + bit / 8, k, puffer);
    for (std::size_t j = 0; j < k; ++j) out[i + j] = auf8(puffer[j]);
  }
}

void Leser::palette_lesen(std::size_t eintraege) {
  uint16_t *r = nullptr, *g = nullptr, *bl = nullptr;
  if (!TIFFGetField(t_, TIFFTAG_COLORMAP, &r, &g, &bl) || !r || !g || !bl)
    scheitern("TIFF-Palette fehlt");
  // libtiff's ColorMap holds 2^bps entries. Some old writers store 8-bit values in the 16-bit
  // map; libtiff's readers take such a map as it is rather than showing a black picture, and so
  // do we.
  const std::size_t n = std::size_t{1} << bps_;
  bool acht_bit = true;
  for (std::size_t i = 0; i < n; ++i)
    if (r[i] > 255 || g[i] > 255 || bl[i] > 255) acht_bit = false;
  tabelle_.assign(eintraege * 3, 0);  // indices beyond the map show black
  const uint16_t* karte[3] = {r, g, bl};
  for (std::size_t i = 0; i < std::min(n, eintraege); ++i)
    for (int c = 0; c < 3; ++c)
      tabelle_[i * 3 + c] = acht_bit ? static_cast<uint8_t>(karte[c][i]) : auf_8bit(karte[c][i]);
}

// Strip or tile `nr` into `aus`, `soll` bytes in rows of `zeilenbytes`: LZW and Deflate of the
// plain kinds by our own decoders, and uncompressed 16-bit strips read as they are; everything
// else, and the LZW they turn down, by libtiff, so that a damaged block fails here as libtiff
// finds it; a Deflate block our inflate refuses fails at once.
void Leser::block_lesen(uint32_t nr, bool kachel, uint8_t* aus, uint64_t soll, uint64_t zeilenbytes,
                        unsigned spp_ebene) {
  if (selbst_ && selbst_entpacken(nr, kachel, aus, soll)) {
    const bool gross = TIFFIsBigEndian(t_) != 0;
    if (bps_ == 16 && praediktor_ == PREDICTOR_HORIZONTAL)
      praediktor_16bit_aufheben(aus, zeilenbytes, soll / zeilenbytes, spp_ebene, gross);
    else if (bps_ == 16)
      proben_16bit_ordnen(aus, soll, gross);
    else if (praediktor_ == PREDICTOR_HORIZONTAL)
      praediktor_8bit_aufheben(aus, zeilenbytes, soll / zeilenbytes, spp_ebene);
    return;
  }
  const auto n = static_cast<tmsize_t>(soll);
  if ((kachel ? TIFFReadEncodedTile(t_, nr, aus, n) : TIFFReadEncodedStrip(t_, nr, aus, n)) < n)
    beschaedigt();
}

bool Leser::selbst_entpacken(uint32_t nr, bool kachel, uint8_t* aus, uint64_t soll) {
  const uint64_t roh_n = TIFFGetStrileByteCount(t_, nr);
  if (roh_n == 0 || roh_n > static_cast<uint64_t>(max_tiff_alloc) || roh_n > z_.quelle.groesse())
    return false;
  if (kompr_ == COMPRESSION_NONE) {
    // The strip's first bytes are its rows; one shorter than its rows is libtiff's to refuse.
    if (roh_n < soll || kachel) return false;
    const auto n = static_cast<tmsize_t>(soll);
    return TIFFReadRawStrip(t_, nr, aus, n) == n;
  }
  roh_.resize(roh_n);
  const auto n = static_cast<tmsize_t>(roh_n);
  if ((kachel ? TIFFReadRawTile(t_, nr, roh_.data(), n)
              : TIFFReadRawStrip(t_, nr, roh_.data(), n)) != n)
    return false;
  if (kompr_ == COMPRESSION_LZW) return lzw_entpacken(roh_.data(), roh_n, aus, soll);
  // What our inflate refuses, libtiff refuses too or fills only in part: never asked.
  if (!deflate_entpacken(roh_.data(), roh_n, aus, soll)) beschaedigt();
  return true;
}

// Calls fn(y, zeile) for every row of plane `ebene`, top to bottom. `zeile` holds that plane's
// packed samples across the whole width, `spp_ebene` per pixel, starting on a byte. With `ziel`
// (room for every row, one after the other), strips our decoders read whole are decoded straight
// into it, and fn is called only for the rows that are not.
template <class F>
void Leser::zeilen(uint16_t ebene, uint32_t spp_ebene, F&& fn, uint8_t* ziel) {
  const uint64_t zeile = (uint64_t{w_} * spp_ebene * bps_ + 7) / 8;
  if (!TIFFIsTiled(t_)) {
    const uint64_t n = TIFFScanlineSize64(t_);
    if (n == 0 || n > static_cast<uint64_t>(max_tiff_alloc))
      scheitern("TIFF-Zeilengroesse ungueltig");
    const uint32_t rps = band_hoehe();
    if (ziel != nullptr && selbst_ && n == zeile) {
      for (uint32_t y0 = 0; y0 < h_; y0 += rps) {
        const uint32_t k = std::min(rps, h_ - y0);
        block_lesen(TIFFComputeStrip(t_, y0, ebene), false, ziel + y0 * n, n * k, n, spp_ebene);
      }
      return;
    }
    if (selbst_ && n >= zeile && n * rps <= max_block_schnell) {
      std::vector<uint8_t> s(n * rps);
      for (uint32_t y0 = 0; y0 < h_; y0 += rps) {
        const uint32_t k = std::min(rps, h_ - y0);
        block_lesen(TIFFComputeStrip(t_, y0, ebene), false, s.data(), n * k, n, spp_ebene);
        for (uint32_t r = 0; r < k; ++r) fn(y0 + r, &s[r * n]);
      }
      return;
    }
    std::vector<uint8_t> z(std::max(n, zeile));
    for (uint32_t y = 0; y < h_; ++y) {
      if (TIFFReadScanline(t_, z.data(), y, ebene) < 0) beschaedigt();
      fn(y, z.data());
    }
    return;
  }
  const Kachelung kg = kachelung(uint64_t{spp_ebene} * bps_);
  const uint32_t band_h = std::min(kg.hoehe, h_);
  if (zeile * band_h > static_cast<uint64_t>(max_tiff_alloc)) scheitern("TIFF-Kacheln zu gross");
  std::vector<uint8_t> k(kg.groesse), band(zeile * band_h);
  for (uint32_t ty = 0; ty < h_; ty += kg.hoehe) {
    const uint32_t zeilen_hier = std::min(kg.hoehe, h_ - ty);
    kachelzeile_lesen(ebene, spp_ebene, ty, kg, k, band.data(), zeile, zeilen_hier);
    for (uint32_t r = 0; r < zeilen_hier; ++r) fn(ty + r, &band[r * zeile]);
  }
}

// Rows per strip, or per row of tiles: the rows that are decoded together.
uint32_t Leser::band_hoehe() const {
  uint32_t band = 0;
  if (TIFFIsTiled(t_))
    TIFFGetField(t_, TIFFTAG_TILELENGTH, &band);
  else
    TIFFGetFieldDefaulted(t_, TIFFTAG_ROWSPERSTRIP, &band);
  return std::clamp<uint32_t>(band, 1, h_);
}

// The tiles' size for `pixel_bits` a pixel, checked before their memory is taken.
Leser::Kachelung Leser::kachelung(uint64_t pixel_bits) const {
  Kachelung k;
  TIFFGetField(t_, TIFFTAG_TILEWIDTH, &k.breite);
  TIFFGetField(t_, TIFFTAG_TILELENGTH, &k.hoehe);
  if (k.breite == 0 || k.hoehe == 0) scheitern("TIFF-Kachelgroesse ungueltig");
  // Tiles are a multiple of 16 pixels wide (TIFF 6.0, section 15), so each starts on a byte.
  if (uint64_t{k.breite} * pixel_bits % 8 != 0) scheitern("TIFF-Kachelgroesse ungueltig");
  k.zeile = uint64_t{k.breite} * pixel_bits / 8;
  k.groesse = std::max<uint64_t>(k.zeile * k.hoehe, TIFFTileSize64(t_));
  if (k.groesse > static_cast<uint64_t>(max_tiff_alloc)) scheitern("TIFF-Kacheln zu gross");
  return k;
}

// The row of tiles at `ty` of plane `ebene` into `band`, whose rows are `zeile` bytes: each tile
// decoded into `kachel`, then its rows copied to their place, cut at the picture's right edge.
void Leser::kachelzeile_lesen(uint16_t ebene, unsigned spp_ebene, uint32_t ty, const Kachelung& kg,
                              std::vector<uint8_t>& kachel, uint8_t* band, uint64_t zeile,
                              uint32_t zeilen_hier) {
  const uint64_t pixel_bits = uint64_t{spp_ebene} * bps_;
  for (uint32_t tx = 0; tx < w_; tx += kg.breite) {
    block_lesen(TIFFComputeTile(t_, tx, ty, 0, ebene), true, kachel.data(), TIFFTileSize64(t_),
                kg.zeile, spp_ebene);
    const uint64_t ab = uint64_t{tx} * pixel_bits / 8;
    const uint64_t breite = std::min<uint64_t>(kg.zeile, zeile - ab);
    for (uint32_t r = 0; r < zeilen_hier; ++r)
      std::memcpy(&band[r * zeile + ab], &kachel[r * kg.zeile], breite);
  }
}

// Calls fn(y, zeilen) for every row, top to bottom, where zeilen[s] holds sample s of every
// pixel of the row (separate planes) or zeilen[0] all samples (contiguous). Planes are read a
// strip or a row of tiles at a time, each strip once, so no strip is decoded twice.
template <class F>
void Leser::alle_ebenen(F&& fn) {
  if (!getrennt_) {
    zeilen(0, spp_, [&](uint32_t y, const uint8_t* z) {
      const uint8_t* e[1] = {z};
      fn(y, e);
    });
    return;
  }
  const uint64_t zeile = (uint64_t{w_} * bps_ + 7) / 8;
  const uint32_t band = band_hoehe();
  if (zeile * band * spp_ > static_cast<uint64_t>(max_tiff_alloc))
    scheitern("TIFF-Streifen zu gross");
  std::vector<std::vector<uint8_t>> ebenen(spp_, std::vector<uint8_t>(zeile * band));
  std::vector<const uint8_t*> z(spp_);
  if (!TIFFIsTiled(t_)) {
    const uint64_t strip = TIFFStripSize64(t_);
    if (strip == 0 || strip > static_cast<uint64_t>(max_tiff_alloc))
      scheitern("TIFF-Streifen zu gross");
    for (auto& e : ebenen) e.resize(std::max(strip, zeile * band));
    for (uint32_t y0 = 0; y0 < h_; y0 += band) {
      const uint32_t n = std::min(band, h_ - y0);
      for (uint16_t s = 0; s < spp_; ++s) {
        block_lesen(TIFFComputeStrip(t_, y0, s), false, ebenen[s].data(), zeile * n, zeile, 1);
      }
      for (uint32_t r = 0; r < n; ++r) {
        for (uint16_t s = 0; s < spp_; ++s) z[s] = &ebenen[s][r * zeile];
        fn(y0 + r, z.data());
      }
    }
    return;
  }
  // Tiles: each plane's band through zeilen()'s tile code would read every tile row per plane
  // in turn; read them here band by band instead.
  const Kachelung kg = kachelung(bps_);
  std::vector<uint8_t> k(kg.groesse);
  for (uint32_t ty = 0; ty < h_; ty += kg.hoehe) {
    const uint32_t n = std::min(kg.hoehe, h_ - ty);
    for (uint16_t s = 0; s < spp_; ++s)
      kachelzeile_lesen(s, 1, ty, kg, k, ebenen[s].data(), zeile, n);
    for (uint32_t r = 0; r < n; ++r) {
      for (uint16_t s = 0; s < spp_; ++s) z[s] = &ebenen[s][r * zeile];
      fn(ty + r, z.data());
    }
  }
}

// Grey and palettes: indices into an RGB table. Depths a PDF image can hold (1, 2, 4, 8 bits)
// keep their samples; other grey becomes 8-bit levels, other palettes of up to 8 bits 8-bit
// indices.
Index Leser::als_index() {
  const bool palette = photo_ == PHOTOMETRIC_PALETTE;
  const bool weiss = photo_ == PHOTOMETRIC_MINISWHITE;
  const bool eigen = format_ == SAMPLEFORMAT_UINT && alpha_ < 0 &&
                     (bps_ == 1 || bps_ == 2 || bps_ == 4 || bps_ == 8);
  const unsigned bits = eigen ? bps_ : 8;
  const std::size_t eintraege = std::size_t{1} << bits;
  if (palette) {
    palette_lesen(eintraege);
  } else {
    tabelle_.resize(eintraege * 3);
    for (std::size_t i = 0; i < eintraege; ++i) {
      const uint8_t g = eigen ? lut8_[i] : static_cast<uint8_t>(i);
      std::memset(&tabelle_[i * 3], weiss && eigen ? 255 - g : g, 3);
    }
  }
  Index b;
  b.palette = tabelle_;
  b.stufen = !palette && bits == 8 && !weiss;
  const std::size_t zeile = (std::size_t{w_} * bits + 7) / 8;
  b.daten.resize(zeile * h_);
  const std::size_t w = w_;

  if (eigen && (spp_ == 1 || getrennt_)) {
    // The rows are the indices already: plane 0 straight into place.
    zeilen(
        0, 1, [&](uint32_t y, const uint8_t* z) { std::memcpy(&b.daten[y * zeile], z, zeile); },
        b.daten.data());
  } else if (eigen) {
    zeilen(0, spp_, [&](uint32_t y, const uint8_t* z) {
      uint8_t* o = &b.daten[y * zeile];
      std::memset(o, 0, zeile);
      for (std::size_t x = 0; x < w; ++x) {
        const unsigned v = static_cast<unsigned>(roh(z, x * spp_));
        o[x * bits / 8] |= static_cast<uint8_t>(v << (8 - bits - (x * bits) % 8));
      }
    });
  } else if (palette) {
    zeilen(0, getrennt_ ? 1 : spp_, [&](uint32_t y, const uint8_t* z) {
      uint8_t* o = &b.daten[y * zeile];
      const std::size_t schritt = getrennt_ ? 1 : spp_;
      for (std::size_t x = 0; x < w; ++x) o[x] = static_cast<uint8_t>(roh(z, x * schritt));
    });
  } else {
    // Grey of other depths or formats, or with associated alpha: 8-bit levels, min-is-white
    // turned round so that the table stays the plain ramp.
    const std::size_t n = getrennt_ ? w : w * spp_;
    std::vector<double> s(alpha_ >= 0 ? n : 0), a(alpha_ >= 0 && getrennt_ ? w : 0);
    std::vector<uint8_t> g(alpha_ >= 0 ? 0 : n);
    alle_ebenen([&](uint32_t y, const uint8_t* const* z) {
      uint8_t* o = &b.daten[y * zeile];
      const std::size_t schritt = getrennt_ ? 1 : spp_;
      if (alpha_ < 0) {
        acht_bit(z[0], getrennt_ ? w : n, g.data());
        for (std::size_t x = 0; x < w; ++x) o[x] = weiss ? 255 - g[x * schritt] : g[x * schritt];
        return;
      }
      normieren(z[0], getrennt_ ? w : n, s.data());
      const double* alpha = s.data() + alpha_;
      if (getrennt_) {
        normieren(z[alpha_], w, a.data());
        alpha = a.data();
      }
      for (std::size_t x = 0; x < w; ++x) {
        const double al = alpha[x * schritt];
        double v = s[x * schritt];
        if (al > 0) v /= al;
        const uint8_t g8 = auf8(v);
        o[x] = weiss ? 255 - g8 : g8;
      }
    });
  }
  return b;
}

// Bilevel: 1-bit indices (0 and 1 as the file's photometric says), and CCITT G4 data of a single
// strip passed through as it is, after libtiff has decoded it once to prove it whole. G3 data
// keeps its 1-bit rows: pdf.js shows TIFF's G3 strips (EOL before every row, no RTC) blank.
// libtiff's fax decoder does not fail on a damaged row after the first: it warns (a row longer
// or shorter than the width, a bad code word, the data ending before the last row), fills the
// row somehow and goes on. Every PDF reader repairs such data its own way, and a 1-bit page made
// of libtiff's repair would be a guess too, so any complaint during the decode fails the image.
Ablage Leser::als_fax(Quelle& quelle) {
  const bool fax = kompr_ == COMPRESSION_CCITTRLE || kompr_ == COMPRESSION_CCITTRLEW ||
                   kompr_ == COMPRESSION_CCITTFAX3 || kompr_ == COMPRESSION_CCITTFAX4;
  z_.geklagt = false;
  Index b = als_index();
  if (fax && z_.geklagt)
    scheitern(
        "TIFF-Faxdaten beschaedigt oder unvollstaendig (Zeilen falscher Laenge, ungueltige "
        "Codes oder zu wenige Zeilen fuer die Bildhoehe)");
  uint16_t fuellung = FILLORDER_MSB2LSB;
  TIFFGetFieldDefaulted(t_, TIFFTAG_FILLORDER, &fuellung);
  if (kompr_ != COMPRESSION_CCITTFAX4 || TIFFIsTiled(t_) || TIFFNumberOfStrips(t_) != 1 ||
      fuellung != FILLORDER_MSB2LSB)
    return b;
  uint32_t optionen = 0;
  TIFFGetField(t_, TIFFTAG_GROUP4OPTIONS, &optionen);
  // Uncompressed mode (T.6 option bit 1) is something PDF readers don't all decode.
  if (optionen & 2) return b;
  uint64_t* ab = nullptr;
  uint64_t* laenge = nullptr;
  if (!TIFFGetField(t_, TIFFTAG_STRIPOFFSETS, &ab) ||
      !TIFFGetField(t_, TIFFTAG_STRIPBYTECOUNTS, &laenge) || ab == nullptr || laenge == nullptr ||
      laenge[0] == 0 || ab[0] > quelle.groesse() || laenge[0] > quelle.groesse() - ab[0])
    return b;
  return Ccitt{quelle.ausschnitt(ab[0], laenge[0]),
               Fax{-1, photo_ == PHOTOMETRIC_MINISBLACK},
               {0, 0, 0, 255, 255, 255}};
}

// Grey-free kinds of 8 or 16-bit unsigned samples without associated alpha (RGB, CMYK, and
// JPEG-coded YCbCr decoded by libtiff): the common layouts, at table speed.
void Leser::rgb_schnell(std::vector<uint8_t>& rgb) {
  // zeilen() hands over every row, each written here whole, or a strip fails the picture.
  rgb_platz(rgb, w_, h_, puffer_, Fuellung::ganz);
  uint8_t* out = rgb.data();
  const std::size_t w = w_;
  const bool cmyk = photo_ == PHOTOMETRIC_SEPARATED;
  const CmykNachSrgb* wandler = cmyk ? &wandler_.cmyk(icc_, false, uint64_t{w_} * h_) : nullptr;
  std::vector<uint8_t> acht(w * (getrennt_ ? 1 : spp_));
  if (!getrennt_) {
    std::vector<uint8_t> cmyk_zeile(cmyk ? w * 4 : 0);
    zeilen(
        0, spp_,
        [&](uint32_t y, const uint8_t* z) {
          acht_bit(z, acht.size(), acht.data());
          uint8_t* o = out + y * w * 3;
          const uint8_t* p = acht.data();
          if (cmyk) {
            for (std::size_t x = 0; x < w; ++x, p += spp_) std::memcpy(&cmyk_zeile[x * 4], p, 4);
            wandler->zeile(cmyk_zeile.data(), o, w);
            return;
          }
          if (spp_ == 3) {
            std::memcpy(o, p, w * 3);
            return;
          }
          for (std::size_t x = 0; x < w; ++x, o += 3, p += spp_) std::memcpy(o, p, 3);
        },
        !cmyk && spp_ == 3 && bps_ == 8 ? out : nullptr);
    return;
  }

  // Separate planes: R, G, B (or C, M, Y) straight into their channel; K kept aside.
  std::vector<uint8_t> schwarz(cmyk ? w * h_ : 0);
  for (uint16_t c = 0; c < (cmyk ? 4 : 3); ++c) {
    zeilen(c, 1, [&](uint32_t y, const uint8_t* z) {
      acht_bit(z, w, acht.data());
      if (c == 3) {
        std::memcpy(&schwarz[y * w], acht.data(), w);
      } else {
        uint8_t* o = out + y * w * 3 + c;
        for (std::size_t x = 0; x < w; ++x, o += 3) *o = acht[x];
      }
    });
  }
  if (cmyk) {
    std::vector<uint8_t> cmyk_zeile(w * 4);
    for (std::size_t y = 0; y < h_; ++y) {
      uint8_t* o = out + y * w * 3;
      for (std::size_t x = 0; x < w; ++x) {
        std::memcpy(&cmyk_zeile[x * 4], o + x * 3, 3);
        cmyk_zeile[x * 4 + 3] = schwarz[y * w + x];
      }
      wandler->zeile(cmyk_zeile.data(), o, w);
    }
  }
}

// Every other plain layout: RGB and CMYK of any depth and format, associated alpha, 16-bit
// palettes, CIE L*a*b*.
void Leser::rgb_allgemein(std::vector<uint8_t>& rgb) {
  rgb_platz(rgb, w_, h_, puffer_, Fuellung::teilweise);
  const std::size_t w = w_;
  const bool cmyk = photo_ == PHOTOMETRIC_SEPARATED;
  const bool lab = photo_ == PHOTOMETRIC_CIELAB || photo_ == PHOTOMETRIC_ICCLAB;
  const bool palette = photo_ == PHOTOMETRIC_PALETTE;
  const CmykNachSrgb* cmyk_wandler =
      cmyk ? &wandler_.cmyk(icc_, false, uint64_t{w_} * h_) : nullptr;
  std::unique_ptr<LabNachSrgb> lab_wandler;
  if (lab) lab_wandler = std::make_unique<LabNachSrgb>();
  if (palette) palette_lesen(std::size_t{1} << bps_);
  const bool grau = photo_ == PHOTOMETRIC_MINISBLACK || photo_ == PHOTOMETRIC_MINISWHITE;

  // One pixel's samples as 0..1 (or raw index for palettes), gathered from one or all planes.
  const std::size_t schritt = getrennt_ ? 1 : spp_;
  std::vector<std::vector<double>> norm(getrennt_ ? spp_ : 1,
                                        std::vector<double>(getrennt_ ? w : w * spp_));
  std::vector<uint8_t> zwischen(w * 4);  // CMYK bytes for Little CMS
  std::vector<double> lab_zeile(lab ? w * 3 : 0);
  const double max = bps_ == 64 ? 18446744073709551615.0 : std::ldexp(1.0, bps_) - 1;

  alle_ebenen([&](uint32_t y, const uint8_t* const* z) {
    uint8_t* o = rgb.data() + y * w * 3;
    if (palette) {
      for (std::size_t x = 0; x < w; ++x)
        std::memcpy(o + x * 3, &tabelle_[roh(z[0], x * schritt) * 3], 3);
      return;
    }
    const std::size_t ebenen = getrennt_ ? spp_ : 1;
    for (std::size_t e = 0; e < ebenen; ++e)
      if (getrennt_ ? (e < farben_ || static_cast<int>(e) == alpha_) : true)
        normieren(z[e], getrennt_ ? w : w * spp_, norm[e].data());
    auto wert = [&](std::size_t x, std::size_t s) {
      return getrennt_ ? norm[s][x] : norm[0][x * spp_ + s];
    };
    auto roh_wert = [&](const uint8_t* const* zz, std::size_t x, std::size_t s) {
      return getrennt_ ? roh(zz[s], x) : roh(zz[0], x * spp_ + s);
    };
    if (lab) {
      for (std::size_t x = 0; x < w; ++x) {
        double* l = &lab_zeile[x * 3];
        if (format_ == SAMPLEFORMAT_IEEEFP) {
          // Float L*a*b* holds the numbers themselves.
          for (int c = 0; c < 3; ++c) l[c] = wert(x, c) * (oben_ - unten_) + unten_;
        } else if (photo_ == PHOTOMETRIC_CIELAB) {
          // TIFF 6.0, section 23: L* unsigned over 0..100, a* and b* signed integers (8 bits:
          // one unit each; 16 bits: 1/256 unit each).
          const int64_t halb_ = int64_t{1} << (bps_ - 1);
          const double einheit = bps_ == 16 ? 256.0 : 1.0;
          l[0] = static_cast<double>(roh_wert(z, x, 0)) / max * 100;
          for (int c = 1; c < 3; ++c) {
            const auto v = static_cast<int64_t>(roh_wert(z, x, c));
            l[c] = static_cast<double>(v >= halb_ ? v - 2 * halb_ : v) / einheit;
          }
        } else {
          // ICC L*a*b* (TIFF photometric 9): a* and b* unsigned with 128 as zero.
          l[0] = wert(x, 0) * 100;
          for (int c = 1; c < 3; ++c) l[c] = wert(x, c) * 255 - 128;
        }
      }
      lab_wandler->zeile(lab_zeile.data(), o, w);
      return;
    }
    for (std::size_t x = 0; x < w; ++x) {
      const double a = alpha_ >= 0 ? wert(x, alpha_) : 1;
      uint8_t px[4];
      for (uint32_t c = 0; c < farben_; ++c) {
        double v = wert(x, c);
        if (alpha_ >= 0 && a > 0) v /= a;
        px[c] = auf8(v);
      }
      if (cmyk) {
        std::memcpy(&zwischen[x * 4], px, 4);
      } else if (grau) {
        const uint8_t g = photo_ == PHOTOMETRIC_MINISWHITE ? 255 - px[0] : px[0];
        std::memset(o + x * 3, g, 3);
      } else {
        std::memcpy(o + x * 3, px, 3);
      }
    }
    if (cmyk) cmyk_wandler->zeile(zwischen.data(), o, w);
  });
}

// libtiff's RGBA reader for what the plain path doesn't know. Its colours come premultiplied
// by alpha where the file has any (it multiplies unassociated alpha in); they are divided out
// again, so alpha is left out here as everywhere.
void Leser::ueber_rgba(std::vector<uint8_t>& rgb) {
  char meldung[1024] = {0};
  if (!TIFFRGBAImageOK(t_, meldung))
    scheitern("TIFF-Farbart wird nicht unterstuetzt (Photometric " + std::to_string(photo_) + ", " +
              std::to_string(spp_) + " Werte zu je " + std::to_string(bps_) + " Bit)");
  TIFFRGBAImage img;
  if (!TIFFRGBAImageBegin(&img, t_, 0, meldung))
    scheitern("TIFF-Farbart wird nicht unterstuetzt (Photometric " + std::to_string(photo_) + ")");
  // Asking for the file's own orientation keeps libtiff from flipping the raster: the page
  // matrix turns it, as for every other source.
  img.req_orientation = img.orientation;
  const bool mit_alpha = img.alpha != 0;

  uint32_t band = band_hoehe();
  const uint64_t max_zeilen = std::max<uint64_t>(1, max_tiff_alloc / (uint64_t{w_} * 4));
  if (band > max_zeilen) band = static_cast<uint32_t>(max_zeilen);
  if (band < 64 && h_ >= 64) band = (64 + band - 1) / band * band;

  rgb_platz(rgb, w_, h_, puffer_, Fuellung::teilweise);
  std::vector<uint32_t> raster(std::size_t{w_} * band);
  const std::size_t w = w_;
  for (uint32_t y0 = 0; y0 < h_; y0 += band) {
    const uint32_t n = std::min(band, h_ - y0);
    img.row_offset = static_cast<int>(y0);
    img.col_offset = 0;
    if (!TIFFRGBAImageGet(&img, raster.data(), w_, n)) {
      TIFFRGBAImageEnd(&img);
      beschaedigt();
    }
    uint8_t* o = rgb.data() + std::size_t{y0} * w * 3;
    for (std::size_t i = 0; i < w * n; ++i, o += 3) {
      const uint32_t p = raster[i];
      const unsigned a = TIFFGetA(p);
      for (int c = 0; c < 3; ++c) {
        unsigned v = c == 0 ? TIFFGetR(p) : c == 1 ? TIFFGetG(p) : TIFFGetB(p);
        if (mit_alpha && a > 0 && a < 255) v = std::min(255u, (v * 255 + a / 2) / a);
        o[c] = static_cast<uint8_t>(v);
      }
    }
  }
  TIFFRGBAImageEnd(&img);
}

// Opens the file through `z`; nullptr when libtiff can't read its first directory.
TIFF* oeffnen(Zugang& z) {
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

// Whether the current directory is a page: not a reduced-resolution copy (a preview, a
// thumbnail) or a transparency mask by its NewSubfileType (bits 0 and 2), nor a
// reduced-resolution image by the old SubfileType.
bool ist_seite(TIFF* t) {
  uint32_t neu = 0;
  if (TIFFGetField(t, TIFFTAG_SUBFILETYPE, &neu) && (neu & (FILETYPE_REDUCEDIMAGE | FILETYPE_MASK)))
    return false;
  uint16_t alt = 0;
  return !(TIFFGetField(t, TIFFTAG_OSUBFILETYPE, &alt) && alt == OFILETYPE_REDUCEDIMAGE);
}

// How many directories of the file's main chain are pages (SubIFDs hold previews and are not
// followed). A directory that can't be read ends the chain there, as in libtiff's tools. More
// than max_seiten_je_datei pages fail, before any is decoded.
uint32_t seiten_zaehlen(Quelle& quelle, TIFF* erste) {
  uint32_t seiten = ist_seite(erste) ? 1 : 0;
  if (TIFFLastDirectory(erste)) return seiten;
  // The rest on a handle of its own, so that the first one stays where it is.
  Zugang z{quelle, 0, false, {}};
  Tiff t;
  t.t = oeffnen(z);
  // Previews and masks are at most a few a page; a chain far longer is no document.
  const uint64_t max_verzeichnisse = 4 * uint64_t{max_seiten_je_datei};
  uint64_t verzeichnisse = 1;
  while (t.t != nullptr && TIFFReadDirectory(t.t)) {
    if (++verzeichnisse > max_verzeichnisse)
      fehler(quelle.name(), "TIFF mit mehr als " + std::to_string(max_verzeichnisse) +
                                " Verzeichnissen wird nicht unterstuetzt");
    if (!ist_seite(t.t)) continue;
    if (seiten == max_seiten_je_datei)
      fehler(quelle.name(), "TIFF mit mehr als " + std::to_string(max_seiten_je_datei) +
                                " Seiten wird nicht unterstuetzt");
    ++seiten;
  }
  return seiten;
}

}  // namespace

// A TIFF's pages, read on one handle from directory to directory: libtiff finds a directory by
// its number or offset only by walking the chain from the start, so that opening the file again
// for each page would cost time in the square of the pages.
class TiffSeiten : public Seitenfolge {
 public:
  explicit TiffSeiten(const Quelle& q) : quelle(q.teilen()), z{*quelle, 0, false, {}} {}

  std::size_t rest() const override { return rest_; }

  Bild naechste(Farbwandler& farben, Seitenpuffer& puffer) override {
    Leser l(quelle->name(), z, t.t, farben, puffer);
    if (rest_ == 0) l.scheitern("TIFF-Seite nicht lesbar");
    do {
      if (!TIFFReadDirectory(t.t)) l.scheitern("TIFF-Seite nicht lesbar");
    } while (!ist_seite(t.t));
    --rest_;
    return l.lesen(*quelle);
  }

  std::unique_ptr<Quelle> quelle;
  Zugang z;
  Tiff t;
  uint32_t rest_ = 0;  // pages after the current directory
};

Bild tiff_laden(Quelle& quelle, Farbwandler& farben, Seitenpuffer& puffer) {
  auto f = std::make_shared<TiffSeiten>(quelle);
  f->t.t = oeffnen(f->z);
  Leser l(quelle.name(), f->z, f->t.t, farben, puffer);
  if (f->t.t == nullptr) l.scheitern("keine lesbare TIFF-Datei");
  const uint32_t seiten = seiten_zaehlen(quelle, f->t.t);
  // The first page is the first directory that is one; a file of previews alone is its first.
  while (seiten > 0 && !ist_seite(f->t.t))
    if (!TIFFReadDirectory(f->t.t)) l.scheitern("TIFF-Seite nicht lesbar");
  Bild b = l.lesen(*f->quelle);
  if (seiten > 1) {
    f->rest_ = seiten - 1;
    b.weitere_seiten = std::move(f);
  }
  return b;
}

}  // namespace paginor
