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
  return std::max<std::size_t>(1, std::min(hoehe / (32 * baender), probe_hoechstens / baender / zeile));
}
constexpr int schnell = 1, klein = 5, tief = 7;

// Where level 1 makes at most a tenth of a sample, the rows are long repeats, and on those
// libdeflate's level-1 match finder is the slow one: it takes 1.5 to 2 times the time of level 5
// and leaves the page 4 to 15 % larger (screenshots and rendered pages, bench/notes.md). Below
// about 8 to 1 level 1 is the faster of the two.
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
// 1 there (photos: 3 % smaller), they are within the 2 % of the whole sample too, and level 1,
// which is slow on rows that hardly compress, runs on a quarter of the rows only.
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
         deflate_groesse(vorprobe.data(), vorprobe.size(), schnell);
}

}  // namespace

// Literals only win wherever matches are rare (photos, noise); level 5 is worth its time only
// where it saves much. A small sample of the rows tells which, for a fraction of what level 1
// costs on the whole page (bench/notes.md). Where level 5 saves a fifth, the rows are rich in
// long repeats (as in rgb_wahl), and level 7 is taken where level 5 stays more than 3 % above
// it: on rows of filter type None (as some writers keep every row) level 5 leaves a page up to
// 7 % above what a plain Flate writer makes of them.
int flate_stufe(const uint8_t* zeilen, std::size_t zeile, std::size_t hoehe) {
  if (zeile * hoehe <= probe_ab) return klein;
  const std::size_t band = band_zeilen(zeile, hoehe);
  std::vector<uint8_t> probe;
  probe.reserve(baender * band * zeile);
  baender_abgehen(hoehe, baender, band, [&](std::size_t von, std::size_t bis) {
    probe.insert(probe.end(), zeilen + von * zeile, zeilen + bis * zeile);
  });
  if (literale_schon(probe, zeile, band)) return flate_nur_literale;
  const std::size_t n1 = deflate_groesse(probe.data(), probe.size(), schnell);
  if (flate_nur_huffman_groesse(probe.data(), probe.size()) * 100 <= n1 * 102)
    return flate_nur_literale;
  const std::size_t n5 = deflate_groesse(probe.data(), probe.size(), klein);
  if (n5 * 100 > n1 * 90) {
    if (!wiederholt(n1, probe.size())) return schnell;
    return eigene_groesse(probe) * 100 <= n5 * 103 ? flate_eigene_treffer : klein;
  }
  if (n5 * 100 > n1 * 80) return klein;
  const std::size_t n7 = deflate_groesse(probe.data(), probe.size(), tief);
  return n5 * 100 > n7 * 103 ? tief : klein;
}

std::vector<uint8_t> flate_komprimieren(const uint8_t* daten, std::size_t n, int stufe) {
  if (stufe == flate_nur_literale) return flate_nur_huffman(daten, n);
  if (stufe == flate_eigene_treffer) return flate_lz77(daten, n);
  return zlib_packen(daten, n, stufe);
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
  int stufe = klein;
};

// The trial for an RGB page, on the same bands of rows as flate_stufe, each band both filtered
// and unfiltered. The filters win on photos by far; on screenshots and graphics, whose flat
// areas and repeated glyphs Deflate finds as matches in the plain rows, the plain rows are often
// smaller, and then the page needs no filter pass either. The fastest way within 10 % of the
// best is taken, but none much larger than the plain rows compressed well (what a writer that
// puts decoded rows into Flate unchanged makes): literals only where they are within 2 % of
// level 1 (as flate_stufe), then plain rows before filtered rows, level 1 before 5 before 7.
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
  // Where literals are within 2 % of level 1 on the filtered rows, there are too few matches for
  // the plain rows to do better.
  if (literale_schon(gefiltert, n + 1, band)) return {true, flate_nur_literale};
  const std::size_t f1 = deflate_groesse(gefiltert.data(), gefiltert.size(), schnell);
  if (flate_nur_huffman_groesse(gefiltert.data(), gefiltert.size()) * 100 <= f1 * 102)
    return {true, flate_nur_literale};
  std::vector<uint8_t> roh;
  roh.reserve(gefiltert.size());
  baender_abgehen(hoehe, baender, band, [&](std::size_t von, std::size_t bis) {
    for (std::size_t y = von; y < bis; ++y) {
      roh.push_back(0);
      roh.insert(roh.end(), rgb + y * n, rgb + (y + 1) * n);
    }
  });
  const std::size_t r1 = deflate_groesse(roh.data(), roh.size(), schnell);
  const std::size_t f5 = deflate_groesse(gefiltert.data(), gefiltert.size(), klein);
  const std::size_t r5 = deflate_groesse(roh.data(), roh.size(), klein);
  // Where level 5 already saves a fifth, the page is rich in long repeats (text on flat ground,
  // rendered graphics): there a deeper match search (level 7) finds much more, and such pages
  // compress fast at any level.
  std::size_t f7 = SIZE_MAX, r7 = SIZE_MAX;
  if (std::min(f5, r5) * 100 <= std::min(f1, r1) * 80) {
    f7 = deflate_groesse(gefiltert.data(), gefiltert.size(), tief);
    r7 = deflate_groesse(roh.data(), roh.size(), tief);
  }
  const std::size_t beste = std::min({f1, r1, f5, r5, f7, r7});
  // A deeper level is worth its time only where it saves much (flate_stufe's 10 %), but never is
  // the page left more than 3 % above the best of the plain rows.
  const std::size_t grenze = std::min(beste * 110 / 100, std::min(r5, r7) * 103 / 100);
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
  if (wahl.stufe == schnell) wahl.stufe = klein;
  // Level 5 on rows of long repeats: our own match coder on the same rows, which is two to three
  // times faster there, where its sample stays within the 10 % and the bound above. Only the
  // coder changes: whether the rows are filtered stays as level 5's sizes decided, since the
  // bands of the sample show less of the plain rows' repeats from row to row than the page has
  // (a lossless WebP screenshot: plain rows 12 % smaller on the page, the filtered rows of our
  // coder 0.3 % smaller in the sample).
  if (wahl.stufe == klein) {
    const std::size_t fuenf = wahl.filtern ? f5 : r5;
    const std::size_t eigen = eigene_groesse(wahl.filtern ? gefiltert : roh);
    if (eigen * 100 <= fuenf * 110 && eigen <= grenze) wahl.stufe = flate_eigene_treffer;
  }
  return wahl;
}

}  // namespace

int rgb_zeilen_vorbereiten(std::vector<uint8_t>& rgb, uint32_t breite, uint32_t hoehe) {
  const RgbWahl wahl = rgb_wahl(rgb.data(), breite, hoehe);
  if (wahl.filtern)
    zeilen_filtern(rgb, breite, hoehe);
  else
    zeilen_ungefiltert(rgb, breite, hoehe);
  return wahl.stufe;
}

std::vector<uint8_t> flate_zeilen(std::vector<uint8_t>&& rgb, uint32_t breite, uint32_t hoehe) {
  const int stufe = rgb_zeilen_vorbereiten(rgb, breite, hoehe);
  std::vector<uint8_t> z = flate_komprimieren(rgb.data(), rgb.size(), stufe);
  std::vector<uint8_t>().swap(rgb);
  return z;
}

}  // namespace paginor
