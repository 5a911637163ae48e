// Index pages (grey levels, palettes, bilevel) as the engine stores them: each kind of content
// must take the way of storing that suits it, and every reader must show its pixels exactly.
#include <gtest/gtest.h>

#include <iostream>
#include <random>

#include "einzeln.h"
#include "formats/bild.h"
#include "leser.h"
#include "codec/lauflaenge.h"
#include "pdf/pdf_schreiber.h"
#include "pdf/seite.h"
#include "werkzeug.h"

namespace {

// PDF 32000-1, 7.4.5, read independently of the encoder: false on data that breaks the rules.
bool lauflaenge_lesen(const std::vector<uint8_t>& d, std::vector<uint8_t>& aus) {
  for (std::size_t i = 0; i < d.size();) {
    const uint8_t l = d[i++];
    if (l == 128) return i == d.size();
    if (l < 128) {
      if (i + l + 1 > d.size()) return false;
      aus.insert(aus.end(), d.begin() + i, d.begin() + i + l + 1);
      i += l + 1;
    } else {
      if (i >= d.size()) return false;
      aus.insert(aus.end(), 257 - l, d[i++]);
    }
  }
  return false;  // no end-of-data byte
}

TEST(flate_index_test, run_length_data_reads_back_for_runs_and_literals_of_every_edge_length) {
  std::mt19937 zufall(7);
  std::vector<std::vector<uint8_t>> faelle = {{}, {5}, {5, 5}, {5, 5, 5}, {1, 2}, {1, 2, 2, 2}};
  for (const std::size_t n : {1, 2, 3, 4, 7, 8, 9, 127, 128, 129, 130, 255, 256, 257, 1000}) {
    faelle.push_back(std::vector<uint8_t>(n, 0xFF));  // one run
    std::vector<uint8_t> wort(n);                     // literals only
    for (std::size_t i = 0; i < n; ++i) wort[i] = static_cast<uint8_t>(i * 7 + 1);
    faelle.push_back(wort);
    std::vector<uint8_t> gemischt = wort;  // a literal piece, a run, a literal piece
    gemischt.insert(gemischt.end(), n, 9);
    gemischt.insert(gemischt.end(), wort.begin(), wort.end());
    faelle.push_back(gemischt);
  }
  for (int k = 0; k < 50; ++k) {  // runs of random lengths, some a byte or two
    std::vector<uint8_t> d;
    while (d.size() < 3000)
      d.insert(d.end(), zufall() % 300 + 1, static_cast<uint8_t>(zufall() % 3));
    faelle.push_back(d);
  }
  for (const auto& f : faelle) {
    std::vector<uint8_t> l, zurueck;
    paginor::lauflaenge(f.data(), f.size(), l);
    EXPECT_LE(l.size(), f.size() + (f.size() + 127) / 128 + 1) << f.size();
    ASSERT_TRUE(lauflaenge_lesen(l, zurueck)) << f.size();
    EXPECT_TRUE(zurueck == f) << f.size();
  }
}

struct Seite {
  const char* name;
  int w, h, bits;      // bits per index: 1 (bilevel) or 8
  bool stufen;         // grey levels (the table a ramp)
  const char* filter;  // what the stream dictionary must say
};

// Index rows for each kind of content: a document (text on white), a 1-bit text page, a grey
// photo (smooth with noise), a dithered palette picture, and a page of runs of every edge length.
std::vector<uint8_t> indizes(const Seite& s) {
  std::mt19937 zufall(static_cast<unsigned>(s.w * 31 + s.h));
  const std::size_t zeile = (std::size_t(s.w) * s.bits + 7) / 8;
  std::vector<uint8_t> d(zeile * s.h, s.bits == 1 ? 0xFF : 255);
  const std::string n = s.name;
  for (int y = 0; y < s.h; ++y) {
    uint8_t* z = &d[y * zeile];
    for (int x = 0; x < s.w; ++x) {
      uint8_t v = 255;
      if (n == "dokument" || n == "bilevel") {
        // lines of "glyphs": small dark blocks with grey edges, every 40 rows
        const int abstand = s.bits == 1 ? 80 : 40;  // a 1-bit page's bytes hold 8 pixels
        if (y % abstand < 12 && x > 100 && x < s.w - 100 && (x / 9) % 3 != 0)
          v = static_cast<uint8_t>((x + y) % 5 == 0 ? 128 : zufall() % 40);
      } else if (n == "foto") {
        v = static_cast<uint8_t>((x + 2 * y) / 3 + zufall() % 24);
      } else if (n == "raster") {
        v = static_cast<uint8_t>(zufall());
      } else {  // kanten: runs of 1..260 bytes of changing values on white
        if (y % 10 == 0) v = static_cast<uint8_t>(((x * x / 7) % 260) % 3 * 60);
      }
      if (s.bits == 1) {
        if (v < 128) z[x / 8] = static_cast<uint8_t>(z[x / 8] & ~(0x80 >> (x % 8)));
      } else {
        z[x] = v;
      }
    }
  }
  return d;
}

TEST(flate_index_test, each_kind_of_index_page_is_stored_its_own_way_and_every_reader_shows_it) {
  const Seite faelle[] = {
      {"dokument", 900, 600, 8, true, "/Filter [/FlateDecode /RunLengthDecode]"},
      {"bilevel", 900, 600, 1, false, "/Filter [/FlateDecode /RunLengthDecode]"},
      {"foto", 500, 400, 8, true, "/Predictor 15"},
      {"raster", 400, 300, 8, false, "/Filter /FlateDecode /Length"},
      {"kanten", 1000, 500, 8, false, "/Filter [/FlateDecode /RunLengthDecode]"},
  };
  for (const Seite& s : faelle) {
    SCOPED_TRACE(s.name);
    paginor::Bild b;
    b.kopf.breite = static_cast<uint32_t>(s.w);
    b.kopf.hoehe = static_cast<uint32_t>(s.h);
    paginor::Index ix;
    ix.stufen = s.stufen;
    ix.daten = indizes(s);
    const int eintraege = 1 << s.bits;
    for (int i = 0; i < eintraege; ++i)
      for (int c = 0; c < 3; ++c)
        ix.palette.push_back(s.stufen || s.bits == 1
                                 ? static_cast<uint8_t>(i * 255 / (eintraege - 1))
                                 : static_cast<uint8_t>(i * (c + 3) + c * 50));
    test::Raster erwartet;
    erwartet.breite = s.w;
    erwartet.hoehe = s.h;
    const std::size_t zeile = (std::size_t(s.w) * s.bits + 7) / 8;
    for (int y = 0; y < s.h; ++y)
      for (int x = 0; x < s.w; ++x) {
        const uint8_t byte = ix.daten[y * zeile + x * s.bits / 8];
        const int i = s.bits == 1 ? (byte >> (7 - x % 8)) & 1 : byte;
        for (int c = 0; c < 3; ++c) erwartet.rgb.push_back(ix.palette[i * 3 + c]);
      }
    b.ablage = std::move(ix);

    test::TempOrdner t;
    const std::string pdf = t / "seite.pdf";
    std::FILE* f = std::fopen(pdf.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    {
      paginor::PdfSchreiber schreiber(f, pdf);
      schreiber.seite(test::seite_vorbereiten(pdf, std::move(b)));
      schreiber.abschliessen();
    }
    std::fclose(f);
    const auto bytes = test::lesen(pdf);
    EXPECT_NE(std::string(bytes.begin(), bytes.end()).find(s.filter), std::string::npos);
    EXPECT_TRUE(test::qpdf_ok(pdf));
    for (const test::Ansicht& a : test::alle_leser(pdf, 1, s.w, s.h)) {
      if (!a.fehlt.empty()) {
        std::cout << "[ SKIPPED  ] " << a.leser << ": " << a.fehlt << "\n";
        continue;
      }
      EXPECT_EQ(test::max_abweichung(a.bild, erwartet), 0) << a.leser;
    }
  }
}

}  // namespace
