#include "codec/flate.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "codec/deflate.h"
#include "codec/flate_huffman.h"
#include "codec/flate_lz77.h"
#include "codec/stichprobe.h"
#include "codec/zeilenfilter.h"

namespace paginor {

namespace {

constexpr std::size_t bpp = 3;  // bytes per pixel

// Pages up to this size get the smaller level without a trial: the trial would cost more than
// it can save.
constexpr std::size_t probe_ab = 256u << 10;
// The trial: this many bands of rows spread over the page, together about a 32nd of it.
constexpr std::size_t baender = 8;
// At most this many bytes of rows in the trial: on huge pictures a 32nd would be tens of MiB on
// top of the page, and a few rows a band tell as much.
constexpr std::size_t probe_hoechstens = 4u << 20;

// The rows in each band of the trial, for `hoehe` rows of `zeile` bytes.
std::size_t band_zeilen(std::size_t zeile, std::size_t hoehe) {
  return std::max<std::size_t>(
      1, std::min(hoehe / (32 * baender), probe_hoechstens / baender / zeile));
}
constexpr FlateStufe schnell{1}, klein{5}, tief{7};

// The trial's thresholds, each a size as a percentage of another way's size on the sample, as
// the measurements in bench/notes.md ("The trial's thresholds") chose them.
// Literals only where they come to at most this of level 1.
constexpr std::size_t literale_bis = 102;
// flate_stufe: level 5 only where it comes to at most this of level 1.
constexpr std::size_t klein_bis = 90;
// Level 5 at most this of level 1: rows rich in long repeats, where level 7 is tried too ...
constexpr std::size_t reich_bis = 80;
// ... and taken where level 5 comes to more than this of it.
constexpr std::size_t tief_ab = 103;
// flate_stufe: our own match coder in level 5's place where it comes to at most this of it.
constexpr std::size_t eigene_bis = 103;
// rgb_wahl: the fastest way that comes to at most this of the best (our own match coder too) ...
constexpr std::size_t schnellste_bis = 110;
// ... and to at most this of the plain rows' best at level 5 or 7.
constexpr std::size_t roh_bis = 103;

// Whether `groesse` comes to at most `prozent` percent of `von`.
bool hoechstens(std::size_t groesse, std::size_t prozent, std::size_t von) {
  return groesse * 100 <= von * prozent;
}

// Where level 1 makes at most a tenth of a sample, the rows are long repeats, and on those
// libdeflate's level-1 match finder is the slow one: level 5 is faster there and smaller
// (screenshots and rendered pages; bench/notes.md, "libdeflate 1.14's level 1 is the slow one
// on long repeats").
constexpr std::size_t lange_wiederholungen = 10;

// Whether level 1 makes at most a tenth of a sample of `probe` bytes: rows of long repeats.
bool wiederholt(std::size_t gross, std::size_t probe) {
  return gross * lange_wiederholungen <= probe;
}

// The size of our own match coder's Deflate data for a sample, without the 6 bytes of zlib
// header and checksum, as deflate_groesse counts.
std::size_t eigene_groesse(const std::vector<uint8_t>& probe) {
  return flate_lz77_groesse(probe.data(), probe.size()) - 6;
}

// Whether literals win already on the first quarter of each band of a sample (`baender` bands
// of `band` rows of `zeile` bytes, one after the other): where literals are no larger than level
// 1 there, they are within literale_bis on the whole sample too (photos; bench/notes.md, "The
// literal decision on a quarter of the sample"), and level 1, which is slow on rows that hardly
// compress, runs on a quarter of the rows only.
bool literale_schon(const std::vector<uint8_t>& probe, std::size_t zeile, std::size_t band) {
  const std::size_t viertel = std::max<std::size_t>(1, band / 4);
  if (viertel == band) return false;
  std::vector<uint8_t> vorprobe;
  vorprobe.reserve(baender * viertel * zeile);
  for (std::size_t b = 0; b < baender; ++b) {
    const uint8_t* anfang = probe.data() + b * band * zeile;
    vorprobe.insert(vorprobe.end(), anfang, anfang + viertel * zeile);
  }
  return flate_nur_huffman_groesse(vorprobe.data(), vorprobe.size()) <=
         deflate_groesse(vorprobe.data(), vorprobe.size(), schnell.stufe);
}

}  // namespace

// Literals only win wherever matches are rare (photos, noise); level 5 is worth its time only
// where it saves much. A small sample of the rows tells which, for a fraction of what level 1
// costs on the whole page (bench/notes.md). Where level 5 saves much more, the rows are rich in
// long repeats (as in rgb_wahl), and level 7 is taken where level 5 stays above it by more than
// tief_ab: on rows of filter type None (as some writers keep every row) level 5 leaves a page
// above what a plain Flate writer makes of them.
FlateWahl flate_stufe(const uint8_t* zeilen, std::size_t zeile, std::size_t hoehe) {
  if (zeile * hoehe <= probe_ab) return klein;
  const std::size_t band = band_zeilen(zeile, hoehe);
  std::vector<uint8_t> probe;
  probe.reserve(baender * band * zeile);
  baender_abgehen(hoehe, baender, band, [&](std::size_t von, std::size_t bis) {
    probe.insert(probe.end(), zeilen + von * zeile, zeilen + bis * zeile);
  });
  if (literale_schon(probe, zeile, band)) return NurLiterale{};
  const std::size_t n1 = deflate_groesse(probe.data(), probe.size(), schnell.stufe);
  if (hoechstens(flate_nur_huffman_groesse(probe.data(), probe.size()), literale_bis, n1))
    return NurLiterale{};
  const std::size_t n5 = deflate_groesse(probe.data(), probe.size(), klein.stufe);
  if (!hoechstens(n5, klein_bis, n1)) {
    if (!wiederholt(n1, probe.size())) return schnell;
    if (hoechstens(eigene_groesse(probe), eigene_bis, n5)) return EigeneTreffer{};
    return klein;
  }
  if (!hoechstens(n5, reich_bis, n1)) return klein;
  const std::size_t n7 = deflate_groesse(probe.data(), probe.size(), tief.stufe);
  return hoechstens(n5, tief_ab, n7) ? klein : tief;
}

std::vector<uint8_t> flate_komprimieren(const uint8_t* daten, std::size_t n,
                                        const FlateWahl& wahl) {
  if (std::holds_alternative<NurLiterale>(wahl)) return flate_nur_huffman(daten, n);
  if (std::holds_alternative<EigeneTreffer>(wahl)) return flate_lz77(daten, n);
  return zlib_packen(daten, n, std::get<FlateStufe>(wahl).stufe);
}

std::vector<uint8_t> flate_gefiltert(std::vector<uint8_t>&& zeilen, std::size_t zeile,
                                     std::size_t hoehe) {
  std::vector<uint8_t> z =
      flate_komprimieren(zeilen.data(), zeile * hoehe, flate_stufe(zeilen.data(), zeile, hoehe));
  std::vector<uint8_t>().swap(zeilen);
  return z;
}

void zeilen_filtern(std::vector<uint8_t>& rgb, uint32_t breite, uint32_t hoehe) {
  const std::size_t n = std::size_t{breite} * bpp;
  // Row y goes to [y * (n + 1), (y + 1) * (n + 1)), after its source at [y * n, (y + 1) * n):
  // filtering from the last row up, a filtered row only covers source rows already done and its
  // own, whose candidates are made before it is written; the row above stays untouched.
  rgb.resize((n + 1) * hoehe);
  Zeilenfilter filter(n, bpp);
  uint8_t* p = rgb.data();
  for (uint32_t y = hoehe; y-- > 0;) {
    const uint8_t* z = p + y * n;
    const Zeilenfilter::Wahl w = filter.filtern(z, y ? z - n : nullptr);
    uint8_t* ziel = p + y * (n + 1);
    std::memmove(ziel + 1, w.zeile, n);
    ziel[0] = w.typ;
  }
}

namespace {

// The rows of an RGB page, unfiltered: each row moved down to make room for its filter type
// byte, 0 (None), from the last row up, as zeilen_filtern does.
void zeilen_ungefiltert(std::vector<uint8_t>& rgb, uint32_t breite, uint32_t hoehe) {
  const std::size_t n = std::size_t{breite} * bpp;
  rgb.resize((n + 1) * hoehe);
  uint8_t* p = rgb.data();
  for (uint32_t y = hoehe; y-- > 0;) {
    std::memmove(p + y * (n + 1) + 1, p + y * n, n);
    p[y * (n + 1)] = 0;
  }
}

// How an RGB page is stored: its rows filtered or not, and how they are compressed.
struct RgbWahl {
  bool filtern = true;
  FlateWahl flate = klein;
};

// The trial for an RGB page, on the same bands of rows as flate_stufe, each band both filtered
// and unfiltered. The filters win on photos by far; on screenshots and graphics, whose flat
// areas and repeated glyphs Deflate finds as matches in the plain rows, the plain rows are often
// smaller, and then the page needs no filter pass either. The fastest way near the best
// (schnellste_bis) is taken, but none much larger than the plain rows compressed well (roh_bis;
// what a writer that puts decoded rows into Flate unchanged makes): literals only where they are
// near level 1 (literale_bis, as flate_stufe), then plain rows before filtered rows, level 1
// before 5 before 7.
// Rows of long repeats get level 5 where level 1 was chosen, and our own match coder instead of
// level 5 where it stays near it.
RgbWahl rgb_wahl(const uint8_t* rgb, uint32_t breite, uint32_t hoehe) {
  const std::size_t n = std::size_t{breite} * bpp;
  if ((n + 1) * hoehe <= probe_ab) return {true, klein};
  const std::size_t band = band_zeilen(n + 1, hoehe);
  std::vector<uint8_t> gefiltert;
  gefiltert.reserve(baender * band * (n + 1));
  Zeilenfilter filter(n, bpp);
  baender_abgehen(hoehe, baender, band, [&](std::size_t von, std::size_t bis) {
    for (std::size_t y = von; y < bis; ++y) {
      const uint8_t* z = rgb + y * n;
      const Zeilenfilter::Wahl w = filter.filtern(z, y ? z - n : nullptr);
      gefiltert.push_back(w.typ);
      gefiltert.insert(gefiltert.end(), w.zeile, w.zeile + n);
    }
  });
  // Where literals are near level 1 on the filtered rows, there are too few matches for the plain
  // rows to do better.
  if (literale_schon(gefiltert, n + 1, band)) return {true, NurLiterale{}};
  const std::size_t f1 = deflate_groesse(gefiltert.data(), gefiltert.size(), schnell.stufe);
  if (hoechstens(flate_nur_huffman_groesse(gefiltert.data(), gefiltert.size()), literale_bis, f1))
    return {true, NurLiterale{}};
  std::vector<uint8_t> roh;
  roh.reserve(gefiltert.size());
  baender_abgehen(hoehe, baender, band, [&](std::size_t von, std::size_t bis) {
    for (std::size_t y = von; y < bis; ++y) {
      roh.push_back(0);
      roh.insert(roh.end(), rgb + y * n, rgb + (y + 1) * n);
    }
  });
  const std::size_t r1 = deflate_groesse(roh.data(), roh.size(), schnell.stufe);
  const std::size_t f5 = deflate_groesse(gefiltert.data(), gefiltert.size(), klein.stufe);
  const std::size_t r5 = deflate_groesse(roh.data(), roh.size(), klein.stufe);
  // Where level 5 already saves much (reich_bis), the page is rich in long repeats (text on flat
  // ground, rendered graphics): there a deeper match search (level 7) finds much more, and such
  // pages compress fast at any level.
  std::size_t f7 = SIZE_MAX, r7 = SIZE_MAX;
  if (hoechstens(std::min(f5, r5), reich_bis, std::min(f1, r1))) {
    f7 = deflate_groesse(gefiltert.data(), gefiltert.size(), tief.stufe);
    r7 = deflate_groesse(roh.data(), roh.size(), tief.stufe);
  }
  const std::size_t beste = std::min({f1, r1, f5, r5, f7, r7});
  // A deeper level is worth its time only where it saves much, but never is the page left much
  // above the best of the plain rows.
  const std::size_t grenze =
      std::min(beste * schnellste_bis / 100, std::min(r5, r7) * roh_bis / 100);
  const struct {
    std::size_t groesse;
    RgbWahl wahl;
  } wege[] = {{r1, {false, schnell}}, {f1, {true, schnell}}, {r5, {false, klein}},
              {f5, {true, klein}},    {r7, {false, tief}},   {f7, {true, tief}}};
  RgbWahl wahl{true, klein};
  for (const auto& w : wege)
    if (w.groesse <= grenze) {
      wahl = w.wahl;
      break;
    }
  const std::size_t eins = wahl.filtern ? f1 : r1;
  if (!wiederholt(eins, roh.size())) return wahl;
  if (wahl.flate == FlateWahl{schnell}) wahl.flate = klein;
  // Level 5 on rows of long repeats: our own match coder on the same rows, which is faster there,
  // where its sample stays within schnellste_bis of level 5 and the bound above. Only the coder
  // changes: whether the rows are filtered stays as level 5's sizes decided, since the bands of
  // the sample show less of the plain rows' repeats from row to row than the page has
  // (bench/notes.md, "Our own match coder").
  if (wahl.flate == FlateWahl{klein}) {
    const std::size_t fuenf = wahl.filtern ? f5 : r5;
    const std::size_t eigen = eigene_groesse(wahl.filtern ? gefiltert : roh);
    if (hoechstens(eigen, schnellste_bis, fuenf) && eigen <= grenze) wahl.flate = EigeneTreffer{};
  }
  return wahl;
}

}  // namespace

FlateWahl rgb_zeilen_vorbereiten(std::vector<uint8_t>& rgb, uint32_t breite, uint32_t hoehe) {
  const RgbWahl wahl = rgb_wahl(rgb.data(), breite, hoehe);
  if (wahl.filtern)
    zeilen_filtern(rgb, breite, hoehe);
  else
    zeilen_ungefiltert(rgb, breite, hoehe);
  return wahl.flate;
}

namespace {

// Pages of at most this much RGB (about 600 x 580 pixels) are also compressed whole both ways,
// filtered at level ganz_gefiltert and plain at level ganz_roh, and the smallest of those and
// the trial's choice taken: their trial sees a few rows or none, which tell little, and on a small
// page the fixed bytes of the PDF around it weigh as much as a few percent of its stream. A small
// page costs a few milliseconds more.
constexpr std::size_t ganz_bis = 1u << 20;
constexpr int ganz_gefiltert = 8;  // both chosen in bench/notes.md (small lossless files)
constexpr int ganz_roh = 9;

// The rows of `rgb` (breite*hoehe*3 bytes) each with filter type None in front: what
// zeilen_ungefiltert makes in place, into a buffer of its own.
std::vector<uint8_t> ungefiltert_kopiert(const std::vector<uint8_t>& rgb, uint32_t breite,
                                         uint32_t hoehe) {
  const std::size_t n = std::size_t{breite} * bpp;
  std::vector<uint8_t> z((n + 1) * hoehe);
  for (std::size_t y = 0; y < hoehe; ++y) {
    z[y * (n + 1)] = 0;
    std::memcpy(&z[y * (n + 1) + 1], &rgb[y * n], n);
  }
  return z;
}

}  // namespace

std::vector<uint8_t> flate_zeilen(std::vector<uint8_t>& rgb, uint32_t breite, uint32_t hoehe) {
  const std::size_t n = std::size_t{breite} * bpp * hoehe;
  if (n > ganz_bis) {
    const FlateWahl wahl = rgb_zeilen_vorbereiten(rgb, breite, hoehe);
    return flate_komprimieren(rgb.data(), rgb.size(), wahl);
  }
  const RgbWahl wahl = rgb_wahl(rgb.data(), breite, hoehe);
  // Literals only: matches are rare (photos, noise), and a deeper search finds few more.
  if (std::holds_alternative<NurLiterale>(wahl.flate)) {
    zeilen_filtern(rgb, breite, hoehe);
    return flate_komprimieren(rgb.data(), rgb.size(), wahl.flate);
  }
  const std::vector<uint8_t> roh = ungefiltert_kopiert(rgb, breite, hoehe);
  zeilen_filtern(rgb, breite, hoehe);
  const std::vector<uint8_t>& gewaehlt = wahl.filtern ? rgb : roh;
  std::vector<uint8_t> beste = flate_komprimieren(gewaehlt.data(), gewaehlt.size(), wahl.flate);
  bool roh_beste = !wahl.filtern;
  for (const bool roh_zeilen : {false, true}) {
    const std::vector<uint8_t>& zeilen = roh_zeilen ? roh : rgb;
    std::vector<uint8_t> z =
        zlib_packen(zeilen.data(), zeilen.size(), roh_zeilen ? ganz_roh : ganz_gefiltert);
    if (z.size() < beste.size()) {
      beste = std::move(z);
      roh_beste = roh_zeilen;
    }
  }
  // `rgb` holds the rows the stream is made of, as for the larger pages.
  if (roh_beste) std::copy(roh.begin(), roh.end(), rgb.begin());
  return beste;
}

}  // namespace paginor
