// Decompression bombs: a file of a few bytes whose header claims more pixels than we accept fails
// at the header, with the size message, in every format, and never allocates pixel memory for
// it; a JPEG that is passed through needs no pixel memory at all, however large.
#include <gtest/gtest.h>

#include <jpeglib.h>
#include <libdeflate.h>
#include <sys/resource.h>
#include <webp/encode.h>

#include <cstdio>
#include <cstring>

#include "bilder.h"
#include "paginor_engine.h"
#include "werkzeug.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

void le16(Bytes& b, uint32_t v) {
  b.push_back(v & 0xFF);
  b.push_back((v >> 8) & 0xFF);
}
void le32(Bytes& b, uint32_t v) {
  le16(b, v & 0xFFFF);
  le16(b, v >> 16);
}
void be32(uint8_t* p, uint32_t v) {
  p[0] = v >> 24;
  p[1] = (v >> 16) & 0xFF;
  p[2] = (v >> 8) & 0xFF;
  p[3] = v & 0xFF;
}

// A real 8x8 JPEG (colour, or grey) whose SOF0 claims breite x hoehe.
Bytes jpeg_mit_groesse(uint16_t breite, uint16_t hoehe, bool grau = false) {
  test::JpegArt art;
  art.grau = grau;
  Bytes b = test::jpeg_bauen(test::muster(8, 8), art);
  for (std::size_t i = 2; i + 9 < b.size(); ++i)
    if (b[i] == 0xFF && b[i + 1] == 0xC0) {
      b[i + 5] = hoehe >> 8, b[i + 6] = hoehe & 0xFF;
      b[i + 7] = breite >> 8, b[i + 8] = breite & 0xFF;
      return b;
    }
  ADD_FAILURE() << "no SOF0 in the fixture";
  return b;
}

// A real 8x8 PNG whose IHDR (with a correct CRC) claims breite x hoehe.
Bytes png_mit_groesse(uint32_t breite, uint32_t hoehe) {
  Bytes b = test::png_bauen(test::muster(8, 8));
  be32(&b[16], breite);
  be32(&b[20], hoehe);
  be32(&b[29], libdeflate_crc32(0, &b[12], 17));
  return b;
}

// BITMAPFILEHEADER + BITMAPINFOHEADER, 24 bit, uncompressed, and `daten` bytes of pixels.
Bytes bmp_kopf(int32_t breite, int32_t hoehe, std::size_t daten) {
  Bytes b = {'B', 'M'};
  le32(b, uint32_t(54 + daten));
  le32(b, 0);
  le32(b, 54);
  le32(b, 40);
  le32(b, uint32_t(breite));
  le32(b, uint32_t(hoehe));
  le16(b, 1);
  le16(b, 24);
  for (int i = 0; i < 6; ++i) le32(b, 0);
  b.resize(b.size() + daten, 0x80);
  return b;
}

// A little-endian TIFF of one grey strip of 64 bytes, its IFD claiming breite x hoehe.
Bytes tiff_mit_groesse(uint32_t breite, uint32_t hoehe, uint16_t kompression = 1) {
  Bytes b = {'I', 'I', 42, 0};
  le32(b, 8);
  const struct {
    uint16_t tag, typ;
    uint32_t wert;
  } eintraege[] = {
      {256, 4, breite},
      {257, 4, hoehe},
      {258, 3, kompression == 4 ? 1u : 8u},
      {259, 3, kompression},
      {262, 3, kompression == 4 ? 0u : 1u},
      {273, 4, 0},
      {277, 3, 1},
      {278, 4, hoehe},
      {279, 4, 64},
  };
  const uint32_t n = sizeof eintraege / sizeof eintraege[0];
  const uint32_t daten_ab = 8 + 2 + n * 12 + 4;
  le16(b, n);
  for (const auto& e : eintraege) {
    le16(b, e.tag);
    le16(b, e.typ);
    le32(b, 1);
    const uint32_t w = e.tag == 273 ? daten_ab : e.wert;
    if (e.typ == 3) {
      le16(b, w);
      le16(b, 0);
    } else {
      le32(b, w);
    }
  }
  le32(b, 0);
  b.resize(b.size() + 64, 0x80);
  return b;
}

// A RIFF/WEBP file holding the chunks given.
Bytes webp(const std::vector<std::pair<std::string, Bytes>>& chunks) {
  Bytes inhalt = {'W', 'E', 'B', 'P'};
  for (const auto& [name, daten] : chunks) {
    inhalt.insert(inhalt.end(), name.begin(), name.end());
    le32(inhalt, uint32_t(daten.size()));
    inhalt.insert(inhalt.end(), daten.begin(), daten.end());
    if (daten.size() % 2) inhalt.push_back(0);
  }
  Bytes b = {'R', 'I', 'F', 'F'};
  le32(b, uint32_t(inhalt.size()));
  b.insert(b.end(), inhalt.begin(), inhalt.end());
  return b;
}

// A lossless bitstream header (signature 0x2F, 14 bits each for width-1 and height-1), then noise.
Bytes vp8l(uint32_t breite, uint32_t hoehe) {
  Bytes b = {0x2F};
  le32(b, (breite - 1) | ((hoehe - 1) << 14));
  b.resize(64, 0x5A);
  return b;
}

void le24(Bytes& b, uint32_t v) {
  b.push_back(v & 0xFF);
  b.push_back((v >> 8) & 0xFF);
  b.push_back((v >> 16) & 0xFF);
}

// An animation whose canvas is breite x hoehe and whose one frame is a real 8x8 lossless image:
// only the canvas is large (VP8X with the animation flag, ANIM, one ANMF at 0,0).
Bytes webp_animation(uint32_t breite, uint32_t hoehe) {
  const test::Raster r = test::muster(8, 8);
  uint8_t* kodiert = nullptr;
  const std::size_t n = WebPEncodeLosslessRGB(r.rgb.data(), 8, 8, 24, &kodiert);
  const Bytes einzel(kodiert, kodiert + n);
  WebPFree(kodiert);
  const Bytes vp8l_chunk(einzel.begin() + 12, einzel.end());  // after RIFF, size, WEBP

  Bytes kopf = {0x02, 0, 0, 0};  // animation
  le24(kopf, breite - 1);
  le24(kopf, hoehe - 1);
  Bytes anim;
  le32(anim, 0xFFFFFFFF);  // background colour
  le16(anim, 0);           // loop count
  Bytes anmf;
  le24(anmf, 0);
  le24(anmf, 0);
  le24(anmf, 8 - 1);
  le24(anmf, 8 - 1);
  le24(anmf, 100);  // duration
  anmf.push_back(0);
  anmf.insert(anmf.end(), vp8l_chunk.begin(), vp8l_chunk.end());
  return webp({{"VP8X", kopf}, {"ANIM", anim}, {"ANMF", anmf}});
}

long spitzen_kb() {
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  return r.ru_maxrss;
}

TEST(grenzen_test, a_tiny_file_claiming_a_huge_image_fails_at_the_header_with_the_size_message) {
  const struct {
    const char* name;
    Bytes bytes;
    const char* groesse;  // as the message states it
  } faelle[] = {
      {"riesig.jpg", jpeg_mit_groesse(65500, 65500), "65500 x 65500"},
      {"riesig.png", png_mit_groesse(20000, 20000), "20000 x 20000"},
      {"breit.png", png_mit_groesse(0x7FFFFFFF, 1), "2147483647 x 1"},
      {"riesig.bmp", bmp_kopf(3'000'000, 2'000'000, 16), "3000000 x 2000000"},
      {"kopfstand.bmp", bmp_kopf(30000, -30000, 16), "30000 x 30000"},
      {"riesig.tiff", tiff_mit_groesse(100000, 100000), "100000 x 100000"},
      {"riesig.webp", webp({{"VP8L", vp8l(16384, 16384)}}), "16384 x 16384"},
      {"leinwand.webp", webp_animation(20000, 20000), "20000 x 20000"},
  };
  test::TempOrdner t;
  const long vorher = spitzen_kb();
  for (const auto& f : faelle) {
    const std::string datei = t / f.name;
    test::schreiben(datei, f.bytes);
    const std::string m = test::fehlermeldung({datei}, t / "out.pdf");
    EXPECT_EQ(m, datei + ": Bild zu gross (" + f.groesse + " Pixel; hoechstens 250 Megapixel)");
    EXPECT_FALSE(fs::exists(t.pfad() / "out.pdf")) << f.name;
  }
  // Far less than any of these images would take as pixels.
  EXPECT_LT(spitzen_kb() - vorher, 64 * 1024);

  // The same hand-made files with a modest size are well formed: they fail for size alone.
  const struct {
    const char* name;
    Bytes bytes;
  } kontrolle[] = {
      {"klein.jpg", jpeg_mit_groesse(8, 8)},  {"klein.png", png_mit_groesse(8, 8)},
      {"klein.bmp", bmp_kopf(8, 8, 8 * 24)},  {"klein.tiff", tiff_mit_groesse(8, 8)},
      {"klein.webp", webp_animation(64, 48)},
  };
  for (const auto& k : kontrolle) {
    const std::string datei = t / k.name;
    test::schreiben(datei, k.bytes);
    EXPECT_EQ(test::fehlermeldung({datei}, t / "k.pdf"), "") << k.name;
  }
}

TEST(grenzen_test, a_jpeg_with_fewer_bits_than_its_blocks_fails_before_any_pixel_memory) {
  // 15000 x 15000 is within the limit, but Huffman coding needs a bit per block at least: these
  // few hundred bytes can't hold it. Grey is transcoded and would take the whole picture's
  // coefficients; colour is passed through and would make a page no reader can fill.
  test::TempOrdner t;
  const long vorher = spitzen_kb();
  for (bool grau : {false, true}) {
    const std::string datei = t / (grau ? "grau.jpg" : "farbe.jpg");
    test::schreiben(datei, jpeg_mit_groesse(15000, 15000, grau));
    EXPECT_EQ(test::fehlermeldung({datei}, t / "out.pdf"),
              datei + ": beschaedigte JPEG-Datei (zu wenig Bilddaten fuer 15000 x 15000 Pixel)");
  }
  EXPECT_LT(spitzen_kb() - vorher, 64 * 1024);
  EXPECT_FALSE(fs::exists(t.pfad() / "out.pdf"));
}

// A real 8x8 WebP, lossless or lossy, whose bitstream header claims breite x hoehe.
Bytes webp_mit_groesse(bool verlustfrei, uint32_t breite, uint32_t hoehe) {
  const test::Raster r = test::muster(8, 8);
  uint8_t* kodiert = nullptr;
  const std::size_t n = verlustfrei ? WebPEncodeLosslessRGB(r.rgb.data(), 8, 8, 24, &kodiert)
                                    : WebPEncodeRGB(r.rgb.data(), 8, 8, 24, 80, &kodiert);
  Bytes b(kodiert, kodiert + n);
  WebPFree(kodiert);
  if (verlustfrei) {  // VP8L: signature at 20, then 14 bits each of width-1 and height-1
    const uint32_t v = (breite - 1) | ((hoehe - 1) << 14);
    b[21] = v & 0xFF, b[22] = (v >> 8) & 0xFF, b[23] = (v >> 16) & 0xFF;
    b[24] = uint8_t((b[24] & 0xF0) | (v >> 24));
  } else {  // VP8 key frame: tag, start code, then 14-bit width and height at 26 and 28
    b[26] = breite & 0xFF, b[27] = (breite >> 8) & 0x3F;
    b[28] = hoehe & 0xFF, b[29] = (hoehe >> 8) & 0x3F;
  }
  return b;
}

TEST(grenzen_test, a_webp_whose_stream_cannot_fill_its_picture_fails_before_any_pixel_memory) {
  // 15000 x 15000 is within the limit; the 8x8 streams run out at once. The picture's 675 MB
  // are not taken for them.
  test::TempOrdner t;
  for (bool verlustfrei : {true, false}) {
    const std::string datei = t / (verlustfrei ? "verlustfrei.webp" : "verlustbehaftet.webp");
    test::schreiben(datei, webp_mit_groesse(verlustfrei, 15000, 15000));
    const long vorher = spitzen_kb();
    const std::string m = test::fehlermeldung({datei}, t / "out.pdf");
    EXPECT_EQ(m.rfind(datei + ": WebP-Bild nicht dekodierbar (", 0), 0u) << m;
    if (!test::unter_asan) {
      EXPECT_LT(spitzen_kb() - vorher, 64 * 1024);
    }
    EXPECT_FALSE(fs::exists(t.pfad() / "out.pdf"));
    // Unchanged, the same files load.
    test::schreiben(datei, webp_mit_groesse(verlustfrei, 8, 8));
    EXPECT_EQ(test::fehlermeldung({datei}, t / "ok.pdf"), "");
  }
}

TEST(grenzen_test,
     a_tiff_with_less_data_than_its_compression_can_expand_fails_before_any_pixel_memory) {
  // 64 bytes of strip for 15000 x 15000: more than any of these codes can expand to (deflate
  // 1032-fold, LZW 4096-fold, PackBits 64-fold, fax a row per bit).
  test::TempOrdner t;
  const long vorher = spitzen_kb();
  for (uint16_t kompression : {1, 4, 5, 8, 32773}) {
    const std::string datei = t / (std::to_string(kompression) + ".tiff");
    test::schreiben(datei, tiff_mit_groesse(15000, 15000, kompression));
    EXPECT_EQ(test::fehlermeldung({datei}, t / "out.pdf"),
              datei +
                  ": TIFF-Bilddaten beschaedigt oder unvollstaendig (zu wenig Daten fuer 15000 x "
                  "15000 Pixel)");
  }
  EXPECT_LT(spitzen_kb() - vorher, 64 * 1024);
  EXPECT_FALSE(fs::exists(t.pfad() / "out.pdf"));
}

TEST(grenzen_test, an_uncompressed_bitmap_shorter_than_its_pixels_fails_before_reading_them) {
  test::TempOrdner t;
  const std::string datei = t / "kurz.bmp";
  test::schreiben(datei, bmp_kopf(10000, 10000, 300));  // 300 MB of pixels claimed, 300 bytes held
  const long vorher = spitzen_kb();
  const std::string m = test::fehlermeldung({datei}, t / "out.pdf");
  EXPECT_EQ(m.rfind(datei + ": die BMP-Datei ist abgeschnitten", 0), 0u) << m;
  EXPECT_LT(spitzen_kb() - vorher, 64 * 1024);
}

// A w x h baseline JPEG of a gradient, encoded row by row so that making it needs no pixel memory.
Bytes grosses_jpeg(int breite, int hoehe) {
  jpeg_compress_struct c;
  jpeg_error_mgr fehler;
  c.err = jpeg_std_error(&fehler);
  jpeg_create_compress(&c);
  unsigned char* puffer = nullptr;
  unsigned long groesse = 0;
  jpeg_mem_dest(&c, &puffer, &groesse);
  c.image_width = breite;
  c.image_height = hoehe;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 50, TRUE);
  jpeg_start_compress(&c, TRUE);
  std::vector<uint8_t> zeile(std::size_t(breite) * 3);
  while (c.next_scanline < c.image_height) {
    for (int x = 0; x < breite; ++x) {
      zeile[x * 3] = uint8_t(x / 16);
      zeile[x * 3 + 1] = uint8_t(c.next_scanline / 16);
      zeile[x * 3 + 2] = 128;
    }
    JSAMPROW r = zeile.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  Bytes b(puffer, puffer + groesse);
  jpeg_destroy_compress(&c);
  std::free(puffer);
  return b;
}

TEST(grenzen_test, a_large_jpeg_is_passed_through_without_pixel_memory) {
  test::TempOrdner t;
  const std::string datei = t / "gross.jpg", out = t / "gross.pdf";
  const Bytes jpeg = grosses_jpeg(4000, 4000);  // 48 MB as RGB pixels
  test::schreiben(datei, jpeg);
  const long vorher = spitzen_kb();
  paginor::to_pdf({datei}, out);
  // The file's bytes are held (a copy or two); its pixels never are.
  EXPECT_LT(spitzen_kb() - vorher, long(jpeg.size() / 1024) * 3 + 16 * 1024);
  const auto bilder = test::pdfimages(out);
  ASSERT_EQ(bilder.size(), 1u);
  EXPECT_EQ(bilder[0].enc, "jpeg");
  EXPECT_EQ(bilder[0].breite, 4000);
  EXPECT_EQ(test::bildstrom(out), jpeg);
}

}  // namespace
