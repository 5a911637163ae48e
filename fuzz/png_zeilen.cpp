// Differential fuzz target: the PNG reader's own row paths (the pass-through check of RGB, grey
// and palette IDAT streams, the rows with alpha taken out) and its libspng path (16 bit,
// interlaced) against libspng's decode of the same file. The first bytes choose the header, the
// rest is the zlib stream of the IDAT chunks, or the filtered rows the target compresses itself
// (so that every filter type and row length is reached). A finding: the pixels differ where
// both read the file, we read what libspng calls damaged or a stream that doesn't end with its
// checksum, or we refuse a file whose stream is whole and exact that libspng reads.
#include <spng.h>
#include <zlib.h>

#include <cstring>

#include "differenz.h"
#include "formats/formats.h"

namespace {

using namespace paginor;
using namespace paginor::fuzz;

void be32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 3; i >= 0; --i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void block(std::vector<uint8_t>& png, const char* typ, const uint8_t* d, std::size_t n) {
  be32(png, static_cast<uint32_t>(n));
  const std::size_t anfang = png.size();
  png.insert(png.end(), typ, typ + 4);
  if (n > 0) png.insert(png.end(), d, d + n);
  be32(png, static_cast<uint32_t>(crc32(0, &png[anfang], static_cast<uInt>(n + 4))));
}

struct Kopf {
  uint32_t w, h;
  uint8_t typ, tiefe;
  bool interlace;
};

unsigned kanaele(uint8_t typ) { return typ == 0 || typ == 3 ? 1 : typ == 4 ? 2 : typ == 2 ? 3 : 4; }

// Bytes of one row of `breite` pixels, filter byte included.
std::size_t zeile(const Kopf& k, uint32_t breite) {
  return 1 + (std::size_t{breite} * kanaele(k.typ) * k.tiefe + 7) / 8;
}

// Where each row of the inflated stream starts and how long it is (Adam7 passes, PNG 8.2).
std::vector<std::pair<std::size_t, std::size_t>> zeilen(const Kopf& k) {
  std::vector<std::pair<std::size_t, std::size_t>> z;
  std::size_t at = 0;
  if (!k.interlace) {
    for (uint32_t y = 0; y < k.h; ++y, at += zeile(k, k.w)) z.push_back({at, zeile(k, k.w)});
    return z;
  }
  static constexpr uint32_t x0[7] = {0, 4, 0, 2, 0, 1, 0}, dx[7] = {8, 8, 4, 4, 2, 2, 1};
  static constexpr uint32_t y0[7] = {0, 0, 4, 0, 2, 0, 1}, dy[7] = {8, 8, 8, 4, 4, 2, 2};
  for (int p = 0; p < 7; ++p) {
    const uint32_t pw = k.w > x0[p] ? (k.w - x0[p] + dx[p] - 1) / dx[p] : 0;
    const uint32_t ph = k.h > y0[p] ? (k.h - y0[p] + dy[p] - 1) / dy[p] : 0;
    if (pw == 0) continue;
    for (uint32_t y = 0; y < ph; ++y, at += zeile(k, pw)) z.push_back({at, zeile(k, pw)});
  }
  return z;
}

// Whether the stream is whole and exact: it ends, its checksum right, after exactly the rows
// the header asks for, each with a filter type 0..4.
bool heil(std::span<const uint8_t> strom, const Kopf& k) {
  const auto z = zeilen(k);
  const std::size_t soll = z.back().first + z.back().second;
  std::size_t genutzt = 0;
  const auto roh = zlib_ganz(strom, soll, &genutzt);
  if (!roh || roh->size() != soll || genutzt != strom.size()) return false;
  for (const auto& [at, n] : z)
    if ((*roh)[at] > 4) return false;
  return true;
}

// libspng's decode to RGBA16, rounded to 8 bit, alpha left out; nothing when it refuses.
std::optional<std::vector<uint8_t>> spng_rgb(const std::vector<uint8_t>& png) {
  spng_ctx* ctx = spng_ctx_new(0);
  if (ctx == nullptr) std::abort();
  spng_set_png_buffer(ctx, png.data(), png.size());
  std::size_t n = 0;
  int rc = spng_decoded_image_size(ctx, SPNG_FMT_RGBA16, &n);
  std::vector<uint16_t> px(n / 2);
  if (rc == 0) rc = spng_decode_image(ctx, px.data(), n, SPNG_FMT_RGBA16, 0);
  spng_ctx_free(ctx);
  if (rc != 0) return std::nullopt;
  std::vector<uint8_t> rgb;
  rgb.reserve(px.size() / 4 * 3);
  for (std::size_t i = 0; i < px.size(); i += 4)
    for (int c = 0; c < 3; ++c)
      rgb.push_back(static_cast<uint8_t>((px[i + c] * 255u + 32767u) / 65535u));
  return rgb;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* d, size_t n) {
  if (n < 6) return 0;
  static constexpr uint8_t typen[5] = {0, 2, 3, 4, 6};
  static constexpr uint8_t tiefen[5][5] = {
      {1, 2, 4, 8, 16}, {8, 16}, {1, 2, 4, 8}, {8, 16}, {8, 16}};
  static constexpr uint8_t anzahl[5] = {5, 2, 4, 2, 2};
  const int t = d[0] % 5;
  Kopf k{1u + d[2] % 64, 1u + d[3] % 32, typen[t], tiefen[t][(d[0] / 5) % anzahl[t]],
         (d[1] & 1) != 0};
  const bool roh = d[1] & 2, leer_zuerst = d[1] & 4, ohne_adler = d[1] & 8;
  const std::size_t stueck = d[4] == 0 ? std::size_t{1} << 30 : std::size_t{d[4]} * 4;
  std::span<const uint8_t> rest(d + 6, n - 6);

  std::vector<uint8_t> strom;
  if (roh) {
    uLongf m = compressBound(static_cast<uLong>(rest.size()));
    strom.resize(m);
    if (compress2(strom.data(), &m, rest.data(), static_cast<uLong>(rest.size()), d[5] % 10) !=
        Z_OK)
      std::abort();
    strom.resize(m);
    if (ohne_adler) strom.resize(strom.size() - 4);
  } else {
    strom.assign(rest.begin(), rest.end());
  }

  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  std::vector<uint8_t> ihdr;
  be32(ihdr, k.w);
  be32(ihdr, k.h);
  ihdr.insert(ihdr.end(), {k.tiefe, k.typ, 0, 0, static_cast<uint8_t>(k.interlace)});
  block(png, "IHDR", ihdr.data(), ihdr.size());
  if (k.typ == 3) {  // every index has its entry: an index beyond the palette is another matter
    std::vector<uint8_t> plte;
    for (unsigned i = 0; i < (1u << k.tiefe); ++i)
      plte.insert(plte.end(), {uint8_t(i * 37), uint8_t(255 - i * 11), uint8_t(i * 89 + 40)});
    block(png, "PLTE", plte.data(), plte.size());
  }
  if (leer_zuerst) block(png, "IDAT", nullptr, 0);
  for (std::size_t i = 0; i < strom.size(); i += stueck)
    block(png, "IDAT", strom.data() + i, std::min(stueck, strom.size() - i));
  if (strom.empty() && !leer_zuerst) block(png, "IDAT", nullptr, 0);
  block(png, "IEND", nullptr, 0);

  std::optional<std::vector<uint8_t>> unsere;
  try {
    Quelle quelle("fuzz", std::vector<uint8_t>(png));
    Bild b = test::png_laden(quelle);
    pruefen(b);
    unsere = bild_rgb(b);
  } catch (const Fehler&) {
  }
  const auto ihre = spng_rgb(png);
  if (unsere && ihre && *unsere != *ihre) falsch("Pixel anders als bei libspng");
  if (unsere && !ihre) falsch("gelesen, was libspng beschaedigt nennt");
  // libspng stops at the last row; a stream that doesn't end there, checksum right, is cut off.
  if (unsere && !zlib_ganz(strom, std::size_t{64} << 20)) falsch("abgeschnittener Strom gelesen");
  if (!unsere && ihre && heil(strom, k)) falsch("heiles Bild abgelehnt, das libspng liest");
  return 0;
}
