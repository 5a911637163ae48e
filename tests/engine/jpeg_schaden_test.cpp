// JPEGs whose damage each PDF reader would repair its own way: tables a scan uses but that are
// not defined before it, scans of components or with parameters the frame's process does not
// allow, more than one frame. Each loaded before as a page that readers draw blank or refuse.
#include <gtest/gtest.h>

#include <cstdio>
#include <jpeglib.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "bilder.h"
#include "libjpeg_roh.h"
#include "werkzeug.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A marker segment of a JPEG: where its FF stands and where its segment ends (for SOS, its
// header; the entropy-coded data follows).
struct Segment {
  uint8_t marker;
  std::size_t ab, ende;
};

// The segments of a JPEG in file order, the entropy-coded data stepped over, up to EOI.
std::vector<Segment> segmente(const Bytes& j) {
  std::vector<Segment> s;
  std::size_t i = 2;
  while (i + 1 < j.size()) {
    const uint8_t m = j[i + 1];
    if (j[i] != 0xFF || m == 0xFF) {
      ++i;
      continue;
    }
    if (m == 0x00 || (m >= 0xD0 && m <= 0xD7)) {
      i += 2;
      continue;
    }
    if (m == 0xD9) {
      s.push_back({m, i, i + 2});
      break;
    }
    const std::size_t ende = i + 2 + (std::size_t{j[i + 2]} << 8 | j[i + 3]);
    s.push_back({m, i, ende});
    i = ende;
  }
  return s;
}

// The `n`-th segment with `marker` (from 0).
Segment segment(const Bytes& j, uint8_t marker, int n = 0) {
  for (const Segment& s : segmente(j))
    if (s.marker == marker && n-- == 0) return s;
  throw std::runtime_error("Segment fehlt");
}

// Every segment with `marker` taken out and, if `ans_ende`, put back just before EOI.
Bytes verlegt(const Bytes& j, uint8_t marker, bool ans_ende) {
  Bytes rest, weg;
  std::size_t i = 0;
  for (const Segment& s : segmente(j)) {
    if (s.marker != marker) continue;
    rest.insert(rest.end(), j.begin() + i, j.begin() + s.ab);
    weg.insert(weg.end(), j.begin() + s.ab, j.begin() + s.ende);
    i = s.ende;
  }
  rest.insert(rest.end(), j.begin() + i, j.end() - 2);
  if (ans_ende) rest.insert(rest.end(), weg.begin(), weg.end());
  rest.insert(rest.end(), {0xFF, 0xD9});
  return rest;
}

// The byte `feld` after the segment's length field set to `wert`.
Bytes gesetzt(Bytes j, const Segment& s, std::size_t feld, uint8_t wert) {
  j.at(s.ab + 4 + feld) = wert;
  return j;
}

// `j` with the bytes of `s` inserted again just before EOI.
Bytes nochmal_am_ende(const Bytes& j, const Segment& s) {
  Bytes r(j.begin(), j.end() - 2);
  r.insert(r.end(), j.begin() + s.ab, j.begin() + s.ende);
  r.insert(r.end(), {0xFF, 0xD9});
  return r;
}

struct Fall {
  const char* name;
  Bytes daten;
  const char* ursache;
};

void erwarte_fehler(const std::vector<Fall>& faelle) {
  test::TempOrdner t;
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.name);
    const test::Umwandlung u = test::umwandeln(t, f.daten, "x.jpg", test::darf_scheitern);
    EXPECT_EQ(u.fehler, t / "x.jpg" + ": beschaedigte JPEG-Datei (" + f.ursache + ")");
    EXPECT_EQ(u.pdf, "");
  }
}

TEST(jpeg_schaden_test, tables_a_scan_uses_must_be_defined_before_it) {
  const test::Raster m = test::muster(48, 32);
  const Bytes basis = test::jpeg_bauen(m);
  const Bytes progressiv = test::jpeg_bauen(m, {.progressiv = true});
  const Segment sof = segment(basis, 0xC0), sos = segment(basis, 0xDA);
  // The SOF payload: P, Y, X, Nf, then Ci, HiVi, Tqi for each component.
  erwarte_fehler({
      {"no DQT at all", verlegt(basis, 0xDB, false), "Quantisierungstabelle 0 fehlt"},
      {"DQT only after the scan", verlegt(basis, 0xDB, true), "Quantisierungstabelle 0 fehlt"},
      {"frame names table 3", gesetzt(basis, sof, 6 + 3 * 1 + 2, 3),
       "Quantisierungstabelle 3 fehlt"},
      {"no DHT before the scan", verlegt(basis, 0xC4, true), "DC-Huffman-Tabelle 0 fehlt"},
      {"scan names AC table 2", gesetzt(basis, sos, 2, 0x02), "AC-Huffman-Tabelle 2 fehlt"},
      {"scan names DC table 3", gesetzt(basis, sos, 2, 0x30), "DC-Huffman-Tabelle 3 fehlt"},
      {"progression without DHT", verlegt(progressiv, 0xC4, true), "DC-Huffman-Tabelle 0 fehlt"},
      // The first DC table's first symbol (the byte after Tc/Th and the 16 counts) made 0x7E.
      {"DC table with a symbol above 15", gesetzt(basis, segment(basis, 0xC4), 17, 0x7E),
       "DC-Huffman-Tabelle 0 unlesbar"},
  });
}

TEST(jpeg_schaden_test, scans_must_fit_the_frame_and_its_process) {
  const test::Raster m = test::muster(48, 32);
  const Bytes basis = test::jpeg_bauen(m);
  const Bytes progressiv = test::jpeg_bauen(m, {.progressiv = true});
  const Segment sos = segment(basis, 0xDA);
  // libjpeg's simple progression for YCbCr: DC of all three first (Ss, Se, Ah/Al at 7, 8, 9),
  // then luma's coefficients 1-5 with Al 2 (one component: at 3, 4, 5), ..., and later a
  // refinement of luma 1-63 from bit 2 to bit 1.
  const Segment dc = segment(progressiv, 0xDA, 0), ac = segment(progressiv, 0xDA, 1);
  const Segment zweites = segment(progressiv, 0xDA, 2);
  const Segment letzter_dc = segment(progressiv, 0xDA, 6);
  ASSERT_EQ(progressiv[letzter_dc.ab + 4], 3);  // the DC refinement of all three components
  ASSERT_EQ(progressiv[ac.ab + 4 + 5], 0x02);   // Ah 0, Al 2
  erwarte_fehler({
      {"baseline scan from coefficient 1", gesetzt(basis, sos, 7, 1),
       "unzulaessige Scan-Parameter fuer sequentielle Kodierung (Ss 1, Se 63, Ah 0, Al 0)"},
      {"baseline scan up to 62", gesetzt(basis, sos, 8, 62),
       "unzulaessige Scan-Parameter fuer sequentielle Kodierung (Ss 0, Se 62, Ah 0, Al 0)"},
      {"baseline scan with a point transform", gesetzt(basis, sos, 9, 0x01),
       "unzulaessige Scan-Parameter fuer sequentielle Kodierung (Ss 0, Se 63, Ah 0, Al 1)"},
      {"progressive DC scan with AC coefficients", gesetzt(progressiv, dc, 8, 5),
       "unzulaessige Scan-Parameter fuer progressive Kodierung (Ss 0, Se 5, Ah 0, Al 1)"},
      {"progressive AC band ending before it starts", gesetzt(progressiv, ac, 4, 0),
       "unzulaessige Scan-Parameter fuer progressive Kodierung (Ss 1, Se 0, Ah 0, Al 2)"},
      {"progressive refinement by two bits", gesetzt(progressiv, ac, 5, 0x20),
       "unzulaessige Scan-Parameter fuer progressive Kodierung (Ss 1, Se 5, Ah 2, Al 0)"},
      // The first pass of 1-5 now ends at bit 3, the refinement still starts from bit 2.
      {"progression out of order", gesetzt(progressiv, ac, 5, 0x03),
       "unzulaessige Folge progressiver Scans (Ss 1, Se 63, Ah 2, Al 1)"},
      {"a later scan names a component the frame lacks", gesetzt(progressiv, zweites, 1, 9),
       "ein Scan nennt die Farbkomponente 9, die das Bild nicht hat"},
      // The DC refinement of all three (Cs at 1, 3, 5) naming Cr before Cb.
      {"an interleaved scan out of the frame's order",
       gesetzt(gesetzt(progressiv, letzter_dc, 3, 3), letzter_dc, 5, 2),
       "ein Scan nennt die Farbkomponenten nicht in der Reihenfolge des Bildes"},
      {"a second frame after the scan", nochmal_am_ende(basis, segment(basis, 0xC0)),
       "mehr als ein Bild (2 Frames)"},
      // Cb sampled 3x1 beside luma's 2x2 (the SOF's HiVi of the second component).
      {"sampling that no whole factor enlarges", gesetzt(basis, segment(basis, 0xC0), 10, 0x31),
       "Abtastfaktoren 2x2 teilen die groessten nicht (3x2)"},
  });
}

// Segments between the scans, which libjpeg reads while it decodes: one it can't read stops it
// with an error there, and the page stays blank in the readers built on it.
TEST(jpeg_schaden_test, segments_between_scans_must_be_ones_a_decoder_reads) {
  const Bytes progressiv = test::jpeg_bauen(test::muster(48, 32), {.progressiv = true});
  const std::size_t vor = segment(progressiv, 0xDA, 1).ab;  // before the second scan
  const auto eingefuegt = [&](const Bytes& segment) {
    Bytes j = progressiv;
    j.insert(j.begin() + static_cast<std::ptrdiff_t>(vor), segment.begin(), segment.end());
    return j;
  };
  erwarte_fehler({
      // DC table 0 conditioned with a lower bound 3 above its upper bound 0.
      {"DAC with L above U", eingefuegt({0xFF, 0xCC, 0x00, 0x04, 0x00, 0x03}),
       "Tabelle der arithmetischen Kodierung unlesbar"},
      {"DAC of an odd length", eingefuegt({0xFF, 0xCC, 0x00, 0x03, 0x10}),
       "Tabelle der arithmetischen Kodierung unlesbar"},
      {"DRI of three bytes", eingefuegt({0xFF, 0xDD, 0x00, 0x05, 0x00, 0x00, 0x00}),
       "Neustart-Intervall unlesbar"},
      {"a JPGn extension marker", eingefuegt({0xFF, 0xF3, 0x00, 0x04, 0x00, 0x00}),
       "unerwartete Marke FFF3"},
      {"a second SOI", eingefuegt({0xFF, 0xD8}), "unerwartete Marke FFD8"},
  });
}

}  // namespace

namespace {

// Where the `n`-th scan's entropy-coded data lies (from its header's end to the next marker
// that is no restart marker).
std::pair<std::size_t, std::size_t> scandaten(const Bytes& j, int n) {
  const Segment s = segment(j, 0xDA, n);
  std::size_t i = s.ende;
  while (i + 1 < j.size() &&
         !(j[i] == 0xFF && j[i + 1] != 0x00 && !(j[i + 1] >= 0xD0 && j[i + 1] <= 0xD7)))
    ++i;
  return {s.ende, i};
}

// The scan's data cut at `anteil` and the rest of the file (its later scans) dropped; EOI put
// after the cut, as a file closed again after damage looks.
Bytes abgeschnitten(const Bytes& j, int scan, double anteil) {
  const auto [ab, bis] = scandaten(j, scan);
  std::size_t schnitt = ab + static_cast<std::size_t>(static_cast<double>(bis - ab) * anteil);
  while (j[schnitt - 1] == 0xFF) --schnitt;
  Bytes r(j.begin(), j.begin() + static_cast<std::ptrdiff_t>(schnitt));
  r.insert(r.end(), {0xFF, 0xD9});
  return r;
}

// Sixteen bytes in the middle of the scan's data changed, none made FF.
Bytes verfaelscht(Bytes j, int scan) {
  const auto [ab, bis] = scandaten(j, scan);
  for (std::size_t i = (ab + bis) / 2, k = 0; k < 16; ++i, ++k)
    if (j[i] != 0xFF && j[i - 1] != 0xFF)
      j[i] = static_cast<uint8_t>(j[i] ^ 0x5A) == 0xFF ? 0 : j[i] ^ 0x5A;
  return j;
}

}  // namespace

// A passed-through JPEG is checked to decode to exactly the blocks its frame needs: data cut
// short and closed with an end marker, or changed inside a scan without restart markers, fail
// (readers each drew their own repair of them); intact ones of every layout keep their bytes.
TEST(jpeg_schaden_test, scan_data_must_decode_whole_to_every_block) {
  const test::Raster m = test::muster(160, 120), klein = test::muster(37, 21);
  const Bytes basis = test::jpeg_bauen(m), progressiv = test::jpeg_bauen(m, {.progressiv = true});
  const auto mit = [&](const test::Raster& r, const std::function<void(jpeg_compress_struct&)>& f) {
    return test::jpeg_roh(r.breite, r.hoehe, 3, JCS_RGB, r.rgb, f);
  };
  const Bytes intakt[] = {
      basis,
      progressiv,
      test::jpeg_bauen(klein),
      test::jpeg_bauen(klein, {.progressiv = true, .subsampling = false}),
      mit(klein, [](auto& c) { c.restart_interval = 1; }),
      mit(m,
          [](auto& c) {
            c.restart_in_rows = 1;
            jpeg_simple_progression(&c);
          }),
      mit(m, [](auto& c) { c.optimize_coding = TRUE; }),
      // One scan per component, not interleaved.
      mit(m,
          [](auto& c) {
            static const jpeg_scan_info skript[] = {
                {1, {0}, 0, 63, 0, 0}, {1, {1}, 0, 63, 0, 0}, {1, {2}, 0, 63, 0, 0}};
            c.scan_info = skript;
            c.num_scans = 3;
          }),
  };
  // Bytes after a scan's or an interval's last block, which every reader steps over alike.
  const auto mit_rest = [](Bytes j, std::size_t vor) {
    j.insert(j.begin() + static_cast<std::ptrdiff_t>(vor), {0x12, 0x34, 0x56});
    return j;
  };
  const Bytes neustarts = mit(klein, [](auto& c) { c.restart_interval = 1; });
  std::size_t erster_rst = scandaten(neustarts, 0).first;
  while (!(neustarts[erster_rst] == 0xFF && neustarts[erster_rst + 1] >= 0xD0 &&
           neustarts[erster_rst + 1] <= 0xD7))
    ++erster_rst;
  const Bytes mit_resten[] = {mit_rest(basis, basis.size() - 2), mit_rest(neustarts, erster_rst)};
  test::TempOrdner t;
  for (const Bytes& j : mit_resten) {
    const test::Umwandlung u = test::umwandeln(t, j, "rest.jpg");
    EXPECT_TRUE(test::bildstrom(u.pdf) == j);
  }
  for (const Bytes& j : intakt) {
    const test::Umwandlung u = test::umwandeln(t, j, "ganz.jpg");
    EXPECT_TRUE(test::bildstrom(u.pdf) == j);
  }

  const std::vector<Segment> teile = segmente(progressiv);
  const auto scans =
      std::count_if(teile.begin(), teile.end(), [](const Segment& s) { return s.marker == 0xDA; });
  const int letzter = static_cast<int>(scans) - 1;
  const struct {
    const char* name;
    Bytes daten;
  } faelle[] = {
      {"baseline cut at two thirds", abgeschnitten(basis, 0, 2.0 / 3)},
      {"baseline cut just before its end", abgeschnitten(basis, 0, 0.98)},
      {"baseline changed inside", verfaelscht(basis, 0)},
      {"progressive DC scan changed inside", verfaelscht(progressiv, 0)},
      {"progressive first AC scan cut", abgeschnitten(progressiv, 1, 0.5)},
      {"progressive last refinement cut", abgeschnitten(progressiv, letzter, 0.5)},
      {"progressive last refinement changed inside", verfaelscht(progressiv, letzter)},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    const test::Umwandlung u = test::umwandeln(t, f.daten, "x.jpg", test::darf_scheitern);
    EXPECT_EQ(u.fehler.rfind(t / "x.jpg" + ": beschaedigte JPEG-Datei (", 0), 0u) << u.fehler;
    EXPECT_EQ(u.pdf, "");
  }
}

// Large scans are read with a wider look-up of several coefficients at once than small ones:
// dense photos of a few megapixels (grain over a pattern, so that the blocks hold coefficients
// of every size) pass with their bytes, and the same damage fails them as it fails small ones.
TEST(jpeg_schaden_test, large_dense_scans_are_checked_as_strictly_as_small_ones) {
  test::Raster m = test::muster(1024, 768);
  uint32_t zufall = 12345;
  for (uint8_t& v : m.rgb) {
    zufall = zufall * 1103515245u + 12345u;
    v = static_cast<uint8_t>(std::clamp(int{v} + static_cast<int>(zufall >> 27) - 16, 0, 255));
  }
  const Bytes fotos[] = {
      test::jpeg_bauen(m, {.qualitaet = 92}),
      test::jpeg_bauen(m, {.qualitaet = 98, .subsampling = false}),
      test::jpeg_roh(m.breite, m.hoehe, 3, JCS_RGB, m.rgb,
                     [](jpeg_compress_struct& c) {
                       c.optimize_coding = TRUE;
                       c.restart_in_rows = 5;
                     }),
  };
  test::TempOrdner t;
  for (const Bytes& foto : fotos) {
    const test::Umwandlung u = test::umwandeln(t, foto, "gross.jpg");
    EXPECT_TRUE(test::bildstrom(u.pdf) == foto);
  }
  const std::string abgerissen = "die Bilddaten eines Scans enden vor seinem letzten Block";
  const Fall faelle[] = {
      {"cut at two thirds", abgeschnitten(fotos[0], 0, 2.0 / 3), abgerissen.c_str()},
      {"cut just before its end", abgeschnitten(fotos[0], 0, 0.995), abgerissen.c_str()},
      {"changed inside", verfaelscht(fotos[0], 0),
       "ein Koeffizient jenseits seines Blocks in den Bilddaten"},
      {"4:4:4 cut", abgeschnitten(fotos[1], 0, 0.5), abgerissen.c_str()},
  };
  erwarte_fehler({std::begin(faelle), std::end(faelle)});
}

// The scan checks of later entries run ahead on other threads; the job still fails on the
// first damaged entry in list order, with the message that entry gives alone, and writes
// nothing, in either mode, however many entries after it are damaged too.
TEST(jpeg_schaden_test, the_first_damaged_entry_in_list_order_decides_the_message) {
  const test::Raster m = test::muster(160, 120);
  const Bytes basis = test::jpeg_bauen(m), progressiv = test::jpeg_bauen(m, {.progressiv = true});
  test::TempOrdner t;
  const std::string allein =
      test::umwandeln(t, verfaelscht(basis, 0), "b.jpg", test::darf_scheitern).fehler;
  ASSERT_EQ(allein.rfind(t / "b.jpg" + ": beschaedigte JPEG-Datei (", 0), 0u) << allein;
  test::schreiben(t.pfad() / "b.jpg", verfaelscht(basis, 0));
  // Damaged in a way of their own, so that a message from them would show.
  test::schreiben(t.pfad() / "c.jpg", abgeschnitten(progressiv, 1, 0.5));
  test::schreiben(t.pfad() / "d.jpg", verfaelscht(progressiv, 0));
  const std::vector<std::vector<std::string>> listen = {
      {t / "a.jpg", t / "b.jpg", t / "c.jpg"},
      {t / "a.jpg", t / "b.jpg", t / "c.jpg", t / "a.jpg", t / "d.jpg", t / "c.jpg", t / "d.jpg"},
  };
  test::schreiben(t.pfad() / "a.jpg", basis);
  std::filesystem::create_directory(t.pfad() / "aus");
  for (const auto& liste : listen) {
    for (const bool sammeln : {true, false}) {
      SCOPED_TRACE(std::to_string(liste.size()) +
                   (sammeln ? " entries collected" : " entries per image"));
      EXPECT_EQ(test::fehlermeldung(liste, sammeln ? t / "aus/x.pdf" : t / "aus", sammeln), allein);
      EXPECT_TRUE(std::filesystem::is_empty(t.pfad() / "aus"));
    }
  }
}
