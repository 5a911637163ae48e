// What the differential fuzz targets share: independent decoders (zlib's inflate, PNG's row
// filters undone byte by byte, PDF's RunLengthDecode) that tell what a stream of ours holds, so
// that our result can be held against a library's.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <vector>

#include "formats/bild.h"
#include "fuzz.h"

namespace paginor::fuzz {

// The zlib stream `strom` inflated by zlib to its end, its Adler-32 checked; nothing when it is
// damaged, ends early or inflates to more than `hoechstens` bytes. Bytes after the end are
// allowed (as they are after a strip or IDAT stream); `genutzt` receives how many were read.
inline std::optional<std::vector<uint8_t>> zlib_ganz(std::span<const uint8_t> strom,
                                                     std::size_t hoechstens,
                                                     std::size_t* genutzt = nullptr) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) std::abort();
  std::vector<uint8_t> aus(hoechstens + 1);
  z.next_in = const_cast<Bytef*>(strom.data());
  z.avail_in = static_cast<uInt>(strom.size());
  z.next_out = aus.data();
  z.avail_out = static_cast<uInt>(aus.size());
  int rc = Z_OK;
  while (rc == Z_OK) rc = inflate(&z, Z_NO_FLUSH);
  const std::size_t n = z.total_out;
  if (genutzt != nullptr) *genutzt = z.total_in;
  inflateEnd(&z);
  if (rc != Z_STREAM_END || n > hoechstens) return std::nullopt;
  aus.resize(n);
  return aus;
}

inline int paeth(int a, int b, int c) {
  const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// Undoes the PNG row filters (ISO/IEC 15948, 9.2) of `hoehe` rows of 1 + `zeile` bytes, `bpp`
// bytes a pixel (at least 1), byte by byte as the standard defines them: the rows without their
// filter bytes, or nothing when a filter type is not 0..4.
inline std::optional<std::vector<uint8_t>> entfiltern(std::span<const uint8_t> zeilen,
                                                      std::size_t zeile, std::size_t hoehe,
                                                      std::size_t bpp) {
  if (zeilen.size() != (1 + zeile) * hoehe) falsch("gefilterte Zeilen falscher Laenge");
  std::vector<uint8_t> aus(zeile * hoehe);
  for (std::size_t y = 0; y < hoehe; ++y) {
    const uint8_t f = zeilen[y * (1 + zeile)];
    if (f > 4) return std::nullopt;
    const uint8_t* ein = &zeilen[y * (1 + zeile) + 1];
    uint8_t* z = &aus[y * zeile];
    const uint8_t* o = y ? z - zeile : nullptr;
    for (std::size_t i = 0; i < zeile; ++i) {
      const int a = i >= bpp ? z[i - bpp] : 0, b = o ? o[i] : 0, c = o && i >= bpp ? o[i - bpp] : 0;
      const int vor[5] = {0, a, b, (a + b) / 2, paeth(a, b, c)};
      z[i] = static_cast<uint8_t>(ein[i] + vor[f]);
    }
  }
  return aus;
}

// PDF's RunLengthDecode (PDF 32000-1, 7.4.5): nothing when the data ends without its
// end-of-data byte (128) or in the middle of a run or literal piece.
inline std::optional<std::vector<uint8_t>> lauflaenge_dekodieren(std::span<const uint8_t> d) {
  std::vector<uint8_t> aus;
  std::size_t i = 0;
  while (i < d.size()) {
    const uint8_t l = d[i++];
    if (l == 128) return i == d.size() ? std::optional(aus) : std::nullopt;
    if (l < 128) {
      if (d.size() - i < std::size_t{l} + 1) return std::nullopt;
      aus.insert(aus.end(), d.begin() + i, d.begin() + i + l + 1);
      i += l + 1;
    } else {
      if (i == d.size()) return std::nullopt;
      aus.insert(aus.end(), 257 - l, d[i++]);
    }
  }
  return std::nullopt;
}

// 1, 2, 4 or 8-bit indices of `breite` pixels a row (rows starting on a byte) through `palette`.
inline std::vector<uint8_t> indizes_rgb(std::span<const uint8_t> zeilen, uint32_t breite,
                                        uint32_t hoehe, const std::vector<uint8_t>& palette) {
  const std::size_t eintraege = palette.size() / 3;
  const unsigned bits = eintraege == 2 ? 1 : eintraege == 4 ? 2 : eintraege == 16 ? 4 : 8;
  const std::size_t zeile = (std::size_t{breite} * bits + 7) / 8;
  if (zeilen.size() != zeile * hoehe) falsch("Indizes falscher Laenge");
  std::vector<uint8_t> rgb;
  rgb.reserve(std::size_t{breite} * hoehe * 3);
  for (uint32_t y = 0; y < hoehe; ++y)
    for (uint32_t x = 0; x < breite; ++x) {
      const std::size_t bit = std::size_t{x} * bits;
      const unsigned i = (zeilen[y * zeile + bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
      rgb.insert(rgb.end(), &palette[i * 3], &palette[i * 3 + 3]);
    }
  return rgb;
}

// The 8-bit RGB a PDF reader shows for a loaded image of the kinds a PNG becomes, decoded with
// the independent decoders above; a stored stream that these can't decode is a finding.
inline std::vector<uint8_t> bild_rgb(const Bild& bild) {
  const uint32_t w = bild.kopf.breite, h = bild.kopf.hoehe;
  if (const auto* r = std::get_if<Rgb>(&bild.ablage)) return r->daten;
  if (const auto* i = std::get_if<PngIdat>(&bild.ablage)) {
    const auto roh = zlib_ganz(i->daten, (1 + std::size_t{w} * 3) * h);
    if (!roh || roh->size() != (1 + std::size_t{w} * 3) * h) falsch("IDAT-Strom nicht lesbar");
    const auto rgb = entfiltern(*roh, std::size_t{w} * 3, h, 3);
    if (!rgb) falsch("IDAT-Strom mit ungueltigem Filtertyp weitergereicht");
    return *rgb;
  }
  if (const auto* p = std::get_if<PngIndex>(&bild.ablage)) {
    const std::size_t eintraege = p->palette.size() / 3;
    const unsigned bits = eintraege == 2 ? 1 : eintraege == 4 ? 2 : eintraege == 16 ? 4 : 8;
    const std::size_t zeile = (std::size_t{w} * bits + 7) / 8;
    const auto roh = zlib_ganz(p->daten, (1 + zeile) * h);
    if (!roh || roh->size() != (1 + zeile) * h) falsch("Index-Strom nicht lesbar");
    const auto idx = entfiltern(*roh, zeile, h, 1);
    if (!idx) falsch("Index-Strom mit ungueltigem Filtertyp weitergereicht");
    return indizes_rgb(*idx, w, h, p->palette);
  }
  if (const auto* z = std::get_if<PngZeilen>(&bild.ablage)) {
    const std::size_t bpp = z->grau.empty() ? 3 : 1;
    const auto px = entfiltern(z->daten, std::size_t{w} * bpp, h, bpp);
    if (!px) falsch("Zeilen mit ungueltigem Filtertyp");
    return bpp == 3 ? *px : indizes_rgb(*px, w, h, z->grau);
  }
  if (const auto* x = std::get_if<Index>(&bild.ablage))
    return indizes_rgb(x->daten, w, h, x->palette);
  falsch("unerwartete Ablage");
}

}  // namespace paginor::fuzz
