/*
 * Makes HEIC and AVIF fixtures from rasters with libheif and decodes such files back to rasters.
 * heif_bauen lets libheif write the whole file, while heif_gitter has it encode the tiles as files
 * of their own, cuts the decoder configuration and coded data out of them and writes a new
 * container around these box by box. In that container, item ids, property indices, iloc offsets
 * and the order of the data in mdat all follow the order in which the tiles were encoded, so a
 * change to one must be carried through to the others. A missing encoder shows as an empty vector,
 * whereas a tile file whose boxes don't read as expected throws a runtime_error.
 */
#include "heif_bauen.h"

#include <libheif/heif.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace test {

namespace {

// Owns one libheif context and frees it on every way out of a function, also when finden or boxen
// throws. It must not be copied, or both copies would free the same context.
struct Kontext {
  heif_context* k = heif_context_alloc();
  ~Kontext() { heif_context_free(k); }
};

// Write callback for heif_context_write: `ziel` is the vector that heraus passes along. It
// appends, so data handed over in several pieces would still end up in order.
heif_error schreiben_in(heif_context*, const void* daten, size_t n, void* ziel) {
  auto* v = static_cast<std::vector<uint8_t>*>(ziel);
  const auto* p = static_cast<const uint8_t*>(daten);
  v->insert(v->end(), p, p + n);
  return {heif_error_Ok, heif_suberror_Unspecified, ""};
}

std::vector<uint8_t> heraus(heif_context* k) {
  std::vector<uint8_t> v;
  heif_writer w{1, schreiben_in};
  if (heif_context_write(k, &w, &v).code != heif_error_Ok) return {};
  return v;
}

// Returns null when libheif has no encoder for the format. Otherwise the caller owns the encoder
// and must release it.
heif_encoder* kodierer(heif_context* k, bool avif) {
  heif_encoder* e = nullptr;
  if (heif_context_get_encoder_for_format(k, avif ? heif_compression_AV1 : heif_compression_HEVC,
                                          &e)
          .code != heif_error_Ok)
    return nullptr;
  return e;
}

// The raster (and alpha) as a libheif image of interleaved RGB or RGBA samples.
heif_image* bild(const Raster& r, int bits, const std::vector<uint8_t>& alpha) {
  const bool mit_alpha = !alpha.empty();
  // Above 8 bits a sample takes two bytes, low byte first; the pixel loop below has to write the
  // same layout that is chosen here.
  const heif_chroma chroma =
      bits == 8
          ? (mit_alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB)
          : (mit_alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE);
  heif_image* b = nullptr;
  heif_image_create(r.breite, r.hoehe, heif_colorspace_RGB, chroma, &b);
  heif_image_add_plane(b, heif_channel_interleaved, r.breite, r.hoehe, bits);
  int schritt = 0;
  uint8_t* p = heif_image_get_plane(b, heif_channel_interleaved, &schritt);
  const int n = mit_alpha ? 4 : 3;
  const int max = (1 << bits) - 1;
  for (int y = 0; y < r.hoehe; ++y)
    for (int x = 0; x < r.breite; ++x) {
      // `i` counts pixels in the tightly packed raster, while the plane is addressed through
      // `schritt`, the row length in bytes that libheif chose and that may include padding.
      const std::size_t i = std::size_t(y) * r.breite + x;
      for (int c = 0; c < n; ++c) {
        const int v = c < 3 ? r.rgb[i * 3 + c] : alpha[i];
        if (bits == 8) {
          p[std::size_t(y) * schritt + x * n + c] = uint8_t(v);
        } else {
          // Scales 0..255 to the full range of the bit depth, rounded to nearest. With 10 bits,
          // 128 becomes (128 * 1023 + 127) / 255 = 514, and 255 becomes exactly 1023.
          const int w = (v * max + 127) / 255;
          uint8_t* q = p + std::size_t(y) * schritt + (x * n + c) * 2;
          q[0] = uint8_t(w & 0xFF);
          q[1] = uint8_t(w >> 8);
        }
      }
    }
  return b;
}

uint32_t be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// The boxes in [von, bis): type and the range of each, its header skipped.
struct Box {
  std::string typ;
  std::size_t anfang, ende;  // payload
};
std::vector<Box> boxen(const std::vector<uint8_t>& d, std::size_t von, std::size_t bis) {
  std::vector<Box> v;
  while (von + 8 <= bis) {
    const std::size_t n = be32(&d[von]);
    // A size below 8 can't cover the box's own header. This also turns away the special sizes 0
    // (up to the end of the file) and 1 (a 64-bit size follows), and it keeps the loop from
    // standing still.
    if (n < 8 || von + n > bis) throw std::runtime_error("box");
    v.push_back({std::string(reinterpret_cast<const char*>(&d[von + 4]), 4), von + 8, von + n});
    von += n;
  }
  return v;
}
// The result points into `v`. Callers that pass a temporary list must copy the Box within the same
// statement, as kachel_kodieren does.
const Box& finden(const std::vector<Box>& v, const char* typ) {
  for (const Box& b : v)
    if (b.typ == typ) return b;
  throw std::runtime_error(std::string("no ") + typ);
}

// One tile as libheif encodes it alone: its hvcC box (whole) and its coded data.
struct Kachel {
  std::vector<uint8_t> hvcc, daten;
};
// Encodes the tile as a complete HEIC file in a context of its own, then reads that file's boxes
// to take out the two parts the grid needs. Without an HEVC encoder both parts stay empty, which
// heif_gitter takes as its sign to give up.
Kachel kachel_kodieren(const Raster& r, int qualitaet) {
  Kontext k;
  heif_encoder* e = kodierer(k.k, false);
  if (e == nullptr) return {};
  heif_encoder_set_lossy_quality(e, qualitaet);
  heif_image* b = bild(r, 8, {});
  heif_context_encode_image(k.k, b, e, nullptr, nullptr);
  heif_image_release(b);
  heif_encoder_release(e);
  const std::vector<uint8_t> d = heraus(k.k);
  // meta (a full box: 4 bytes of version and flags), its iprp/ipco/hvcC and its iloc.
  const Box meta = finden(boxen(d, 0, d.size()), "meta");
  const auto inhalt = boxen(d, meta.anfang + 4, meta.ende);
  const Box ipco =
      finden(boxen(d, finden(inhalt, "iprp").anfang, finden(inhalt, "iprp").ende), "ipco");
  const Box hvcc = finden(boxen(d, ipco.anfang, ipco.ende), "hvcC");
  Kachel t;
  // `anfang` is the start of the payload, so 8 bytes back is the box header. Kept whole, the box
  // can go into the new ipco as it is.
  t.hvcc.assign(d.begin() + hvcc.anfang - 8, d.begin() + hvcc.ende);
  // iloc version 0 or 1, as libheif writes it for one item: offset and length sizes in the
  // first nibbles, then one item of one extent.
  const Box iloc = finden(inhalt, "iloc");
  std::size_t p = iloc.anfang;
  const int version = d[p];
  // Each nibble is a field width in bytes: 0x44 means 4-byte offsets and 4-byte lengths, and a
  // base offset width of 0 means that the field is absent.
  const int off = d[p + 4] >> 4, len = d[p + 4] & 15, basis = d[p + 5] >> 4;
  p += 6 + 2;                // sizes, item count (16 bits)
  p += 2;                    // item id
  if (version >= 1) p += 2;  // construction method
  p += 2;                    // data reference index
  // Reads an n-byte big-endian number at `p` and moves `p` past it, so the calls must come in the
  // order of the fields. A width of 0 reads nothing and gives 0.
  auto zahl = [&](int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | d[p++];
    return v;
  };
  const uint64_t grund = zahl(basis);
  p += 2;  // extent count
  // The sum is used as a position from the start of the file, which is why it indexes `d`
  // directly.
  const uint64_t o = grund + zahl(off), l = zahl(len);
  t.daten.assign(d.begin() + o, d.begin() + o + l);
  return t;
}

void put32(std::vector<uint8_t>& v, uint32_t x) {
  for (int s = 24; s >= 0; s -= 8) v.push_back(uint8_t(x >> s));
}
void put16(std::vector<uint8_t>& v, uint16_t x) {
  v.push_back(uint8_t(x >> 8));
  v.push_back(uint8_t(x));
}
// Wraps a payload in a box header. With version -1 it is a plain box; from 0 on it is a full box
// with 4 more bytes of version and flags. The size counts the header too: pitm's 2-byte payload
// gives 8 + 4 + 2 = 14.
std::vector<uint8_t> box(const char* typ, const std::vector<uint8_t>& inhalt, int version = -1,
                         uint32_t flags = 0) {
  std::vector<uint8_t> v;
  put32(v, uint32_t(8 + (version >= 0 ? 4 : 0) + inhalt.size()));
  v.insert(v.end(), typ, typ + 4);
  if (version >= 0) put32(v, (uint32_t(version) << 24) | flags);
  v.insert(v.end(), inhalt.begin(), inhalt.end());
  return v;
}
void dazu(std::vector<uint8_t>& v, const std::vector<uint8_t>& w) {
  v.insert(v.end(), w.begin(), w.end());
}

}  // namespace

// Only asks for the encoder and encodes nothing, so true doesn't promise that heif_bauen succeeds
// with every HeifArt.
bool heif_kodierer_da(bool avif) {
  Kontext k;
  heif_encoder* e = kodierer(k.k, avif);
  if (e == nullptr) return false;
  heif_encoder_release(e);
  return true;
}

// Colour profiles are set on the image before encoding, but the Exif block can only be added
// afterwards, because it is attached to the handle that encoding returns.
std::vector<uint8_t> heif_bauen(const Raster& r, const HeifArt& art) {
  Kontext k;
  heif_encoder* e = kodierer(k.k, art.avif);
  if (e == nullptr) return {};
  heif_encoder_set_lossy_quality(e, art.qualitaet);
  heif_image* b = bild(r, art.bits, art.alpha);
  if (!art.icc.empty()) heif_image_set_raw_color_profile(b, "prof", art.icc.data(), art.icc.size());
  heif_color_profile_nclx* nclx = nullptr;
  if (art.primaer != 0) {
    nclx = heif_nclx_color_profile_alloc();
    heif_nclx_color_profile_set_color_primaries(nclx, uint16_t(art.primaer));
    heif_nclx_color_profile_set_transfer_characteristics(nclx, uint16_t(art.kennlinie));
    heif_nclx_color_profile_set_matrix_coefficients(nclx, 6);
    nclx->full_range_flag = 1;
    heif_image_set_nclx_color_profile(b, nclx);
  }
  heif_encoding_options* o = heif_encoding_options_alloc();
  o->image_orientation = heif_orientation(art.orientierung);
  // The options only point to the profile, so it is freed after the encoding call. It stays null
  // when no primaries are asked for.
  o->output_nclx_profile = nclx;
  o->macOS_compatibility_workaround_no_nclx_profile = 0;
  o->macOS_compatibility_workaround = 0;  // odd sizes cropped by a clap, not by a grid
  heif_image_handle* h = nullptr;
  const heif_error f = heif_context_encode_image(k.k, b, e, o, &h);
  heif_encoding_options_free(o);
  if (nclx != nullptr) heif_nclx_color_profile_free(nclx);
  heif_image_release(b);
  heif_encoder_release(e);
  if (f.code != heif_error_Ok) return {};
  // libheif puts the offset to the TIFF header before the block (ISO/IEC 23008-12, A.2.1).
  if (!art.exif.empty())
    heif_context_add_exif_metadata(k.k, h, art.exif.data(), int(art.exif.size()));
  heif_image_handle_release(h);
  return heraus(k.k);
}

Raster heif_dekodieren(const std::vector<uint8_t>& datei) {
  Raster r;
  Kontext k;
  // The context reads straight from `datei` instead of a copy, so the vector must stay unchanged
  // until the context is gone.
  if (heif_context_read_from_memory_without_copy(k.k, datei.data(), datei.size(), nullptr).code !=
      heif_error_Ok)
    return r;
  heif_image_handle* h = nullptr;
  heif_context_get_primary_image_handle(k.k, &h);
  heif_decoding_options* o = heif_decoding_options_alloc();
  o->convert_hdr_to_8bit = 1;
  heif_image* b = nullptr;
  const heif_error f =
      heif_decode_image(h, &b, heif_colorspace_RGB, heif_chroma_interleaved_RGB, o);
  heif_decoding_options_free(o);
  heif_image_handle_release(h);
  if (f.code != heif_error_Ok) return r;
  int schritt = 0;
  const uint8_t* p = heif_image_get_plane_readonly(b, heif_channel_interleaved, &schritt);
  r.breite = heif_image_get_width(b, heif_channel_interleaved);
  r.hoehe = heif_image_get_height(b, heif_channel_interleaved);
  // Copied row by row, as libheif's rows may be padded while Raster::rgb is packed.
  for (int y = 0; y < r.hoehe; ++y)
    r.rgb.insert(r.rgb.end(), p + std::size_t(y) * schritt,
                 p + std::size_t(y) * schritt + r.breite * 3);
  heif_image_release(b);
  return r;
}

std::vector<uint8_t> heif_gitter(const Raster& r, int kachel, int qualitaet,
                                 const std::vector<uint8_t>& exif, int primaer) {
  // Rounded up, so that a partly filled tile counts: 100 pixels in tiles of 64 give (100 + 63) /
  // 64 = 2 columns.
  const int spalten = (r.breite + kachel - 1) / kachel, zeilen = (r.hoehe + kachel - 1) / kachel;
  const int n = spalten * zeilen;
  std::vector<Kachel> kacheln;
  for (int ty = 0; ty < zeilen; ++ty)
    for (int tx = 0; tx < spalten; ++tx) {
      // The tile's pixels, the picture's edge repeated where the tile reaches past it.
      Raster t{kachel, kachel, {}};
      for (int y = 0; y < kachel; ++y)
        for (int x = 0; x < kachel; ++x) {
          // For a width of 100 and tiles of 64, the second tile covers columns 64 to 127, and
          // those from 100 on repeat column 99.
          const uint8_t* p =
              r.px(std::min(tx * kachel + x, r.breite - 1), std::min(ty * kachel + y, r.hoehe - 1));
          t.rgb.insert(t.rgb.end(), p, p + 3);
        }
      kacheln.push_back(kachel_kodieren(t, qualitaet));
      if (kacheln.back().daten.empty()) return {};
    }
  // Item 1 the grid, items 2.. the tiles, hidden.
  std::vector<uint8_t> gitter{0, 0, uint8_t(zeilen - 1), uint8_t(spalten - 1)};  // version, flags
  put16(gitter, uint16_t(r.breite));
  put16(gitter, uint16_t(r.hoehe));

  std::vector<uint8_t> ftyp;
  dazu(ftyp, {'h', 'e', 'i', 'c', 0, 0, 0, 0, 'm', 'i', 'f', '1', 'h', 'e', 'i', 'c'});
  ftyp = box("ftyp", ftyp);

  std::vector<uint8_t> hdlr{0, 0, 0, 0, 'p', 'i', 'c', 't', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  hdlr = box("hdlr", hdlr, 0);
  std::vector<uint8_t> pitm;
  // The primary item is the grid, so readers show the assembled picture and not a tile.
  put16(pitm, 1);
  pitm = box("pitm", pitm, 0);
  // Items: 1 the grid, 2..n+1 the tiles (hidden), n+2 the Exif block where there is one, its
  // data the 32-bit offset to its TIFF header (ISO/IEC 23008-12, A.2.1), 0, and the block.
  std::vector<uint8_t> exif_daten;
  if (!exif.empty()) {
    exif_daten = {0, 0, 0, 0};
    dazu(exif_daten, exif);
  }
  const int items = n + 1 + (exif.empty() ? 0 : 1);
  std::vector<uint8_t> iinf;
  put16(iinf, uint16_t(items));
  for (int i = 1; i <= items; ++i) {
    std::vector<uint8_t> infe;
    put16(infe, uint16_t(i));
    put16(infe, 0);
    const char* typ = i == 1 ? "grid" : i <= n + 1 ? "hvc1" : "Exif";
    infe.insert(infe.end(), typ, typ + 4);
    infe.push_back(0);  // no name
    dazu(iinf, box("infe", infe, 2, i == 1 || i > n + 1 ? 0 : 1));
  }
  iinf = box("iinf", iinf, 0);
  std::vector<uint8_t> dimg;
  put16(dimg, 1);
  put16(dimg, uint16_t(n));
  // Readers place the tiles by the order of these references, row by row from the top left, which
  // is the order the encoding loop above used.
  for (int i = 2; i <= n + 1; ++i) put16(dimg, uint16_t(i));
  std::vector<uint8_t> referenzen = box("dimg", dimg);
  if (!exif.empty()) {
    std::vector<uint8_t> cdsc;
    // The reference runs from the Exif item to the grid: from n + 2, one target, item 1.
    put16(cdsc, uint16_t(n + 2));
    put16(cdsc, 1);
    put16(cdsc, 1);
    dazu(referenzen, box("cdsc", cdsc));
  }
  const std::vector<uint8_t> iref = box("iref", referenzen, 0);
  // Properties: 1 the grid's ispe, 2 the tiles' ispe, 3.. each tile's hvcC.
  std::vector<uint8_t> ipco, ispe_g, ispe_t;
  put32(ispe_g, uint32_t(r.breite));
  put32(ispe_g, uint32_t(r.hoehe));
  put32(ispe_t, uint32_t(kachel));
  put32(ispe_t, uint32_t(kachel));
  // A property's index is its place in ipco counted from 1, so the order of these appends fixes
  // the numbers that ipma uses below. A 2 x 2 grid has ispe at 1 and 2, hvcC at 3 to 6 and colr at
  // 7.
  dazu(ipco, box("ispe", ispe_g, 0));
  dazu(ipco, box("ispe", ispe_t, 0));
  for (const Kachel& t : kacheln) dazu(ipco, t.hvcc);
  // Property n + 3: the colour box, of the grid and of every tile.
  if (primaer != 0) {
    std::vector<uint8_t> colr{'n', 'c', 'l', 'x'};
    put16(colr, uint16_t(primaer));
    put16(colr, 13);
    put16(colr, 6);
    colr.push_back(0x80);  // full range
    dazu(ipco, box("colr", colr));
  }
  std::vector<uint8_t> ipma;
  // One entry for the grid and one for each tile; the Exif item has no properties.
  put32(ipma, uint32_t(n + 1));
  for (int i = 1; i <= n + 1; ++i) {
    put16(ipma, uint16_t(i));
    ipma.push_back(uint8_t((i == 1 ? 1 : 2) + (primaer != 0 ? 1 : 0)));
    if (i == 1) {
      ipma.push_back(1);
    } else {
      // Item 2, the first tile, belongs to property 3, hence i + 1, stored as 0x83. A byte holds
      // the essential bit and a 7-bit index, so the grid can have at most 125 tiles, or 124 with a
      // colour box.
      ipma.push_back(0x80 | uint8_t(i + 1));  // essential: its hvcC
      ipma.push_back(2);
    }
    if (primaer != 0) ipma.push_back(uint8_t(n + 3));
  }
  std::vector<uint8_t> iprp = box("iprp", [&] {
    std::vector<uint8_t> v = box("ipco", ipco);
    dazu(v, box("ipma", ipma, 0));
    return v;
  }());
  // iloc version 0, 4-byte offsets and lengths; the offsets are filled in once the meta box's
  // size is known. Each item one extent in mdat.
  auto iloc_bauen = [&](uint32_t mdat_daten) {
    std::vector<uint8_t> v{0x44, 0x00};
    put16(v, uint16_t(items));
    uint32_t stelle = mdat_daten;
    // `stelle` adds up the lengths in the order in which mdat is filled below. The grid's data
    // takes 8 bytes, so the first tile starts at mdat_daten + 8.
    for (int i = 1; i <= items; ++i) {
      const uint32_t laenge = uint32_t(i == 1       ? gitter.size()
                                       : i <= n + 1 ? kacheln[i - 2].daten.size()
                                                    : exif_daten.size());
      put16(v, uint16_t(i));
      put16(v, 0);
      put16(v, 1);
      put32(v, stelle);
      put32(v, laenge);
      stelle += laenge;
    }
    return box("iloc", v, 0);
  };
  auto meta_bauen = [&](uint32_t mdat_daten) {
    std::vector<uint8_t> v = hdlr;
    dazu(v, pitm);
    dazu(v, iloc_bauen(mdat_daten));
    dazu(v, iinf);
    dazu(v, iref);
    dazu(v, iprp);
    return box("meta", v, 0);
  };
  // Offsets always take 4 bytes, so the meta box is as long with 0 as with the real position. A
  // first build measures it and the second one is kept. The 8 is mdat's own header: with ftyp at
  // 24 bytes and a meta box of 1000, the data starts at 1032.
  const std::size_t meta_groesse = meta_bauen(0).size();
  const uint32_t mdat_daten = uint32_t(ftyp.size() + meta_groesse + 8);
  std::vector<uint8_t> datei = ftyp;
  dazu(datei, meta_bauen(mdat_daten));
  // Grid, tiles, Exif: the same order as in iloc_bauen, or the offsets would point at the wrong
  // data.
  std::vector<uint8_t> mdat = gitter;
  for (const Kachel& t : kacheln) dazu(mdat, t.daten);
  dazu(mdat, exif_daten);
  dazu(datei, box("mdat", mdat));
  return datei;
}

}  // namespace test
