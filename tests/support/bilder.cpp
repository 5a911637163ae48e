/*
 * Builds image files as byte vectors for the tests and decodes some back to pixels. A Raster of
 * interleaved 8-bit RGB is the common currency: muster makes one, the JPEG, PNG and WebP builders
 * take it, and the decoders return it. The EXIF and ICC builders produce blocks that a caller
 * places in the option struct of an image builder, which embeds them. JPEG and PNG encoding errors
 * are thrown, while the TIFF and WebP code reports failures through gtest expectations. TIFF data
 * takes a detour through a file in a temporary folder.
 */
#include "bilder.h"
#include "libjpeg_roh.h"

#include <gtest/gtest.h>
#include <lcms2.h>
#include <spng.h>
#include <tiffio.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <csetjmp>
#include <cstdio>
#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace test {

// Each pixel is its quadrant's base colour, less 16, plus a ramp that grows to the right and
// downwards, so flips and rotations show. In an 8 by 8 image, pixel (0,0) is 204, 24, 24, and
// pixel (7,7) has a ramp of 14 + 14 = 28, giving 235 - 16 + 28 = 247 in all three channels.
Raster muster(int breite, int hoehe) {
  Raster r;
  r.breite = breite;
  r.hoehe = hoehe;
  r.rgb.resize(std::size_t(breite) * hoehe * 3);
  // Quadrant base colours: red top left, green top right, blue bottom left, white bottom right.
  static const int basis[4][3] = {{220, 40, 40}, {40, 200, 60}, {40, 60, 220}, {235, 235, 235}};
  for (int y = 0; y < hoehe; ++y)
    for (int x = 0; x < breite; ++x) {
      // Bit 1 selects the lower half, bit 0 the right one. With an odd size the middle row or
      // column counts as lower or right: at width 3, columns 1 and 2 are right.
      const int qd = (y >= hoehe / 2 ? 2 : 0) + (x >= breite / 2 ? 1 : 0);
      const int g = (x * 16) / std::max(1, breite) + (y * 16) / std::max(1, hoehe);  // 0..31
      uint8_t* p = &r.rgb[(std::size_t(y) * breite + x) * 3];
      for (int c = 0; c < 3; ++c)
        p[c] = static_cast<uint8_t>(std::clamp(basis[qd][c] - 16 + g, 0, 255));
    }
  return r;
}

namespace {

void u16(std::vector<uint8_t>& v, uint16_t x, bool le) {
  if (le) {
    v.push_back(x & 0xFF);
    v.push_back(x >> 8);
  } else {
    v.push_back(x >> 8);
    v.push_back(x & 0xFF);
  }
}
// The order of the two halves must follow the byte order too: 8 becomes 08 00 00 00 with le and 00
// 00 00 08 without.
void u32(std::vector<uint8_t>& v, uint32_t x, bool le) {
  if (le) {
    u16(v, x & 0xFFFF, le);
    u16(v, x >> 16, le);
  } else {
    u16(v, x >> 16, le);
    u16(v, x & 0xFFFF, le);
  }
}

}  // namespace

// Builds a bare TIFF structure whose offsets count from its own first byte. An orientation of 0
// leaves out that entry, a dpi of 0 or less leaves out the three resolution entries; with neither,
// the IFD has no entries.
std::vector<uint8_t> exif_bauen(int orientierung, bool le, double dpi) {
  std::vector<uint8_t> v;
  if (le) {
    v.push_back('I');
    v.push_back('I');
  } else {
    v.push_back('M');
    v.push_back('M');
  }
  u16(v, 42, le);
  u32(v, 8, le);  // IFD0 right after the header
  const int n = (orientierung ? 1 : 0) + (dpi > 0 ? 3 : 0);
  u16(v, static_cast<uint16_t>(n), le);
  // Header 8, entry count 2, 12 per entry, next-IFD offset 4. With orientation and dpi, n is 4, so
  // the rationals start at 62 and 70 and the block ends at 78. A new entry must be counted in n or
  // these offsets go wrong.
  const uint32_t daten = 8 + 2 + n * 12 + 4;  // rationals after the IFD
  auto eintrag = [&](uint16_t tag, uint16_t typ, uint32_t anzahl, uint32_t wert, bool kurz) {
    u16(v, tag, le);
    u16(v, typ, le);
    u32(v, anzahl, le);
    // A 16-bit value sits in the first two bytes of the four-byte field in either byte order.
    // Written as a 32-bit number, it would land in the last two when big-endian.
    if (kurz) {
      u16(v, static_cast<uint16_t>(wert), le);
      u16(v, 0, le);
    } else
      u32(v, wert, le);
  };
  // Entries in ascending tag order, as TIFF 6.0 asks.
  if (orientierung) eintrag(0x0112, 3, 1, static_cast<uint32_t>(orientierung), true);
  // A rational takes 8 bytes and doesn't fit in the entry, so the entry holds its offset; X and Y
  // each have their own. Unit 2 means inches.
  if (dpi > 0) {
    eintrag(0x011A, 5, 1, daten, false);
    eintrag(0x011B, 5, 1, daten + 8, false);
    eintrag(0x0128, 3, 1, 2, true);
  }
  u32(v, 0, le);  // no IFD1
  if (dpi > 0) {
    for (int i = 0; i < 2; ++i) {
      // Numerator over 100 keeps two decimals: 72.5 dpi is stored as 7250/100.
      u32(v, static_cast<uint32_t>(std::lround(dpi * 100)), le);
      u32(v, 100, le);
    }
  }
  return v;
}

std::vector<uint8_t> exif_app1(const std::vector<uint8_t>& block) {
  std::vector<uint8_t> v(block.size() + 6);
  // Six bytes are right for this literal: the four letters, the written zero and the terminator
  // the compiler adds. JPEG's APP1 segment needs this prefix; a PNG's exif chunk takes the block
  // without it.
  std::memcpy(v.data(), "Exif\0", 6);
  std::copy(block.begin(), block.end(), v.begin() + 6);
  return v;
}

namespace {

// The compression for jpeg_bauen. libjpeg reports errors by longjmp: this frame holds no C++
// object that the jump could skip or clobber. `zeile` has room for one row of RGB; the output
// goes to *puffer (malloc'd by libjpeg, also on failure). Returns false on a libjpeg error.
bool jpeg_komprimieren(const Raster& r, const JpegArt& art, uint8_t* zeile, unsigned char** puffer,
                       unsigned long* groesse) {
  jpeg_compress_struct c;
  JpegFehler f;
  c.err = jpeg_std_error(&f.pub);
  f.pub.error_exit = jpeg_sprung;
  // An error in a later libjpeg call arrives here a second time, with a nonzero value. The partly
  // built compressor is released, and the caller still has to free *puffer.
  if (setjmp(f.sprung)) {
    jpeg_destroy_compress(&c);
    return false;
  }
  jpeg_create_compress(&c);
  jpeg_mem_dest(&c, puffer, groesse);
  c.image_width = static_cast<JDIMENSION>(r.breite);
  c.image_height = static_cast<JDIMENSION>(r.hoehe);
  c.input_components = art.grau ? 1 : 3;
  c.in_color_space = art.grau ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, art.qualitaet, TRUE);
  // The libjpeg defaults store colour at half resolution by giving luma a factor of 2 by 2.
  // Lowering luma to 1 by 1 puts all three components at full resolution.
  if (!art.subsampling && !art.grau)
    c.comp_info[0].h_samp_factor = c.comp_info[0].v_samp_factor = 1;
  if (art.progressiv) jpeg_simple_progression(&c);
  // Must follow jpeg_set_defaults, which sets this flag itself. The density below is stored in the
  // JFIF header, so jfif_dpi has no effect on the file when jfif is off.
  c.write_JFIF_header = art.jfif ? TRUE : FALSE;
  if (art.jfif_dpi > 0) {
    c.density_unit = 1;
    c.X_density = c.Y_density = static_cast<UINT16>(art.jfif_dpi);
  }
  jpeg_start_compress(&c, TRUE);
  // Markers are accepted only between jpeg_start_compress and the first scanline, so both the APP1
  // and the ICC data have to be written here.
  if (!art.app1.empty())
    jpeg_write_marker(&c, JPEG_APP0 + 1, art.app1.data(), static_cast<unsigned>(art.app1.size()));
  if (!art.icc.empty())
    jpeg_write_icc_profile(&c, art.icc.data(), static_cast<unsigned>(art.icc.size()));
  // jpeg_write_scanlines advances next_scanline, which ends the loop. For a grey image only the
  // red sample of each pixel is used, not a weighted brightness.
  while (c.next_scanline < c.image_height) {
    const uint8_t* quelle = r.px(0, static_cast<int>(c.next_scanline));
    if (art.grau)
      for (int x = 0; x < r.breite; ++x) zeile[x] = quelle[x * 3];
    else
      std::memcpy(zeile, quelle, std::size_t(r.breite) * 3);
    JSAMPROW z = zeile;
    jpeg_write_scanlines(&c, &z, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  return true;
}

}  // namespace

std::vector<uint8_t> jpeg_bauen(const Raster& r, const JpegArt& art) {
  // The row buffer lives in this frame, outside the one with setjmp, so its destructor runs
  // normally even after a libjpeg error.
  std::vector<uint8_t> zeile(std::size_t(r.breite) * 3);
  unsigned char* puffer = nullptr;
  unsigned long groesse = 0;
  const bool ok = jpeg_komprimieren(r, art, zeile.data(), &puffer, &groesse);
  std::vector<uint8_t> v;
  if (ok) v.assign(puffer, puffer + groesse);
  // libjpeg's buffer is released on success and failure alike, after the copy and before the
  // throw.
  std::free(puffer);
  if (!ok) throw std::runtime_error("jpeg_bauen fehlgeschlagen");
  return v;
}

Raster jpeg_dekodieren(const std::vector<uint8_t>& jpeg) {
  // Asking for RGB output gives three samples per pixel, the layout a Raster needs.
  JpegPixel p =
      jpeg_dekodieren(jpeg, [](jpeg_decompress_struct& d) { d.out_color_space = JCS_RGB; });
  return {p.breite, p.hoehe, std::move(p.daten)};
}

// `pixel` must already have the layout that bit depth and colour type in `art` describe, rows
// packed as PNG stores them; nothing is converted here.
std::vector<uint8_t> png_bauen(int breite, int hoehe, const std::vector<uint8_t>& pixel,
                               const PngArt& art) {
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{};
  ihdr.width = static_cast<uint32_t>(breite);
  ihdr.height = static_cast<uint32_t>(hoehe);
  ihdr.bit_depth = static_cast<uint8_t>(art.bittiefe);
  ihdr.color_type = static_cast<uint8_t>(art.farbtyp);
  ihdr.interlace_method = art.interlace ? 1 : 0;
  spng_set_ihdr(ctx, &ihdr);
  // Colour type 3 is indexed and needs a palette. art.palette holds red, green, blue byte
  // triplets: 6 bytes make 2 entries.
  if (art.farbtyp == 3) {
    spng_plte plte{};
    plte.n_entries = static_cast<uint32_t>(art.palette.size() / 3);
    for (uint32_t i = 0; i < plte.n_entries; ++i) {
      plte.entries[i].red = art.palette[i * 3];
      plte.entries[i].green = art.palette[i * 3 + 1];
      plte.entries[i].blue = art.palette[i * 3 + 2];
    }
    spng_set_plte(ctx, &plte);
  }
  if (!art.exif.empty()) {
    spng_exif e{};
    e.length = art.exif.size();
    e.data = reinterpret_cast<char*>(const_cast<uint8_t*>(art.exif.data()));
    spng_set_exif(ctx, &e);
  }
  if (art.dpi > 0) {
    spng_phys p{};
    // PNG counts pixels per metre, and an inch is 0.0254 m: 300 dpi becomes 11811, 72 dpi becomes
    // 2835.
    p.ppu_x = p.ppu_y = static_cast<uint32_t>(std::lround(art.dpi / 0.0254));
    p.unit_specifier = 1;
    spng_set_phys(ctx, &p);
  }
  if (!art.icc.empty()) {
    spng_iccp i{};
    std::strcpy(i.profile_name, "test");
    i.profile_len = art.icc.size();
    i.profile = reinterpret_cast<char*>(const_cast<uint8_t*>(art.icc.data()));
    spng_set_iccp(ctx, &i);
  }
  // SPNG_FMT_RAW: samples as the file stores them (16 bit big-endian); SPNG_FMT_PNG is host order.
  int rc = spng_encode_image(ctx, pixel.data(), pixel.size(), SPNG_FMT_RAW, SPNG_ENCODE_FINALIZE);
  if (rc) {
    spng_ctx_free(ctx);
    throw std::runtime_error(std::string("png_bauen: ") + spng_strerror(rc));
  }
  size_t n = 0;
  // The buffer passes into the caller's ownership, so it is freed here separately from the
  // context.
  void* buf = spng_get_png_buffer(ctx, &n, &rc);
  std::vector<uint8_t> v(static_cast<uint8_t*>(buf), static_cast<uint8_t*>(buf) + n);
  std::free(buf);
  spng_ctx_free(ctx);
  return v;
}

std::vector<uint8_t> png_bauen(const Raster& r, const PngArt& art) {
  // Colour type and depth are forced to 8-bit RGB to match r.rgb, whatever `art` says; its other
  // options stay in force.
  PngArt a = art;
  a.farbtyp = 2;
  a.bittiefe = 8;
  return png_bauen(r.breite, r.hoehe, r.rgb, a);
}

// Bytes 24 to 35 of an ICC header hold the creation date and time. Zeroing them keeps the
// profile's bytes independent of when it was made. A block shorter than 36 bytes is left alone.
void icc_datum_loeschen(std::vector<uint8_t>& icc) {
  if (icc.size() >= 36) std::fill(icc.begin() + 24, icc.begin() + 36, uint8_t{0});
}

std::vector<uint8_t> icc_rgb() {
  cmsHPROFILE p = cmsCreate_sRGBProfile();
  cmsUInt32Number n = 0;
  // Without a buffer, the call only reports the size needed; the second call then fills a vector
  // of that size.
  cmsSaveProfileToMem(p, nullptr, &n);
  std::vector<uint8_t> v(n);
  const bool gut = cmsSaveProfileToMem(p, v.data(), &n);
  cmsCloseProfile(p);
  if (!gut) throw std::runtime_error("sRGB-Profil nicht geschrieben");
  icc_datum_loeschen(v);
  return v;
}

std::vector<uint8_t> icc_rgb_ohne_tags() {
  // 128 bytes of header plus a four-byte tag count. The header identifies an RGB display profile,
  // but no tag describes its colours. ICC numbers are big-endian, so the size 132 is stored as 00
  // 00 00 84.
  std::vector<uint8_t> p(132, 0);
  const uint32_t n = 132;
  p[0] = n >> 24;
  p[1] = (n >> 16) & 0xFF;
  p[2] = (n >> 8) & 0xFF;
  p[3] = n & 0xFF;
  std::memcpy(&p[4], "none", 4);
  p[8] = 2;
  p[9] = 0x10;  // version 2.1
  std::memcpy(&p[12], "mntr", 4);
  std::memcpy(&p[16], "RGB ", 4);
  std::memcpy(&p[20], "XYZ ", 4);
  std::memcpy(&p[36], "acsp", 4);
  // D50 illuminant
  const uint8_t d50[12] = {0x00, 0x00, 0xF6, 0xD6, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0xD3, 0x2D};
  std::memcpy(&p[68], d50, 12);
  return p;  // tag count 0 at 128..131
}

namespace {

// Packs one plane's rows: plane `p` of `n` planes takes sample p (or all samples when n == 1).
std::vector<uint8_t> packen(int w, int h, const std::vector<uint64_t>& samples, const TiffArt& a,
                            int ebene, int ebenen, int y0, int zeilen, int x0, int spalten) {
  // `samples` is interleaved with a.spp values per pixel even for separate planes; only the output
  // is split. One call packs one strip or tile of one plane.
  const int spp_ebene = ebenen == 1 ? a.spp : 1;
  // Each row is rounded up to whole bytes: 3 columns of one 4-bit sample are 12 bits and take 2
  // bytes.
  const std::size_t zeile_bytes = (std::size_t(spalten) * spp_ebene * a.bps + 7) / 8;
  std::vector<uint8_t> out(zeile_bytes * zeilen, 0);
  for (int y = 0; y < zeilen; ++y)
    for (int x = 0; x < spalten; ++x)
      for (int s = 0; s < spp_ebene; ++s) {
        // A tile may reach past the image, where the last column and row are repeated. At width
        // 20, the second 16-pixel tile covers columns 16 to 31, and 20 to 31 copy column 19.
        const int sx = std::min(x0 + x, w - 1), sy = std::min(y0 + y, h - 1);
        const uint64_t v = samples[(std::size_t(sy) * w + sx) * a.spp + (ebenen == 1 ? s : ebene)];
        const std::size_t i = std::size_t(x) * spp_ebene + s;
        uint8_t* z = &out[y * zeile_bytes];
        if (a.bps % 8 == 0) {
          // Whole bytes in the machine's order, as libtiff takes them from the writer.
          std::memcpy(z + i * (a.bps / 8), &v, a.bps / 8);
        } else {
          // Bits go in from the highest down, and may cross byte borders. With 4 bits per sample,
          // value 0xA at i = 1 starts at bit 4 and sets 0x08 and 0x02. The buffer starts as zeros,
          // so only one bits are written.
          const std::size_t bit = i * a.bps;
          for (int b = 0; b < a.bps; ++b)
            if ((v >> (a.bps - 1 - b)) & 1) z[(bit + b) / 8] |= uint8_t(0x80 >> ((bit + b) % 8));
        }
      }
  return out;
}

bool seite_schreiben(TIFF* t, int w, int h, const std::vector<uint64_t>& samples,
                     const TiffArt& a) {
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, a.bps);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, a.spp);
  TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, a.format);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, a.photometric);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, a.planar);
  // The compression has to be set before predictor, Group 3 options and JPEG quality: libtiff
  // knows those tags only once their codec is chosen.
  TIFFSetField(t, TIFFTAG_COMPRESSION, a.kompression);
  if (a.fuellung) TIFFSetField(t, TIFFTAG_FILLORDER, a.fuellung);
  if (a.praediktor) TIFFSetField(t, TIFFTAG_PREDICTOR, a.praediktor);
  if (a.kompression == COMPRESSION_CCITTFAX3) TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, a.t4_optionen);
  // Equal limits mean that no sample range is wanted, and both tags stay out of the file.
  if (a.smax > a.smin) {
    TIFFSetField(t, TIFFTAG_SMINSAMPLEVALUE, a.smin);
    TIFFSetField(t, TIFFTAG_SMAXSAMPLEVALUE, a.smax);
  }
  if (!a.extra.empty()) TIFFSetField(t, TIFFTAG_EXTRASAMPLES, a.extra.size(), a.extra.data());
  if (a.orientierung) TIFFSetField(t, TIFFTAG_ORIENTATION, a.orientierung);
  if (a.aufloesung > 0) {
    TIFFSetField(t, TIFFTAG_XRESOLUTION, a.aufloesung);
    TIFFSetField(t, TIFFTAG_YRESOLUTION, a.aufloesung);
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, a.einheit);
  }
  if (!a.palette.empty()) {
    // Unlike the PNG palette, this one holds all reds, then all greens, then all blues. libtiff
    // reads 2^bps entries from each part, so 8-bit images need 3 * 256 = 768 values, and the bit
    // depth must be set first.
    const std::size_t n = a.palette.size() / 3;
    TIFFSetField(t, TIFFTAG_COLORMAP, a.palette.data(), a.palette.data() + n,
                 a.palette.data() + 2 * n);
  }
  if (!a.icc.empty()) TIFFSetField(t, TIFFTAG_ICCPROFILE, uint32_t(a.icc.size()), a.icc.data());
  if (a.kompression == COMPRESSION_JPEG) {
    // In the RGB colour mode libtiff converts to YCbCr itself, so `samples` holds RGB for a YCbCr
    // JPEG.
    TIFFSetField(t, TIFFTAG_JPEGQUALITY, 90);
    if (a.photometric == PHOTOMETRIC_YCBCR)
      TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
  }
  // packen writes full chroma for every pixel, whereas TIFF's default is 2 by 2 subsampling;
  // without this tag the data would not match its description.
  if (a.photometric == PHOTOMETRIC_YCBCR && a.kompression != COMPRESSION_JPEG)
    TIFFSetField(t, TIFFTAG_YCBCRSUBSAMPLING, 1, 1);
  const int ebenen = a.planar == PLANARCONFIG_SEPARATE ? a.spp : 1;
  if (a.kachel) {
    TIFFSetField(t, TIFFTAG_TILEWIDTH, a.kachel);
    TIFFSetField(t, TIFFTAG_TILELENGTH, a.kachel);
    const int k = static_cast<int>(a.kachel);
    // Tiles are always written at full size, also at the right and lower edges: a 20 by 20 image
    // with 16-pixel tiles needs four per plane.
    for (int p = 0; p < ebenen; ++p)
      for (int y = 0; y < h; y += k)
        for (int x = 0; x < w; x += k) {
          auto d = packen(w, h, samples, a, p, ebenen, y, k, x, k);
          if (TIFFWriteEncodedTile(t, TIFFComputeTile(t, x, y, 0, p), d.data(), d.size()) < 0)
            return false;
        }
  } else {
    // A strip height of 0 puts the whole image into one strip.
    const int rps = a.streifen ? static_cast<int>(a.streifen) : h;
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rps);
    for (int p = 0; p < ebenen; ++p)
      for (int y = 0; y < h; y += rps) {
        // The last strip holds just the rows left: 10 rows in strips of 4 give 4, 4 and 2.
        const int n = std::min(rps, h - y);
        auto d = packen(w, h, samples, a, p, ebenen, y, n, 0, w);
        if (TIFFWriteEncodedStrip(t, TIFFComputeStrip(t, y, p), d.data(), d.size()) < 0)
          return false;
      }
  }
  // Completes this page's directory; a further call on the same handle then starts the next page.
  return TIFFWriteDirectory(t) != 0;
}

}  // namespace

std::vector<uint8_t> tiff_bauen(int w, int h, const std::vector<uint64_t>& samples,
                                const TiffArt& a) {
  TempOrdner t;
  const std::string p = t / "x.tif";
  // The mode letter fixes the file's byte order: b is big-endian, l is little-endian.
  TIFF* tif = TIFFOpen(p.c_str(), a.gross_endian ? "wb" : "wl");
  EXPECT_NE(tif, nullptr);
  if (tif == nullptr) return {};
  EXPECT_TRUE(seite_schreiben(tif, w, h, samples, a));
  // The second page shares size and options with the first; only its samples differ.
  if (!a.zweite_seite.empty()) {
    EXPECT_TRUE(seite_schreiben(tif, w, h, a.zweite_seite, a));
  }
  // Closing comes before reading, so that everything libtiff still holds is in the file.
  TIFFClose(tif);
  return lesen(p);
}

std::vector<uint8_t> tiff_bauen(int w, int h, const std::vector<uint16_t>& samples,
                                const TiffArt& a) {
  return tiff_bauen(w, h, std::vector<uint64_t>(samples.begin(), samples.end()), a);
}

Raster tiff_dekodieren(const std::vector<uint8_t>& bytes) {
  TempOrdner t;
  schreiben(t / "d.tif", bytes);
  TIFF* tif = TIFFOpen((t / "d.tif").c_str(), "r");
  // An unreadable file yields an empty Raster without failing the test here, so the caller can
  // check for it.
  if (tif == nullptr) return {};
  uint32_t w = 0, h = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
  std::vector<uint32_t> px(std::size_t(w) * h);
  EXPECT_TRUE(TIFFReadRGBAImageOriented(tif, w, h, px.data(), ORIENTATION_TOPLEFT, 0));
  TIFFClose(tif);
  Raster r;
  r.breite = int(w);
  r.hoehe = int(h);
  r.rgb.resize(std::size_t(w) * h * 3);
  // libtiff packs each pixel into one 32-bit word; the macros take out the colours, and alpha is
  // dropped.
  for (std::size_t i = 0; i < px.size(); ++i) {
    r.rgb[i * 3] = TIFFGetR(px[i]);
    r.rgb[i * 3 + 1] = TIFFGetG(px[i]);
    r.rgb[i * 3 + 2] = TIFFGetB(px[i]);
  }
  return r;
}

// `bilder` must not be empty, since its first image sets the canvas size. Lossless coding keeps
// the pixel values exact.
std::vector<uint8_t> webp_animation_bauen(const std::vector<test::Raster>& bilder) {
  WebPAnimEncoderOptions opt;
  WebPAnimEncoderOptionsInit(&opt);
  WebPAnimEncoder* enc = WebPAnimEncoderNew(bilder[0].breite, bilder[0].hoehe, &opt);
  WebPConfig cfg;
  WebPConfigInit(&cfg);
  cfg.lossless = 1;
  int zeit = 0;
  for (const auto& r : bilder) {
    WebPPicture pic;
    WebPPictureInit(&pic);
    // Set before the import, which picks its pixel storage by this flag; lossless coding works on
    // ARGB.
    pic.use_argb = 1;
    pic.width = r.breite;
    pic.height = r.hoehe;
    WebPPictureImportRGB(&pic, r.rgb.data(), r.breite * 3);
    EXPECT_TRUE(WebPAnimEncoderAdd(enc, &pic, zeit, &cfg));
    WebPPictureFree(&pic);
    zeit += 100;
  }
  // Timestamps are start times in milliseconds, so the last frame gets its length from this
  // closing call without a picture: three frames start at 0, 100 and 200 and end at 300.
  WebPAnimEncoderAdd(enc, nullptr, zeit, nullptr);
  WebPData out;
  WebPDataInit(&out);
  EXPECT_TRUE(WebPAnimEncoderAssemble(enc, &out));
  WebPAnimEncoderDelete(enc);
  std::vector<uint8_t> v(out.bytes, out.bytes + out.size);
  WebPDataClear(&out);
  return v;
}

}  // namespace test
