// What every fuzz target shares: feeding bytes to a reader the way _laden does (each input a job
// of its own, tests/support/einzeln.h), and the checks that turn a wrong result into a crash the
// fuzzer reports.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "einzeln.h"
#include "formats/bild.h"
#include "formats/grenzen.h"
#include "paginor_engine.h"
#include "pdf/seite.h"
#include "system/quelle.h"

namespace paginor::fuzz {

[[noreturn]] inline void falsch(const char* was) {
  std::fprintf(stderr, "fuzz: %s\n", was);
  std::abort();
}

// Bytes of the source, in memory or as a range of the file: never none.
inline bool leer(const Quellbytes& q) {
  if (const auto* v = std::get_if<std::vector<uint8_t>>(&q)) return v->empty();
  return !std::get<Ausschnitt>(q);
}

// A palette of 2^bits RGB triples for 1, 2, 4 or 8-bit indices.
inline bool palette_gueltig(const std::vector<uint8_t>& p) {
  const std::size_t n = p.size();
  return n == 2 * 3 || n == 4 * 3 || n == 16 * 3 || n == 256 * 3;
}

// A loaded image must keep the promises of bild.h, whatever the input was.
inline void pruefen(const Bild& bild) {
  const BildKopf& b = bild.kopf;
  const uint64_t pixel = uint64_t(b.breite) * b.hoehe;
  if (b.breite == 0 || b.hoehe == 0 || pixel > max_pixel)
    falsch("Bildgroesse ausserhalb der Grenzen");
  if (b.orientierung < 1 || b.orientierung > 8) falsch("Orientierung nicht 1..8");
  if (!std::isfinite(b.dpi_x) || !std::isfinite(b.dpi_y) || b.dpi_x < 0 || b.dpi_y < 0)
    falsch("unsinnige Aufloesung");
  if (const auto* r = std::get_if<Rgb>(&bild.ablage)) {
    if (r->daten.size() != pixel * 3) falsch("RGB-Daten passen nicht zur Groesse");
  } else if (const auto* j = std::get_if<JpegDaten>(&bild.ablage)) {
    if (leer(j->bytes)) falsch("leere Bilddaten");
  } else if (const auto* c = std::get_if<Ccitt>(&bild.ablage)) {
    if (leer(c->bytes)) falsch("leere Bilddaten");
    if (c->palette.size() != 2 * 3) falsch("Fax-Palette ohne zwei Eintraege");
  } else if (const auto* i = std::get_if<PngIdat>(&bild.ablage)) {
    if (i->daten.empty()) falsch("leere Bilddaten");
  } else if (const auto* p = std::get_if<PngIndex>(&bild.ablage)) {
    if (p->daten.empty()) falsch("leere Bilddaten");
    if (!palette_gueltig(p->palette)) falsch("Palette passt zu keiner Bittiefe");
  } else if (const auto* x = std::get_if<Index>(&bild.ablage)) {
    if (!palette_gueltig(x->palette)) falsch("Palette passt zu keiner Bittiefe");
    const std::size_t eintraege = x->palette.size() / 3;
    const uint64_t bits = eintraege == 2 ? 1 : eintraege == 4 ? 2 : eintraege == 16 ? 4 : 8;
    if (x->daten.size() != (uint64_t(b.breite) * bits + 7) / 8 * b.hoehe)
      falsch("Indizes passen nicht zur Groesse");
  } else if (const auto* z = std::get_if<PngZeilen>(&bild.ablage)) {
    if (z->daten.size() != (1 + uint64_t(b.breite) * (z->grau.empty() ? 3 : 1)) * b.hoehe)
      falsch("gefilterte Zeilen passen nicht zur Groesse");
  }
}

// Encoding a page costs time linear in its pixels, and a small file may rightly hold a large
// image (an RLE bitmap that skips most of its rows, a PNG of one colour): past a megapixel the
// page is left out, so that the fuzzer's time goes to the readers, not to compressing blank rows.
inline constexpr uint64_t max_seitenpixel = 1u << 20;

// The page built from a loaded image, as the writer gets it. Encoders may fail with Fehler.
inline void seite_bauen(Bild&& b) {
  if (uint64_t(b.kopf.breite) * b.kopf.hoehe > max_seitenpixel) return;
  Seite s = test::seite_vorbereiten("fuzz", std::move(b));
  if (s.strom.empty() && !s.strom_aus_datei) falsch("leerer Bildstrom");
  if (!(s.breite_pt > 0) || !(s.hoehe_pt > 0)) falsch("leere Seite");
}

using Leser = Bild (*)(Quelle&);
using Schnueffler = bool (*)(std::span<const uint8_t>);

// Runs one reader on the input, as _laden would after sniffing: only inputs that the sniffer
// gives to this reader reach it. Fehler and lack of memory are answers; anything else escapes
// and ends the run as a crash.
inline void lesen(Schnueffler ist, Leser leser, const uint8_t* d, std::size_t n) {
  const std::span<const uint8_t> kopf(d, n < 64 ? n : 64);
  if (!ist(kopf)) return;
  try {
    Quelle quelle("fuzz", std::vector<uint8_t>(d, d + n));
    Bild b = leser(quelle);
    pruefen(b);
    seite_bauen(std::move(b));
  } catch (const Fehler&) {
  } catch (const std::bad_alloc&) {
  }
}

}  // namespace paginor::fuzz
