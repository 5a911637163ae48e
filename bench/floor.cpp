// The codec floor of a lossless page: what inflating its source's Flate data and deflating its
// pixels costs, one thread, nothing else (no file access, no decode, no filter choice, no PDF).
//
//   paginor_floor [--runs N] < pages
//
// stdin holds one record a page: a line "<width> <height> <source path>", then width*height*3
// bytes of the page's 8-bit RGB pixels (the bench decodes the source for it). For each page the
// source's zlib data is inflated with libdeflate (PNG: the IDAT stream; TIFF: every Deflate
// strip or tile; other sources have none), and two deflates are timed, each the way the engine
// picks for its rows (flate_stufe: a libdeflate level, literals only, or its own match coder):
//   - "raw": the RGB rows, each with a filter byte of 0 in front;
//   - "stored": the rows the engine stores for the page, with their filter bytes (the engine's
//     own load of the file makes them, untimed): a PNG's own filtered rows without alpha, or RGB
//     rows filtered or plain at the level the engine's trial chooses (rgb_zeilen_vorbereiten),
//     or indices through the engine's index encoder (its choice of filters or run-length data,
//     timed with it); nothing for pages whose source data is kept as it is (JPEG, 8-bit RGB,
//     grey and palette PNGs, CCITT faxes).
// JPEG sources cost nothing: the engine passes them through. Every page runs N times (default 3);
// the median of each page counts. Prints one JSON object with the sums.
#include <libdeflate.h>
#include <tiffio.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "formats/bild.h"
#include "formats/laden.h"
#include "codec/flate.h"
#include "codec/flate_index.h"

namespace {

double jetzt() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

uint32_t be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// One zlib stream to inflate and the size it inflates to at most.
struct Strom {
  std::vector<uint8_t> daten;
  std::size_t ausgabe = 0;
};

std::vector<Strom> png_stroeme(const std::vector<uint8_t>& d) {
  Strom s;
  uint32_t w = 0, h = 0;
  unsigned bits = 0;
  for (std::size_t p = 8; p + 12 <= d.size();) {
    const uint32_t n = be32(&d[p]);
    if (p + 12 + n > d.size()) break;
    if (std::memcmp(&d[p + 4], "IHDR", 4) == 0) {
      w = be32(&d[p + 8]);
      h = be32(&d[p + 12]);
      const unsigned kanaele[7] = {1, 0, 3, 1, 2, 0, 4};
      bits = kanaele[d[p + 17] % 7] * d[p + 16];
    }
    if (std::memcmp(&d[p + 4], "IDAT", 4) == 0)
      s.daten.insert(s.daten.end(), &d[p + 8], &d[p + 8 + n]);
    p += 12 + n;
  }
  // interlaced files have more filter bytes; a little room covers them
  s.ausgabe = (1 + (std::size_t{w} * bits + 7) / 8) * h * 9 / 8 + 4096;
  return {s};
}

std::vector<Strom> tiff_stroeme(const std::string& pfad) {
  std::vector<Strom> v;
  TIFFSetWarningHandler(nullptr);
  TIFF* t = TIFFOpen(pfad.c_str(), "r");
  if (!t) return v;
  uint16_t kompression = 0;
  TIFFGetField(t, TIFFTAG_COMPRESSION, &kompression);
  if (kompression == COMPRESSION_ADOBE_DEFLATE || kompression == COMPRESSION_DEFLATE) {
    const bool kacheln = TIFFIsTiled(t);
    const uint32_t n = kacheln ? TIFFNumberOfTiles(t) : TIFFNumberOfStrips(t);
    const std::size_t aus = kacheln ? TIFFTileSize(t) : TIFFStripSize(t);
    uint64_t* laengen = nullptr;
    TIFFGetField(t, kacheln ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, &laengen);
    for (uint32_t i = 0; laengen && i < n; ++i) {
      Strom s;
      const auto roh = static_cast<tmsize_t>(laengen[i]);
      if (roh <= 0) continue;
      s.daten.resize(static_cast<std::size_t>(roh));
      const tmsize_t gelesen = kacheln ? TIFFReadRawTile(t, i, s.daten.data(), roh)
                                       : TIFFReadRawStrip(t, i, s.daten.data(), roh);
      if (gelesen <= 0) continue;
      s.daten.resize(static_cast<std::size_t>(gelesen));
      s.ausgabe = aus;
      v.push_back(std::move(s));
    }
  }
  TIFFClose(t);
  return v;
}

bool endet(const std::string& s, const char* e) {
  std::string k = s;
  std::transform(k.begin(), k.end(), k.begin(), [](unsigned char c) { return std::tolower(c); });
  return k.size() >= std::strlen(e) &&
         k.compare(k.size() - std::strlen(e), std::string::npos, e) == 0;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The key of a way of compressing in the output's "levels": libdeflate's level, or the names
// bench/run.py gives (WAYS) to "0", literals only, and "-1", our own match coder.
int stufe_schluessel(const paginor::FlateWahl& wahl) {
  if (std::holds_alternative<paginor::NurLiterale>(wahl)) return 0;
  if (std::holds_alternative<paginor::EigeneTreffer>(wahl)) return -1;
  return std::get<paginor::FlateStufe>(wahl).stufe;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 3;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[i + 1]));
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  double inflate_s = 0, deflate_s = 0, gespeichert_s = 0;
  // Pages by way of compressing, counted at the way + 1: -1 (own matches), 0 (literals only),
  // levels 1 to 12.
  std::size_t seiten = 0, roh_bytes = 0, aus_bytes = 0, gespeichert_bytes = 0, stufen[14] = {},
              stufen_gespeichert[14] = {};
  std::string kopf;
  while (std::getline(std::cin, kopf)) {
    std::size_t w = 0, h = 0;
    int gelesen = 0;
    if (std::sscanf(kopf.c_str(), "%zu %zu %n", &w, &h, &gelesen) < 2) break;
    const std::string pfad = kopf.substr(static_cast<std::size_t>(gelesen));
    std::vector<uint8_t> zeilen((3 * w + 1) * h);
    for (std::size_t y = 0; y < h; ++y) {
      zeilen[y * (3 * w + 1)] = 0;
      std::cin.read(reinterpret_cast<char*>(&zeilen[y * (3 * w + 1) + 1]),
                    static_cast<std::streamsize>(3 * w));
    }
    if (!std::cin) break;
    ++seiten;
    if (endet(pfad, ".jpg") || endet(pfad, ".jpeg")) continue;

    std::ifstream f(pfad, std::ios::binary);
    const std::vector<uint8_t> datei((std::istreambuf_iterator<char>(f)), {});
    std::vector<Strom> stroeme;
    if (endet(pfad, ".png"))
      stroeme = png_stroeme(datei);
    else if (endet(pfad, ".tif") || endet(pfad, ".tiff"))
      stroeme = tiff_stroeme(pfad);
    std::size_t groesste = 0;
    for (const Strom& s : stroeme) groesste = std::max(groesste, s.ausgabe);
    std::vector<uint8_t> aus(groesste);

    // What the engine stores for the page, made by its own load (untimed).
    std::vector<uint8_t> gespeichert, index;
    std::size_t gespeichert_zeile = 0, index_zeile = 0;
    std::optional<paginor::FlateWahl> rgb_stufe;
    bool index_stufen = false;
    try {
      paginor::Farbwandler farben;
      paginor::Seitenpuffer puffer;
      paginor::Bild b = paginor::_laden(pfad, farben, puffer, paginor::Auslagerung{});
      const uint32_t breite = b.kopf.breite;
      if (auto* z = std::get_if<paginor::PngZeilen>(&b.ablage)) {
        gespeichert = std::move(z->daten);
        gespeichert_zeile = 1 + std::size_t{breite} * (z->grau.empty() ? 3 : 1);
      } else if (auto* r = std::get_if<paginor::Rgb>(&b.ablage)) {
        // filtered or plain rows and their level, as the page encoder makes them (untimed)
        gespeichert = std::move(r->daten);
        rgb_stufe = paginor::rgb_zeilen_vorbereiten(gespeichert, breite, b.kopf.hoehe);
        gespeichert_zeile = 1 + std::size_t{breite} * 3;
      } else if (auto* ix = std::get_if<paginor::Index>(&b.ablage)) {
        // as the page encoder does it: the rows of indices through the index encoder
        const std::size_t eintraege = ix->palette.size() / 3;
        const int bpc = eintraege <= 2 ? 1 : eintraege <= 4 ? 2 : eintraege <= 16 ? 4 : 8;
        index = std::move(ix->daten);
        index_zeile = (std::size_t{breite} * bpc + 7) / 8;
        index_stufen = ix->stufen && bpc == 8;
      }
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s: %s\n", pfad.c_str(), e.what());
      return 1;
    }
    std::optional<paginor::FlateWahl> sg;
    if (!gespeichert.empty()) {
      sg = rgb_stufe ? *rgb_stufe : paginor::flate_stufe(gespeichert.data(), gespeichert_zeile, h);
      ++stufen_gespeichert[stufe_schluessel(*sg) + 1];
    }

    const paginor::FlateWahl stufe = paginor::flate_stufe(zeilen.data(), 3 * w + 1, h);
    ++stufen[stufe_schluessel(stufe) + 1];
    std::vector<double> t_in, t_de, t_ge;
    for (int r = 0; r < runs; ++r) {
      double t0 = jetzt();
      for (const Strom& s : stroeme) {
        std::size_t n = 0;
        libdeflate_zlib_decompress(d, s.daten.data(), s.daten.size(), aus.data(), s.ausgabe, &n);
      }
      t_in.push_back(jetzt() - t0);
      t0 = jetzt();
      const std::size_t n = paginor::flate_komprimieren(zeilen.data(), zeilen.size(), stufe).size();
      t_de.push_back(jetzt() - t0);
      if (r == 0) aus_bytes += n;
      t0 = jetzt();
      if (sg) {
        const std::size_t m =
            paginor::flate_komprimieren(gespeichert.data(), gespeichert.size(), *sg).size();
        if (r == 0) gespeichert_bytes += m;
      }
      if (!index.empty()) {
        const std::size_t m =
            paginor::flate_index(index.data(), index_zeile, static_cast<uint32_t>(h), index_stufen)
                .daten.size();
        if (r == 0) gespeichert_bytes += m;
      }
      t_ge.push_back(jetzt() - t0);
    }
    inflate_s += median(t_in);
    deflate_s += median(t_de);
    gespeichert_s += median(t_ge);
    roh_bytes += 3 * w * h;
  }
  libdeflate_free_decompressor(d);
  std::printf(
      "{\"pages\": %zu, \"inflate\": %.6f, \"deflate\": %.6f, \"time_raw\": %.6f, "
      "\"deflate_stored\": %.6f, \"time\": %.6f, \"rgb_bytes\": %zu, "
      "\"deflated_bytes\": %zu, \"stored_deflated_bytes\": %zu, \"levels\": {",
      seiten, inflate_s, deflate_s, inflate_s + deflate_s, gespeichert_s, inflate_s + gespeichert_s,
      roh_bytes, aus_bytes, gespeichert_bytes);
  bool erst = true;
  for (int s = 0; s < 14; ++s)
    if (stufen[s]) {
      std::printf("%s\"%d\": %zu", erst ? "" : ", ", s - 1, stufen[s]);
      erst = false;
    }
  std::printf("}, \"stored_levels\": {");
  erst = true;
  for (int s = 0; s < 14; ++s)
    if (stufen_gespeichert[s]) {
      std::printf("%s\"%d\": %zu", erst ? "" : ", ", s - 1, stufen_gespeichert[s]);
      erst = false;
    }
  std::printf("}}\n");
  return 0;
}
