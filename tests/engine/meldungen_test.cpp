// Messages in German throughout: the causes of system errors and what libspng, libjpeg and
// libtiff refuse are our own words, never the English text of the system or the library.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <future>
#include <set>
#include <sstream>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>
#include <jerror.h>
#include <libdeflate.h>
#include <spng.h>
#include <tiffio.h>

#include "bilder.h"
#include "codec/meldungen.h"
#include "paginor_dateien.h"
#include "werkzeug.h"

namespace {

namespace fs = std::filesystem;

std::set<std::string> woerter(const std::string& s) {
  std::set<std::string> w;
  std::string wort;
  for (char c : s + " ") {
    if (std::isalpha(static_cast<unsigned char>(c))) {
      wort += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else {
      if (!wort.empty()) w.insert(wort);
      wort.clear();
    }
  }
  return w;
}

// Words of an English library or system text that must not turn up in our German one (words
// of four letters or more; the few that German spells alike are allowed).
std::string englisch_uebernommen(const std::string& deutsch, const std::string& englisch) {
  static const std::set<std::string> beide = {
      "pipe",    "socket", "marker",  "huffman", "name", "text", "tiff", "jpeg", "libjpeg",
      "adresse", "format", "palette", "ihdr",    "plte", "iccp", "idat", "trns"};
  const std::set<std::string> d = woerter(deutsch);
  std::string gefunden;
  for (const std::string& w : woerter(englisch))
    if (w.size() >= 4 && !beide.count(w) && d.count(w)) gefunden += w + " ";
  return gefunden;
}

bool ascii(const std::string& s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) > 0x7E || static_cast<unsigned char>(c) < 0x20) return false;
  return true;
}

// Words that only English messages have; none of them may appear in any message of ours.
std::string englische_woerter(const std::string& s) {
  static const std::set<std::string> englisch = {
      "the",        "not",       "can",         "cannot",    "such",    "file",     "directory",
      "permission", "denied",    "too",         "many",      "levels",  "symbolic", "links",
      "device",     "resource",  "busy",        "sorry",     "handle",  "images",   "samples",
      "reached",    "chunk",     "cache",       "limits",    "invalid", "error",    "unknown",
      "operation",  "permitted", "memory",      "premature", "corrupt", "bogus",    "table",
      "quota",      "exceeded",  "unsupported", "failed",    "missing", "with",     "read",
      "only",       "system",    "space",       "left",      "long",    "exists"};
  std::string gefunden;
  for (const std::string& w : woerter(s))
    if (englisch.count(w)) gefunden += w + " ";
  return gefunden;
}

TEST(meldungen_test, every_errno_has_german_words_and_never_the_systems_text) {
  // The causes a user meets (files, folders, disks, network drives) each have their own words;
  // any other number gets a general German cause with the number.
  const int eigene[] = {ENOENT,    EACCES,  EPERM,   EROFS,        ENOSPC, EDQUOT, ELOOP,
                        EBUSY,     EISDIR,  ENOTDIR, ENAMETOOLONG, EMFILE, ENFILE, EIO,
                        EXDEV,     ETXTBSY, ENXIO,   EFBIG,        EINVAL, EEXIST, ENOTEMPTY,
                        EAGAIN,    EINTR,   ENODEV,  EOVERFLOW,    ENOMEM, ESTALE, ENOTSUP,
                        ETIMEDOUT, EPIPE,   EMLINK,  EILSEQ};
  for (int e : eigene) {
    SCOPED_TRACE(std::strerror(e));
    EXPECT_EQ(paginor::ursache(e).rfind("Systemfehler", 0), std::string::npos);
  }
  for (int e = 1; e < 256; ++e) {
    const std::string u = paginor::ursache(e);
    const std::string s = std::strerror(e);
    SCOPED_TRACE(std::to_string(e) + " " + s + " -> " + u);
    EXPECT_TRUE(ascii(u));
    EXPECT_FALSE(u.empty());
    EXPECT_NE(u, s);
    EXPECT_EQ(englisch_uebernommen(u, s), "");
    EXPECT_EQ(englische_woerter(u), "");
  }
  EXPECT_EQ(paginor::ursache(ELOOP),
            "zu viele Ebenen symbolischer Verknuepfungen, etwa ein Verweis im Kreis");
  EXPECT_EQ(paginor::ursache(EBUSY), "Datei oder Geraet ist belegt");
  EXPECT_EQ(paginor::ursache(12345), "Systemfehler Nummer 12345");

  // std::filesystem's error codes go through the same words.
  EXPECT_EQ(paginor::ursache(std::make_error_code(std::errc::too_many_symbolic_link_levels)),
            paginor::ursache(ELOOP));
  EXPECT_EQ(paginor::ursache(std::error_code(EBUSY, std::system_category())),
            paginor::ursache(EBUSY));
  EXPECT_EQ(paginor::ursache(std::make_error_code(std::future_errc::no_state)),
            "Systemfehler Nummer " + std::to_string(int(std::future_errc::no_state)));
}

TEST(meldungen_test, inputs_the_system_refuses_give_german_causes_naming_the_file) {
  test::TempOrdner t;
  fs::create_symlink(t / "b.jpg", t / "a.jpg");
  fs::create_symlink(t / "a.jpg", t / "b.jpg");
  test::schreiben(t.pfad() / "bild.png", test::png_bauen(test::muster(4, 4)));
  const std::string lang = t / (std::string(300, 'n') + ".jpg");
  struct Fall {
    std::string datei;
    std::string ursache;
  } faelle[] = {
      {t / "a.jpg", "zu viele Ebenen symbolischer Verknuepfungen, etwa ein Verweis im Kreis"},
      {t / "bild.png/x.jpg", "ein Teil des Pfades ist kein Ordner"},
      {lang, "Name zu lang"},
      {t / "fehlt.jpg", "Datei oder Ordner nicht gefunden"},
  };
  for (const Fall& f : faelle) {
    const std::string m = test::fehlermeldung({f.datei}, t / "aus.pdf");
    EXPECT_EQ(m, f.datei + ": kann nicht geoeffnet werden (" + f.ursache + ")");
    EXPECT_EQ(englische_woerter(m.substr(f.datei.size())), "") << m;
  }
}

TEST(meldungen_test, a_destination_the_system_holds_busy_gives_a_german_cause) {
  // A file mounted over the destination can't be replaced: EBUSY. Needs root and a machine
  // that allows mounting.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount";
  test::TempOrdner t;
  test::schreiben(t.pfad() / "bild.png", test::png_bauen(test::muster(4, 4)));
  test::schreiben(t.pfad() / "alt.pdf", std::string("alt"));
  test::schreiben(t.pfad() / "ziel.pdf", std::string("ziel"));
  if (::mount((t / "alt.pdf").c_str(), (t / "ziel.pdf").c_str(), nullptr, MS_BIND, nullptr) != 0)
    GTEST_SKIP() << "mounting not allowed here";
  const std::string m = test::fehlermeldung({t / "bild.png"}, t / "ziel.pdf");
  ::umount2((t / "ziel.pdf").c_str(), MNT_DETACH);
  EXPECT_EQ(m.rfind(t / "ziel.pdf" + ": ", 0), 0u) << m;
  EXPECT_NE(m.find(paginor::ursache(EBUSY)), std::string::npos) << m;
  EXPECT_EQ(englische_woerter(m.substr((t / "ziel.pdf").size())), "") << m;
}

TEST(meldungen_test, every_libspng_and_libjpeg_code_has_german_words) {
  for (int rc = SPNG_IO_ERROR; rc <= SPNG_ENOTFINAL + 1; ++rc) {
    if (rc == SPNG_OK) continue;
    const std::string u = paginor::spng_ursache(rc);
    SCOPED_TRACE(std::string(spng_strerror(rc)) + " -> " + u);
    EXPECT_TRUE(ascii(u));
    EXPECT_EQ(englisch_uebernommen(u, spng_strerror(rc)), "");
    EXPECT_EQ(englische_woerter(u), "");
  }
  jpeg_error_mgr err;
  jpeg_std_error(&err);
  for (int code = 1; code <= err.last_jpeg_message; ++code) {
    const std::string englisch = err.jpeg_message_table[code];
    if (englisch.rfind("Corrupt JPEG data", 0) == 0 || englisch.find("JWRN") == 0) continue;
    const std::string u = paginor::jpeg_ursache(code);
    SCOPED_TRACE(englisch + " -> " + u);
    EXPECT_TRUE(ascii(u));
    EXPECT_EQ(englisch_uebernommen(u, englisch), "");
    EXPECT_EQ(englische_woerter(u), "");
  }
}

// A PNG chunk with its length and CRC.
std::vector<uint8_t> block(const char* typ, const std::vector<uint8_t>& daten) {
  // Sized once and filled with memcpy: GCC 12 misreads range inserts here (-Warray-bounds).
  const uint32_t n = static_cast<uint32_t>(daten.size());
  std::vector<uint8_t> b(12 + daten.size());
  for (int i = 0; i < 4; ++i)
    b[static_cast<std::size_t>(i)] = static_cast<uint8_t>(n >> (24 - 8 * i));
  std::memcpy(b.data() + 4, typ, 4);
  std::memcpy(b.data() + 8, daten.data(), daten.size());
  const uint32_t crc = libdeflate_crc32(0, b.data() + 4, 4 + daten.size());
  for (int i = 0; i < 4; ++i)
    b[8 + daten.size() + static_cast<std::size_t>(i)] = static_cast<uint8_t>(crc >> (24 - 8 * i));
  return b;
}

TEST(meldungen_test, what_the_image_libraries_refuse_reaches_the_user_in_german) {
  test::TempOrdner t;
  std::vector<std::string> dateien;

  // libspng: text chunks beyond its cache limit, in a PNG that libspng decodes (16-bit RGBA).
  {
    test::PngArt art;
    art.farbtyp = 6;
    art.bittiefe = 16;
    std::vector<uint8_t> pixel(8 * 8 * 8, 0x55);
    std::vector<uint8_t> png = test::png_bauen(8, 8, pixel, art);
    std::vector<uint8_t> text(16u << 20, 'x');
    const char schluessel[] = "Kommentar";
    std::copy(schluessel, schluessel + sizeof schluessel, text.begin());
    // Ten of them after the signature and IHDR.
    const std::vector<uint8_t> b = block("tEXt", text);
    std::vector<uint8_t> datei(png.size() + 10 * b.size());
    std::memcpy(datei.data(), png.data(), 33);
    for (std::size_t i = 0; i < 10; ++i)
      std::memcpy(datei.data() + 33 + i * b.size(), b.data(), b.size());
    std::memcpy(datei.data() + 33 + 10 * b.size(), png.data() + 33, png.size() - 33);
    test::schreiben(t.pfad() / "texte.png", datei);
    dateien.push_back(t / "texte.png");
  }
  // libtiff: 24-bit grey samples.
  {
    const std::string p = t / "b24.tif";
    TIFF* tif = TIFFOpen(p.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 4);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 2);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 24);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 2);
    std::vector<uint8_t> zeilen(4 * 3 * 2, 0x80);
    TIFFWriteEncodedStrip(tif, 0, zeilen.data(), static_cast<tmsize_t>(zeilen.size()));
    TIFFClose(tif);
    dateien.push_back(p);
  }
  // libjpeg: a Huffman table that defines more codes than there are.
  {
    std::vector<uint8_t> jpeg = test::jpeg_bauen(test::muster(16, 16));
    for (std::size_t i = 2; i + 4 < jpeg.size(); ++i)
      if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC4) {
        for (std::size_t k = i + 5; k < i + 5 + 16; ++k) jpeg[k] = 0xFF;
        break;
      }
    test::schreiben(t.pfad() / "huffman.jpg", jpeg);
    dateien.push_back(t / "huffman.jpg");
  }
  for (const std::string& d : dateien) {
    const std::string m = test::fehlermeldung({d}, t / "aus.pdf");
    SCOPED_TRACE(m);
    if (m.empty()) continue;  // a reader that learnt to read it is fine too
    EXPECT_EQ(m.rfind(d + ": ", 0), 0u);
    EXPECT_TRUE(ascii(m));
    EXPECT_EQ(englische_woerter(m.substr(d.size())), "");
  }
}

}  // namespace
