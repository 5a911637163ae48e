// TIFF: libtiff reads from memory; the first directory becomes the page, decoded to 8-bit RGB.
//
// The common cases (grey, palette, RGB, CMYK at 1..16 bits, strips or tiles, contiguous or
// separate planes) are read as plain samples and converted here, so every pixel stays exact.
// What the plain path can't do (YCbCr outside JPEG, OJPEG, CIE Lab, LogLuv, ...) goes through
// libtiff's TIFFRGBAImage.
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>

#include "datei.h"
#include "farbe.h"
#include "formats/formats.h"
#include "quelle.h"
#include "grenzen.h"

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
// samples (one strip, one tile row) we allocate ourselves.
constexpr tmsize_t max_tiff_alloc = tmsize_t{1} << 30;

struct Speicher {
  const uint8_t* daten;
  uint64_t groesse;
  uint64_t pos = 0;
  std::string fehlertext;  // libtiff's first error for this handle
};

tmsize_t lesen(thandle_t h, void* buf, tmsize_t n) {
  auto* s = static_cast<Speicher*>(h);
  if (n <= 0 || s->pos >= s->groesse) return 0;
  const uint64_t k = std::min<uint64_t>(static_cast<uint64_t>(n), s->groesse - s->pos);
  std::memcpy(buf, s->daten + s->pos, k);
  s->pos += k;
  return static_cast<tmsize_t>(k);
}
tmsize_t schreiben(thandle_t, void*, tmsize_t) { return 0; }
toff_t suchen(thandle_t h, toff_t off, int woher) {
  auto* s = static_cast<Speicher*>(h);
  uint64_t basis = 0;
  if (woher == SEEK_CUR)
    basis = s->pos;
  else if (woher == SEEK_END)
    basis = s->groesse;
  else if (woher != SEEK_SET)
    return static_cast<toff_t>(-1);
  // libtiff passes negative offsets as large unsigned numbers.
  const uint64_t neu = basis + off;
  s->pos = neu;
  return neu;
}
int schliessen(thandle_t) { return 0; }
toff_t groesse(thandle_t h) { return static_cast<Speicher*>(h)->groesse; }
int abbilden(thandle_t h, void** basis, toff_t* n) {
  auto* s = static_cast<Speicher*>(h);
  *basis = const_cast<uint8_t*>(s->daten);
  *n = s->groesse;
  return 1;
}
void freigeben(thandle_t, void*, toff_t) {}

int bei_fehler(TIFF*, void* nutzer, const char* modul, const char* fmt, va_list ap) {
  auto* s = static_cast<Speicher*>(nutzer);
  if (s->fehlertext.empty()) {
    char text[512];
    std::vsnprintf(text, sizeof text, fmt, ap);
    s->fehlertext = (modul != nullptr && *modul) ? std::string(modul) + ": " + text : text;
  }
  return 1;  // handled: nothing reaches the process-wide handler
}
int bei_warnung(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct Tiff {
  TIFF* t = nullptr;
  ~Tiff() {
    if (t != nullptr) TIFFClose(t);
  }
};

class Leser {
 public:
  Leser(const std::string& datei, Speicher& s, TIFF* t) : datei_(datei), s_(s), t_(t) {}

  [[noreturn]] void scheitern(const std::string& was) const {
    fehler(datei_, s_.fehlertext.empty() ? was : was + " (" + s_.fehlertext + ")");
  }

  Bild lesen();

 private:
  bool plain_moeglich();
  void plain(Bild& b);
  void ueber_rgba(Bild& b);
  template <class F>
  void zeilen(uint16_t ebene, uint32_t spp_ebene, F&& fn);
  void entpacken(const uint8_t* z, std::size_t n, uint16_t* out) const;

  const std::string& datei_;
  Speicher& s_;
  TIFF* t_;
  uint32_t w_ = 0, h_ = 0;
  uint16_t bps_ = 1, spp_ = 1, photo_ = 0, planar_ = PLANARCONFIG_CONTIG, kompr_ = 1;
  std::vector<uint8_t> lut_[3];   // sample value -> 8-bit R, G, B (single-sample kinds)
  std::vector<uint8_t> auf8_;     // sample value -> 8 bit
  std::span<const uint8_t> icc_;  // the file's ICC profile, whatever its colour space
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

Bild Leser::lesen() {
  if (!TIFFGetField(t_, TIFFTAG_IMAGEWIDTH, &w_) || !TIFFGetField(t_, TIFFTAG_IMAGELENGTH, &h_))
    scheitern("TIFF ohne Bildgroesse");
  pruefe_groesse(datei_, w_, h_);
  TIFFGetFieldDefaulted(t_, TIFFTAG_BITSPERSAMPLE, &bps_);
  TIFFGetFieldDefaulted(t_, TIFFTAG_SAMPLESPERPIXEL, &spp_);
  TIFFGetFieldDefaulted(t_, TIFFTAG_PLANARCONFIG, &planar_);
  TIFFGetFieldDefaulted(t_, TIFFTAG_COMPRESSION, &kompr_);
  if (!TIFFGetField(t_, TIFFTAG_PHOTOMETRIC, &photo_)) {
    // Files without the tag exist; read them the way libtiff's own tools guess.
    photo_ = spp_ >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
  }
  const bool rgb_quelle = photo_ == PHOTOMETRIC_RGB || photo_ == PHOTOMETRIC_YCBCR;

  Bild b;
  b.breite = w_;
  b.hoehe = h_;
  b.ablage = Ablage::rgb;
  b.verlustbehaftet = kompr_ == COMPRESSION_JPEG || kompr_ == COMPRESSION_OJPEG;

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
    if (rgb_quelle && ist_rgb_icc(icc_.data(), icc_.size())) b.icc.assign(icc_.begin(), icc_.end());
  }

  // A few bytes claiming a large picture are turned down before its memory is taken.
  const uint64_t pixel = uint64_t{w_} * h_;
  if (s_.groesse < mindestgroesse(kompr_, pixel * spp_ * bps_ / 8, h_, pixel))
    fehler(datei_, "TIFF-Bilddaten beschaedigt oder unvollstaendig (zu wenig Daten fuer " +
                       std::to_string(w_) + " x " + std::to_string(h_) + " Pixel)");

  b.daten.resize(std::size_t{w_} * h_ * 3);
  if (plain_moeglich())
    plain(b);
  else
    ueber_rgba(b);
  return b;
}

bool Leser::plain_moeglich() {
  uint16_t format = SAMPLEFORMAT_UINT;
  TIFFGetFieldDefaulted(t_, TIFFTAG_SAMPLEFORMAT, &format);
  if (format != SAMPLEFORMAT_UINT) return false;
  if (bps_ != 1 && bps_ != 2 && bps_ != 4 && bps_ != 8 && bps_ != 16) return false;
  if (TIFFIsTiled(t_) && bps_ < 8) return false;
  if (kompr_ == COMPRESSION_OJPEG) return false;
  if (photo_ == PHOTOMETRIC_YCBCR && kompr_ == COMPRESSION_JPEG && planar_ == PLANARCONFIG_CONTIG &&
      spp_ == 3) {
    // The JPEG codec converts to RGB itself, subsampling included.
    if (!TIFFSetField(t_, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB)) return false;
    photo_ = PHOTOMETRIC_RGB;
    return true;
  }
  switch (photo_) {
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_MINISWHITE: return spp_ >= 1;
    case PHOTOMETRIC_PALETTE: return spp_ >= 1 && bps_ <= 8;
    case PHOTOMETRIC_RGB: return spp_ >= 3;
    case PHOTOMETRIC_SEPARATED: {
      uint16_t inkset = INKSET_CMYK;
      TIFFGetFieldDefaulted(t_, TIFFTAG_INKSET, &inkset);
      if (inkset != INKSET_CMYK || spp_ < 4)
        scheitern("TIFF mit Druckfarben ausser CMYK wird nicht unterstuetzt");
      return true;
    }
    default: return false;
  }
}

void Leser::entpacken(const uint8_t* z, std::size_t n, uint16_t* out) const {
  switch (bps_) {
    case 8:
      for (std::size_t i = 0; i < n; ++i) out[i] = z[i];
      return;
    case 16:
      // libtiff has already brought 16-bit samples into the machine's byte order.
      std::memcpy(out, z, n * 2);
      return;
    default: {
      const unsigned maske = (1u << bps_) - 1;
      for (std::size_t i = 0; i < n; ++i) {
        const std::size_t bit = i * bps_;
        out[i] = static_cast<uint16_t>((z[bit >> 3] >> (8 - bps_ - (bit & 7))) & maske);
      }
    }
  }
}

// Calls fn(y, zeile) for every row of plane `ebene`, top to bottom. `zeile` holds that plane's
// packed samples across the whole width, `spp_ebene` per pixel, starting on a byte.
template <class F>
void Leser::zeilen(uint16_t ebene, uint32_t spp_ebene, F&& fn) {
  if (!TIFFIsTiled(t_)) {
    const uint64_t n = TIFFScanlineSize64(t_);
    const uint64_t noetig = (uint64_t{w_} * spp_ebene * bps_ + 7) / 8;
    if (n == 0 || n > static_cast<uint64_t>(max_tiff_alloc))
      scheitern("TIFF-Zeilengroesse ungueltig");
    std::vector<uint8_t> z(std::max(n, noetig));
    for (uint32_t y = 0; y < h_; ++y) {
      if (TIFFReadScanline(t_, z.data(), y, ebene) < 0)
        scheitern("TIFF-Bilddaten beschaedigt oder unvollstaendig");
      fn(y, z.data());
    }
    return;
  }
  uint32_t tw = 0, th = 0;
  TIFFGetField(t_, TIFFTAG_TILEWIDTH, &tw);
  TIFFGetField(t_, TIFFTAG_TILELENGTH, &th);
  if (tw == 0 || th == 0) scheitern("TIFF-Kachelgroesse ungueltig");
  const uint64_t pixel_bytes = uint64_t{spp_ebene} * bps_ / 8;
  const uint64_t kachel_zeile = uint64_t{tw} * pixel_bytes;
  const uint64_t kachel = std::max<uint64_t>(kachel_zeile * th, TIFFTileSize64(t_));
  const uint64_t zeile = uint64_t{w_} * pixel_bytes;
  const uint32_t band_h = std::min(th, h_);
  if (kachel > static_cast<uint64_t>(max_tiff_alloc) ||
      zeile * band_h > static_cast<uint64_t>(max_tiff_alloc))
    scheitern("TIFF-Kacheln zu gross");
  std::vector<uint8_t> k(kachel), band(zeile * band_h);
  for (uint32_t ty = 0; ty < h_; ty += th) {
    const uint32_t zeilen_hier = std::min(th, h_ - ty);
    for (uint32_t tx = 0; tx < w_; tx += tw) {
      if (TIFFReadTile(t_, k.data(), tx, ty, 0, ebene) < 0)
        scheitern("TIFF-Bilddaten beschaedigt oder unvollstaendig");
      const uint64_t breite = std::min(tw, w_ - tx) * pixel_bytes;
      for (uint32_t r = 0; r < zeilen_hier; ++r)
        std::memcpy(&band[r * zeile + tx * pixel_bytes], &k[r * kachel_zeile], breite);
    }
    for (uint32_t r = 0; r < zeilen_hier; ++r) fn(ty + r, &band[r * zeile]);
  }
}

void Leser::plain(Bild& b) {
  const std::size_t werte = std::size_t{1} << bps_;
  const uint32_t max = static_cast<uint32_t>(werte - 1);
  auf8_.resize(werte);
  for (std::size_t v = 0; v < werte; ++v)
    auf8_[v] = bps_ == 16 ? auf_8bit(static_cast<uint16_t>(v))
                          : static_cast<uint8_t>((v * 255 + max / 2) / max);
  uint8_t* out = b.daten.data();
  const bool getrennt = planar_ == PLANARCONFIG_SEPARATE && spp_ > 1;
  const std::size_t w = w_;

  if (photo_ == PHOTOMETRIC_MINISBLACK || photo_ == PHOTOMETRIC_MINISWHITE ||
      photo_ == PHOTOMETRIC_PALETTE) {
    for (auto& l : lut_) l.resize(werte);
    if (photo_ == PHOTOMETRIC_PALETTE) {
      uint16_t *r = nullptr, *g = nullptr, *bl = nullptr;
      if (!TIFFGetField(t_, TIFFTAG_COLORMAP, &r, &g, &bl) || !r || !g || !bl)
        scheitern("TIFF-Palette fehlt");
      // Some old writers store 8-bit values in the 16-bit ColorMap; libtiff's readers take
      // such a map as it is rather than showing a black picture, and so do we.
      bool acht_bit = true;
      for (std::size_t i = 0; i < werte; ++i)
        if (r[i] > 255 || g[i] > 255 || bl[i] > 255) acht_bit = false;
      const uint16_t* karte[3] = {r, g, bl};
      for (int c = 0; c < 3; ++c)
        for (std::size_t i = 0; i < werte; ++i)
          lut_[c][i] = acht_bit ? static_cast<uint8_t>(karte[c][i]) : auf_8bit(karte[c][i]);
    } else {
      for (std::size_t i = 0; i < werte; ++i) {
        const uint8_t g = photo_ == PHOTOMETRIC_MINISWHITE ? 255 - auf8_[i] : auf8_[i];
        lut_[0][i] = lut_[1][i] = lut_[2][i] = g;
      }
    }
    const uint32_t spp_zeile = getrennt ? 1 : spp_;
    std::vector<uint16_t> s(w * spp_zeile);
    zeilen(0, spp_zeile, [&](uint32_t y, const uint8_t* z) {
      entpacken(z, s.size(), s.data());
      uint8_t* o = out + y * w * 3;
      for (std::size_t x = 0; x < w; ++x, o += 3) {
        const uint16_t v = s[x * spp_zeile];
        o[0] = lut_[0][v];
        o[1] = lut_[1][v];
        o[2] = lut_[2][v];
      }
    });
    return;
  }

  const bool cmyk = photo_ == PHOTOMETRIC_SEPARATED;
  std::unique_ptr<CmykNachSrgb> wandler;
  std::vector<uint8_t> cmyk_zeile;
  if (cmyk) {
    wandler = std::make_unique<CmykNachSrgb>(icc_, false);
    cmyk_zeile.resize(w * 4);
  }
  if (!getrennt) {
    std::vector<uint16_t> s(w * spp_);
    zeilen(0, spp_, [&](uint32_t y, const uint8_t* z) {
      entpacken(z, s.size(), s.data());
      uint8_t* o = out + y * w * 3;
      const uint16_t* p = s.data();
      if (cmyk) {
        for (std::size_t x = 0; x < w; ++x, p += spp_)
          for (int c = 0; c < 4; ++c) cmyk_zeile[x * 4 + c] = auf8_[p[c]];
        wandler->zeile(cmyk_zeile.data(), o, w);
        return;
      }
      for (std::size_t x = 0; x < w; ++x, o += 3, p += spp_) {
        {
          o[0] = auf8_[p[0]];
          o[1] = auf8_[p[1]];
          o[2] = auf8_[p[2]];
        }
      }
    });
    return;
  }

  // Separate planes: R, G, B (or C, M, Y) straight into their channel; K kept aside.
  std::vector<uint16_t> s(w);
  std::vector<uint8_t> schwarz(cmyk ? w * h_ : 0);
  for (uint16_t c = 0; c < (cmyk ? 4 : 3); ++c) {
    zeilen(c, 1, [&](uint32_t y, const uint8_t* z) {
      entpacken(z, w, s.data());
      if (c == 3) {
        uint8_t* k = &schwarz[y * w];
        for (std::size_t x = 0; x < w; ++x) k[x] = auf8_[s[x]];
      } else {
        uint8_t* o = out + y * w * 3 + c;
        for (std::size_t x = 0; x < w; ++x, o += 3) *o = auf8_[s[x]];
      }
    });
  }
  if (cmyk)
    for (std::size_t y = 0; y < h_; ++y) {
      uint8_t* o = out + y * w * 3;
      for (std::size_t x = 0; x < w; ++x) {
        std::memcpy(&cmyk_zeile[x * 4], o + x * 3, 3);
        cmyk_zeile[x * 4 + 3] = schwarz[y * w + x];
      }
      wandler->zeile(cmyk_zeile.data(), o, w);
    }
}

// libtiff's RGBA reader for what the plain path doesn't know. It premultiplies unassociated
// alpha into the colours; for these rare kinds (YCbCr outside JPEG, OJPEG, Lab, LogLuv) we
// accept that.
void Leser::ueber_rgba(Bild& b) {
  char meldung[1024] = {0};
  if (!TIFFRGBAImageOK(t_, meldung))
    fehler(datei_, std::string("TIFF-Farbart wird nicht unterstuetzt (") + meldung + ")");
  TIFFRGBAImage img;
  if (!TIFFRGBAImageBegin(&img, t_, 0, meldung))
    fehler(datei_, std::string("TIFF-Farbart wird nicht unterstuetzt (") + meldung + ")");
  // Asking for the file's own orientation keeps libtiff from flipping the raster: the page
  // matrix turns it, as for every other source.
  img.req_orientation = img.orientation;

  uint32_t band = 0;
  if (TIFFIsTiled(t_))
    TIFFGetField(t_, TIFFTAG_TILELENGTH, &band);
  else
    TIFFGetFieldDefaulted(t_, TIFFTAG_ROWSPERSTRIP, &band);
  band = std::clamp<uint32_t>(band, 1, h_);
  const uint64_t max_zeilen = std::max<uint64_t>(1, max_tiff_alloc / (uint64_t{w_} * 4));
  if (band > max_zeilen) band = static_cast<uint32_t>(max_zeilen);
  if (band < 64 && h_ >= 64) band = (64 + band - 1) / band * band;

  std::vector<uint32_t> raster(std::size_t{w_} * band);
  const std::size_t w = w_;
  for (uint32_t y0 = 0; y0 < h_; y0 += band) {
    const uint32_t n = std::min(band, h_ - y0);
    img.row_offset = static_cast<int>(y0);
    img.col_offset = 0;
    if (!TIFFRGBAImageGet(&img, raster.data(), w_, n)) {
      TIFFRGBAImageEnd(&img);
      scheitern("TIFF-Bilddaten beschaedigt oder unvollstaendig");
    }
    uint8_t* o = b.daten.data() + std::size_t{y0} * w * 3;
    for (std::size_t i = 0; i < w * n; ++i, o += 3) {
      o[0] = static_cast<uint8_t>(TIFFGetR(raster[i]));
      o[1] = static_cast<uint8_t>(TIFFGetG(raster[i]));
      o[2] = static_cast<uint8_t>(TIFFGetB(raster[i]));
    }
  }
  TIFFRGBAImageEnd(&img);
}

}  // namespace

Bild tiff_laden(Quelle& quelle) {
  const std::string& datei = quelle.name();
  std::vector<uint8_t> bytes = quelle.alles();
  Speicher s{bytes.data(), bytes.size(), 0, {}};
  TIFFOpenOptions* opt = TIFFOpenOptionsAlloc();
  if (opt == nullptr) fehler(datei, "zu wenig Speicher");
  TIFFOpenOptionsSetMaxSingleMemAlloc(opt, max_tiff_alloc);
  TIFFOpenOptionsSetErrorHandlerExtR(opt, bei_fehler, &s);
  TIFFOpenOptionsSetWarningHandlerExtR(opt, bei_warnung, nullptr);
  Tiff t;
  t.t = TIFFClientOpenExt(datei.c_str(), "r", &s, lesen, schreiben, suchen, schliessen, groesse,
                          abbilden, freigeben, opt);
  TIFFOpenOptionsFree(opt);
  Leser l(datei, s, t.t);
  if (t.t == nullptr) l.scheitern("keine lesbare TIFF-Datei");
  return l.lesen();
}

}  // namespace paginor
