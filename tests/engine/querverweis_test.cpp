// The cross-reference section: a classic table while every offset fits in its ten digits, a
// cross-reference stream beyond, which real readers accept in place of the table.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "einzeln.h"
#include "bilder.h"
#include "pdf/pdf_schreiber.h"
#include "pdf/querverweis.h"
#include "pdf/seite.h"
#include "werkzeug.h"

namespace {

// The entries of a cross-reference stream made by querverweis: type, field 2, field 3.
struct Eintrag {
  int typ;
  uint64_t wert;
  unsigned generation;
};

std::vector<Eintrag> eintraege(const std::string& x, int& breite) {
  // "/W [1 <breite> 2] ... /Length <n> >>" and the stream data after "stream\n".
  const std::size_t w_an = x.find("/W [1 ");
  const std::size_t l_an = x.find("/Length ", w_an);
  const std::size_t daten = x.find(">>\nstream\n", l_an);
  breite = 0;
  EXPECT_TRUE(w_an != std::string::npos && l_an != std::string::npos && daten != std::string::npos)
      << x;
  if (daten == std::string::npos) return {};
  EXPECT_EQ(x.substr(w_an + 7, 3), " 2]");
  breite = x[w_an + 6] - '0';
  const std::size_t laenge = std::stoul(x.substr(l_an + 8));
  const std::size_t anfang = daten + 10;
  std::vector<Eintrag> v;
  const std::size_t w = 3 + static_cast<std::size_t>(breite);
  EXPECT_EQ(laenge % w, 0u);
  for (std::size_t i = anfang; i + w <= anfang + laenge; i += w) {
    Eintrag e{static_cast<uint8_t>(x[i]), 0, 0};
    for (int k = 0; k < breite; ++k) e.wert = (e.wert << 8) | static_cast<uint8_t>(x[i + 1 + k]);
    e.generation = (unsigned{static_cast<uint8_t>(x[i + 1 + breite])} << 8) |
                   static_cast<uint8_t>(x[i + 2 + breite]);
    v.push_back(e);
  }
  EXPECT_EQ(x.substr(anfang + laenge, 11), "\nendstream\n");
  return v;
}

TEST(querverweis_test, offsets_up_to_ten_digits_get_the_table_and_larger_ones_a_stream) {
  const std::string id = "00112233445566778899AABBCCDDEEFF";
  // The last offset that fits the table's ten digits.
  const std::string tabelle =
      paginor::querverweis({15, 9'999'999'999ull}, 9'999'999'999ull + 40, id);
  EXPECT_NE(tabelle.find("xref\n0 3\n0000000000 65535 f \n0000000015 00000 n \n"
                         "9999999999 00000 n \ntrailer\n<< /Size 3 /Root 1 0 R /ID [<" +
                         id + "> <" + id + ">] >>\nstartxref\n10000000039\n%%EOF\n"),
            std::string::npos);

  // One byte further, 5 TB, 2^64 - 1: a stream whose field is wide enough for its own offset.
  struct Fall {
    std::vector<uint64_t> offsets;
    uint64_t hier;
    int breite;
  } faelle[] = {
      {{15, 10'000'000'000ull}, 10'000'000'100ull, 5},
      {{15, 900, 5'000'000'000'000ull}, 5'000'000'000'123ull, 6},
      {{15, 0xFFFFFFFFFFFFFF00ull}, 0xFFFFFFFFFFFFFFF0ull, 8},
  };
  for (const Fall& f : faelle) {
    const std::string x = paginor::querverweis(f.offsets, f.hier, id);
    SCOPED_TRACE(x.substr(0, 120));
    const std::string nr = std::to_string(f.offsets.size() + 1);
    EXPECT_EQ(x.rfind(nr + " 0 obj\n<< /Type /XRef /Size " + std::to_string(f.offsets.size() + 2) +
                          " /W [1 ",
                      0),
              0u);
    EXPECT_NE(x.find("/Root 1 0 R /ID [<" + id + "> <" + id + ">]"), std::string::npos);
    EXPECT_EQ(x.find("\nxref\n"), std::string::npos);
    EXPECT_NE(x.find("endobj\nstartxref\n" + std::to_string(f.hier) + "\n%%EOF\n"),
              std::string::npos);
    int breite = 0;
    const std::vector<Eintrag> e = eintraege(x, breite);
    EXPECT_EQ(breite, f.breite);
    ASSERT_EQ(e.size(), f.offsets.size() + 2);
    EXPECT_EQ(e[0].typ, 0);  // the head of the free list, object 0
    EXPECT_EQ(e[0].generation, 65535u);
    for (std::size_t i = 0; i < f.offsets.size(); ++i) {
      EXPECT_EQ(e[i + 1].typ, 1);
      EXPECT_EQ(e[i + 1].wert, f.offsets[i]);
      EXPECT_EQ(e[i + 1].generation, 0u);
    }
    EXPECT_EQ(e.back().typ, 1);  // the stream itself
    EXPECT_EQ(e.back().wert, f.hier);
  }
}

TEST(querverweis_test, a_pdf_ending_in_a_cross_reference_stream_is_accepted_and_renders_alike) {
  // The writer's own PDF of three pages, with its table replaced by the stream form: readers
  // must find every object through it and draw the same pages.
  test::TempOrdner t;
  const std::string tabelle_pdf = t / "tabelle.pdf";
  {
    std::FILE* f = std::fopen(tabelle_pdf.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    paginor::PdfSchreiber pdf(f, tabelle_pdf);
    for (int i = 0; i < 3; ++i) {
      paginor::Bild b;
      const test::Raster r = test::muster(20 + 7 * i, 16);
      b.kopf.breite = static_cast<uint32_t>(r.breite);
      b.kopf.hoehe = static_cast<uint32_t>(r.hoehe);
      b.kopf.orientierung = 1 + 2 * i;
      b.ablage = paginor::Rgb{r.rgb, std::nullopt};
      pdf.seite(test::seite_vorbereiten(tabelle_pdf, std::move(b)));
    }
    pdf.abschliessen();
    std::fclose(f);
  }
  const std::vector<uint8_t> b = test::lesen(tabelle_pdf);
  const std::string s(b.begin(), b.end());
  const std::size_t xref = s.rfind("xref\n0 ");
  ASSERT_NE(xref, std::string::npos);
  std::vector<uint64_t> offsets;
  // Every in-use entry: ten digits of offset, then " 00000 n ".
  for (std::size_t p = s.find(" 00000 n ", xref); p != std::string::npos;
       p = s.find(" 00000 n ", p + 1))
    offsets.push_back(std::stoull(s.substr(p - 10, 10)));
  ASSERT_GT(offsets.size(), 9u);
  const std::size_t id_an = s.find("/ID [<", xref);
  ASSERT_NE(id_an, std::string::npos);
  const std::string id = s.substr(id_an + 6, 32);
  ASSERT_EQ(s.substr(id_an + 38, 1), ">");

  const std::string strom_pdf = t / "strom.pdf";
  test::schreiben(strom_pdf, s.substr(0, xref) + paginor::querverweis_strom(offsets, xref, id));
  std::string bericht;
  EXPECT_TRUE(test::qpdf_ok(strom_pdf, &bericht)) << bericht;
  EXPECT_NE(test::ausfuehren("qpdf --show-xref " + test::q(strom_pdf)).ausgabe.find("uncompressed"),
            std::string::npos);
  // mupdf repairs a file whose cross-reference it can't follow, and says so.
  const test::Lauf mutool = test::ausfuehren("mutool pages " + test::q(strom_pdf));
  EXPECT_EQ(mutool.status, 0);
  EXPECT_EQ(mutool.ausgabe.find("repair"), std::string::npos) << mutool.ausgabe;
  EXPECT_NE(mutool.ausgabe.find("pagenum=\"3\""), std::string::npos) << mutool.ausgabe;
  EXPECT_EQ(test::pdfinfo(strom_pdf).seiten, 3);
  for (int seite = 1; seite <= 3; ++seite) {
    EXPECT_EQ(test::max_abweichung(test::poppler_rendern(strom_pdf, seite),
                                   test::poppler_rendern(tabelle_pdf, seite)),
              0);
    EXPECT_EQ(test::max_abweichung(test::mupdf_rendern(strom_pdf, seite),
                                   test::mupdf_rendern(tabelle_pdf, seite)),
              0);
  }
}

}  // namespace
