// TIFF input: fixtures written with libtiff, converted with to_pdf, judged by qpdf, poppler and
// mupdf.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "bilder.h"
#include "farbabstand.h"
#include "paginor_engine.h"
#include "werkzeug.h"

namespace {

using test::tiff_bauen;
using test::TiffArt;

// Samples from a raster: RGB, or one channel for grey.
std::vector<uint16_t> aus_raster(const test::Raster& r, int kanaele) {
  // For one channel the loop keeps c = 0, so a coloured raster is reduced to its red values, not
  // to a luminance. The step of 3 relies on r.rgb holding three bytes per pixel. The bytes are
  // widened to 16 bits so that the same vector type also serves deeper samples.
  std::vector<uint16_t> s;
  for (std::size_t i = 0; i < r.rgb.size(); i += 3)
    for (int c = 0; c < kanaele; ++c) s.push_back(r.rgb[i + c]);
  return s;
}

// Deterministic noise with every bit in play: catches a clipped low byte or a lost rounding.
uint16_t rauschen(uint32_t i) { return static_cast<uint16_t>((i * 2654435761u) >> 13); }

// Gives a black raster: resize fills the new bytes with zero. Cases then write their expected
// pixels into it. The width is widened to size_t before multiplying, so the product is not
// computed in int.
test::Raster leer(int w, int h) {
  test::Raster r;
  r.breite = w;
  r.hoehe = h;
  r.rgb.resize(std::size_t(w) * h * 3);
  return r;
}

// 65535 / 257 is exactly 255, so this maps the full 16-bit range onto 8 bits with rounding. 386
// gives 1.502 and so 2, where dropping the low byte would give 1; that difference exposes a
// converter that truncates.
uint8_t acht(uint16_t v) { return static_cast<uint8_t>(std::lround(v / 257.0)); }

using test::tiff_dekodieren;

// The message converting `datei` alone gives ("" when it converts); a failure leaves no PDF.
std::string meldung_von(const std::string& datei) {
  // Converts into a temporary folder of its own, so nothing written here lands beside the input,
  // which the caller keeps in another folder.
  test::TempOrdner t;
  return test::umwandeln(t, datei, test::darf_scheitern).fehler;
}

// One TIFF layout together with what the PDF must show. w, h, art and samples go into tiff_bauen;
// the remaining members are compared with what pdfimages reports and what the renderers draw. The
// expectation is computed in this test, never read back from the converter.
struct Fall {
  std::string name;
  int w, h;
  TiffArt art;
  // Raw bit patterns, one per entry, so integers up to 32 bits and floats up to 64 share one type.
  // The order is pixel by pixel even for separate planes: such cases pass the same vector as their
  // interleaved twins.
  std::vector<uint64_t> samples;
  // RGB for grey cases too, with the three bytes of a pixel equal, so one comparison serves both.
  test::Raster erwartet;
  const char* farbe;  // pdfimages: "rgb" (DeviceRGB), "index" (Indexed over DeviceRGB) or "gray"
  int bpc;
  const char* enc;   // "image" (Flate) or "ccitt" (the file's fax data)
  int toleranz = 0;  // where the expected value is itself a rounded quotient (alpha divided out)
};

// The overload is picked by the argument's type, so a caller that wants a 32-bit sample must cast
// to float first. 1.0f gives 0x3F800000 in the low half and zeros above; the same value as a
// double would fill all 64 bits.
uint64_t bits_von(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}
// The 64-bit counterpart: 1.0 gives 0x3FF0000000000000.
uint64_t bits_von(double d) {
  uint64_t u;
  std::memcpy(&u, &d, 8);
  return u;
}
// Half float (binary16) of v in 0..1 and back, exactly as stored.
uint16_t halb_von(double v) {
  // Zero has to leave here: frexp would return m = 0, which breaks the rule below that m is at
  // least 0.5. Negative values become 0 as well, since no sign bit is ever set.
  if (v <= 0) return 0;
  int e;
  const double m = std::frexp(v, &e);  // v = m * 2^e, m in [0.5, 1)
  // frexp's m lies in [0.5, 1) while the format stores a fraction in [1, 2), hence the minus 1; 15
  // is the bias of binary16. For v = 0.5, e is 0 and exp is 14, giving 0x3800; for v = 1, e is 1
  // and exp is 15, giving 0x3C00.
  const int exp = e - 1 + 15;
  // Below the smallest normal exponent the stored bits count units of 2^-24, and 16777216 is 2^24.
  if (exp <= 0) return static_cast<uint16_t>(std::lround(v * 16777216.0));  // subnormal
  // The leading 1 of the fraction is implied by the format, so m * 2 - 1 leaves the part that
  // fills the ten low bits.
  return static_cast<uint16_t>((exp << 10) | (std::lround((m * 2 - 1) * 1024) & 0x3FF));
}
// The inverse of halb_von for finite, non-negative values; the sign bit is ignored, and exponent
// 31 is not treated as infinity, which values from 0..1 never reach.
double halb_wert(uint16_t h) {
  const int e = (h >> 10) & 0x1F, m = h & 0x3FF;
  // Normal numbers get their implied 1 back as 1024. For 0x3800, e is 14 and m is 0: 1024 * 2^-11
  // = 0.5. With exponent 0 there is no implied 1, just m units of 2^-24.
  return e == 0 ? std::ldexp(m, -24) : std::ldexp(m + 1024, e - 25);
}
// Clamping comes before scaling, since a product outside 0..255 would not survive the cast to a
// byte: 1.05 has to end as 255, not wrap to a small number.
uint8_t auf8(double v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); }

// Builds the table that two tests below run through. In many blocks one TiffArt is altered step by
// step between calls of fall, so a setting stays in force until it is changed back; moving or
// inserting a case means checking which values it inherits.
std::vector<Fall> verlustfreie_faelle() {
  const int w = 37, h = 23;  // odd sizes: rows of sub-byte samples end mid-byte, tiles overhang
  const test::Raster m = test::muster(w, h);
  std::vector<Fall> f;
  // The TiffArt comes by value, so later changes to the caller's object leave the recorded case
  // alone. The samples are a template parameter because callers pass vectors of 16-bit and of
  // 64-bit values; both are widened to 64 bits here.
  auto fall = [&](std::string name, TiffArt a, const auto& s, test::Raster e, const char* farbe,
                  int bpc, const char* enc = "image") {
    // The tolerance hangs on the case's name: a name containing "associated", which includes
    // "unassociated", may be off by 1, any other must match exactly. Renaming a case can therefore
    // change how strictly it is judged. The name is searched here, before the next statement moves
    // it away.
    const int toleranz = name.find("associated") != std::string::npos ? 1 : 0;
    f.push_back({std::move(name), w, h, std::move(a), std::vector<uint64_t>(s.begin(), s.end()),
                 std::move(e), farbe, bpc, enc, toleranz});
  };
  // memset converts the function's result to one byte and writes it to the three channels of pixel
  // i. It runs at once, so a lambda passed in may refer to samples that are changed afterwards.
  auto grau = [&](auto wert) {  // expected grey raster from a per-pixel function
    test::Raster e = leer(w, h);
    for (int i = 0; i < w * h; ++i) std::memset(&e.rgb[i * 3], wert(i), 3);
    return e;
  };

  fall("rgb 8", TiffArt{}, aus_raster(m, 3), m, "rgb", 8);
  {
    TiffArt a;
    a.kompression = COMPRESSION_LZW;
    a.planar = PLANARCONFIG_SEPARATE;
    // 5 does not divide the 23 rows, so the strips cannot all have the same height and the short
    // one is exercised too.
    a.streifen = 5;
    fall("rgb 8 separate planes, LZW, strips", a, aus_raster(m, 3), m, "rgb", 8);
  }
  {
    std::vector<uint16_t> s(w * h * 3);
    test::Raster e = leer(w, h);
    // Stores the full 16-bit noise as the sample and its rounded 8-bit value as the expectation in
    // one step. The 16-bit data is expected to arrive in the PDF with 8 bits per component.
    for (std::size_t i = 0; i < s.size(); ++i) e.rgb[i] = acht(s[i] = rauschen(i));
    TiffArt a;
    a.bps = 16;
    fall("rgb 16", a, s, e, "rgb", 8);
    a.planar = PLANARCONFIG_SEPARATE;
    a.kompression = COMPRESSION_ADOBE_DEFLATE;
    fall("rgb 16 separate planes, Deflate", a, s, e, "rgb", 8);
  }
  // RGB of other integer depths and of floats: scaled (rounded) onto 0..255.
  for (uint16_t bps : {uint16_t(2), uint16_t(10), uint16_t(12), uint16_t(24), uint16_t(32)}) {
    // Computed in 64 bits, since shifting a 32-bit 1 by 32 would be undefined.
    const uint64_t max = (uint64_t{1} << bps) - 1;
    std::vector<uint64_t> s(w * h * 3);
    test::Raster e = leer(w, h);
    for (std::size_t i = 0; i < s.size(); ++i) {
      // Multiplying by 65537 repeats the 16 noise bits in the upper half-word and 977 mixes them,
      // so depths above 16 bits also get busy high bits. The product stays below 2^42, and the
      // mask cuts it to the sample's depth.
      s[i] = (uint64_t{rauschen(i)} * 65537u * 977u) & max;
      // Integer division with rounding to nearest: adding half the divisor first. With 2 bits, max
      // is 3 and the sample 2 gives (510 + 1) / 3 = 170. Even at 32 bits the product with 255 fits
      // in 64 bits.
      e.rgb[i] = static_cast<uint8_t>((s[i] * 255 + max / 2) / max);
    }
    TiffArt a;
    a.bps = bps;
    a.kompression = COMPRESSION_LZW;
    fall("rgb " + std::to_string(bps), a, s, e, "rgb", 8);
    // One odd depth is enough to cross separate planes with tiles. Tiles of 16 need three across
    // 37 columns, so the last holds just 5 real columns and the rest is padding that must not
    // show.
    if (bps == 12) {
      a.planar = PLANARCONFIG_SEPARATE;
      a.kachel = 16;
      fall("rgb 12 separate planes, tiles", a, s, e, "rgb", 8);
    }
  }
  {
    std::vector<uint64_t> s32(w * h * 3), s64(w * h * 3), s16(w * h * 3);
    test::Raster e = leer(w, h), e64 = leer(w, h), e16 = leer(w, h);
    for (std::size_t i = 0; i < s32.size(); ++i) {
      // The modulus gives 0..1199, so v runs from -0.1 to 1.099.
      const double v = (rauschen(i) % 1200) / 1000.0 - 0.1;  // a little outside 0..1: clipped
      s32[i] = bits_von(static_cast<float>(v));
      s64[i] = bits_von(v);
      // The expectation is taken from the float, not from v: narrowing can push a value across a
      // rounding border, and the converter sees the narrowed one. The 64-bit raster uses v itself
      // for the same reason.
      e.rgb[i] = auf8(static_cast<float>(v));
      e64.rgb[i] = auf8(v);
      // Clamped before encoding because halb_von is written for 0..1; the half-float case
      // therefore holds no out-of-range samples. Its expectation is decoded again from the stored
      // bits, which keep fewer digits than v.
      s16[i] = halb_von(std::clamp(v, 0.0, 1.0));
      e16.rgb[i] = auf8(halb_wert(static_cast<uint16_t>(s16[i])));
    }
    TiffArt a;
    a.format = SAMPLEFORMAT_IEEEFP;
    a.bps = 32;
    fall("rgb float 32", a, s32, e, "rgb", 8);
    a.bps = 64;
    a.planar = PLANARCONFIG_SEPARATE;
    fall("rgb float 64 separate planes", a, s64, e64, "rgb", 8);
    a.bps = 16;
    a.planar = PLANARCONFIG_CONTIG;
    fall("rgb half float", a, s16, e16, "rgb", 8);
  }
  {
    // SMinSampleValue/SMaxSampleValue state the range of float samples.
    std::vector<uint64_t> s(w * h);
    // 41 steps of 0.1, from -1 up to 3, which are the two limits declared below.
    for (int i = 0; i < w * h; ++i) s[i] = bits_von(static_cast<float>(-1.0 + (i % 41) / 10.0));
    TiffArt a;
    a.format = SAMPLEFORMAT_IEEEFP;
    a.bps = 32;
    a.spp = 1;
    a.photometric = PHOTOMETRIC_MINISBLACK;
    a.smin = -1;
    a.smax = 3;
    // The expected grey is v / 4 + 0.25, mapping -1 to 0 and 3 to 1. A sample of 1 lands on 0.5,
    // that is 127.5, which rounds to 128. Without using the declared range, everything above 1
    // would clip to white.
    fall("grey float with SMin -1, SMax 3", a, s,
         grau([&](int i) { return auf8(static_cast<float>(-1.0 + (i % 41) / 10.0) / 4 + 0.25); }),
         "gray", 8);
  }
  {
    // Associated alpha is divided out: stored (0, 1, 2, alpha 3) shows (0, 85, 170).
    std::vector<uint16_t> s;
    test::Raster e = leer(w, h);
    for (int i = 0; i < w * h; ++i) {
      // Each seventh pixel is fully transparent, which tests the path where dividing by alpha is
      // impossible; the others have alpha 3 to 202.
      const uint16_t a = static_cast<uint16_t>(i % 7 == 0 ? 0 : 3 + i % 200);
      for (int c = 0; c < 3; ++c) {
        // Stores the colour already multiplied by alpha, cut to an integer, except in pixel 1,
        // which holds the hand-worked values 0, 1, 2.
        const uint16_t v = static_cast<uint16_t>(i == 1 ? c : m.rgb[i * 3 + c] * a / 255);
        s.push_back(v);
        // The expectation starts from the stored value, so the loss in storing is included: colour
        // 200 at alpha 100 is stored as 78 and comes back as 199, not 200. With alpha 0 the stored
        // value is kept as it is, here 0, so the pixel is black.
        e.rgb[i * 3 + c] = static_cast<uint8_t>(
            a == 0 ? v : std::min(255L, std::lround(v * 255.0 / (i == 1 ? 3 : a))));
      }
      // The formula above gives pixel 1 an alpha of 4; the worked example needs 3, so it is
      // replaced here just as it is in the division.
      s.push_back(i == 1 ? 3 : a);
    }
    // Checks the expected raster itself against the hand-worked example: bytes 3 to 5 are pixel 1.
    EXPECT_EQ(e.rgb[3], 0);
    EXPECT_EQ(e.rgb[4], 85);
    EXPECT_EQ(e.rgb[5], 170);
    TiffArt a;
    a.spp = 4;
    a.extra = {EXTRASAMPLE_ASSOCALPHA};
    fall("rgba 8 associated alpha, un-premultiplied", a, s, e, "rgb", 8);
    a.planar = PLANARCONFIG_SEPARATE;
    a.kompression = COMPRESSION_LZW;
    fall("rgba 8 associated alpha, separate planes", a, s, e, "rgb", 8);
  }
  {
    std::vector<uint16_t> s;
    for (int i = 0; i < w * h; ++i) {
      for (int c = 0; c < 3; ++c) s.push_back(m.rgb[i * 3 + c]);
      // The alpha differs between the halves, yet the expected raster is the plain picture:
      // unassociated alpha is ignored rather than blended, so even pixels with alpha 0 must show
      // their colour.
      s.push_back(i % w < w / 2 ? 0 : 100);  // half transparent, half at 100/255
    }
    TiffArt a;
    a.spp = 4;
    a.extra = {EXTRASAMPLE_UNASSALPHA};
    a.kachel = 16;
    a.kompression = COMPRESSION_LZW;
    fall("rgba 8 unassociated alpha, tiles", a, s, m, "rgb", 8);
  }
  {
    // This TiffArt serves the whole grey block, down to the signed samples.
    TiffArt a;
    a.photometric = PHOTOMETRIC_MINISBLACK;
    a.spp = 1;
    a.kompression = COMPRESSION_ADOBE_DEFLATE;
    const auto s = aus_raster(m, 1);
    fall("grey 8", a, s, grau([&](int i) { return s[i]; }), "gray", 8);
    a.kachel = 16;
    fall("grey 8 tiles", a, s, grau([&](int i) { return s[i]; }), "gray", 8);
    // Back to strips, so that the cases that follow differ from the first one by their own setting
    // alone.
    a.kachel = 0;
    a.photometric = PHOTOMETRIC_MINISWHITE;
    fall("grey 8 min-is-white", a, s, grau([&](int i) { return 255 - s[i]; }), "gray", 8);
    {
      // A copy keeps the second sample and the alpha setting out of the later grey cases. The
      // photometric value has to be reset because a is min-is-white by now.
      TiffArt x = a;
      x.photometric = PHOTOMETRIC_MINISBLACK;
      x.spp = 2;
      x.extra = {EXTRASAMPLE_UNSPECIFIED};
      std::vector<uint16_t> s2;
      // The extra sample is the inverse of the grey, so reading the wrong one, or stepping by one
      // instead of two, gives a plainly wrong picture.
      for (uint16_t v : s) s2.insert(s2.end(), {v, uint16_t(255 - v)});
      fall("grey 8 with an extra sample", x, s2, grau([&](int i) { return s[i]; }), "gray", 8);
      x.extra = {EXTRASAMPLE_ASSOCALPHA};
      // The former extra samples now act as alpha, and the grey entries are overwritten with
      // premultiplied values. Grey 100 has alpha 155 and is stored as 60, which divides back to
      // 99; grey 255 has alpha 0 and is stored, and shown, as 0.
      for (int i = 0; i < w * h; ++i) s2[i * 2] = static_cast<uint16_t>(s[i] * s2[i * 2 + 1] / 255);
      fall("grey 8 associated alpha", x, s2, grau([&](int i) {
             const int al = s2[i * 2 + 1];
             return al ? std::min(255L, std::lround(s2[i * 2] * 255.0 / al)) : s2[i * 2];
           }),
           "gray", 8);
    }

    std::vector<uint16_t> s16(w * h);
    for (int i = 0; i < w * h; ++i) s16[i] = rauschen(i);
    a.photometric = PHOTOMETRIC_MINISBLACK;
    a.bps = 16;
    fall("grey 16", a, s16, grau([&](int i) { return acht(s16[i]); }), "gray", 8);
    a.photometric = PHOTOMETRIC_MINISWHITE;
    // Inverting after rounding equals inverting before it: 257 is odd, so v / 257 never falls
    // exactly on a half and the rounding is symmetric.
    fall("grey 16 min-is-white", a, s16, grau([&](int i) { return 255 - acht(s16[i]); }), "gray",
         8);

    // Tiles are off and the format is still unsigned here; both come from the lines above, not
    // from this loop.
    for (int bps : {1, 2, 3, 4, 5, 6, 7, 10, 12, 14, 24, 32}) {
      const uint64_t max = (uint64_t{1} << bps) - 1;
      std::vector<uint64_t> sb(w * h);
      for (int i = 0; i < w * h; ++i) sb[i] = (uint64_t(i) * 2654435761u * 7 + i / w) & max;
      a.photometric = PHOTOMETRIC_MINISBLACK;
      a.bps = static_cast<uint16_t>(bps);
      a.kompression = COMPRESSION_NONE;
      // PDF images allow 1, 2, 4, 8 or 16 bits per component, so these depths can be kept as they
      // are. The others in the list must be scaled to 8.
      const bool eigen = bps == 1 || bps == 2 || bps == 4;
      fall("grey " + std::to_string(bps), a, sb,
           grau([&](int i) { return (sb[i] * 255 + max / 2) / max; }), "gray", eigen ? bps : 8);
      // Tiles of sub-byte samples must be joined into packed rows without raising the depth, so
      // the expected depth stays bps.
      if (bps == 1 || bps == 4) {
        TiffArt k = a;
        k.kachel = 16;
        fall("grey " + std::to_string(bps) + " tiles", k, sb,
             grau([&](int i) { return (sb[i] * 255 + max / 2) / max; }), "gray", bps);
      }
    }
    // Signed integers: -2^(n-1) shows black, 2^(n-1)-1 white.
    for (int bps : {8, 16}) {
      std::vector<uint64_t> sb(w * h);
      const uint64_t max = (uint64_t{1} << bps) - 1, halb = uint64_t{1} << (bps - 1);
      // The masked value is a two's complement bit pattern; nothing is sign-extended in the 64-bit
      // entry.
      for (int i = 0; i < w * h; ++i) sb[i] = (uint64_t(i) * 2654435761u) & max;
      a.bps = static_cast<uint16_t>(bps);
      a.format = SAMPLEFORMAT_INT;
      // Flipping the sign bit shifts the signed range to start at 0. With 8 bits, -128 is 0x80 and
      // becomes 0, a stored 0 becomes 0x80 and shows 128, and 127 becomes 0xFF and shows 255.
      fall("grey signed " + std::to_string(bps), a, sb,
           grau([&](int i) { return ((sb[i] ^ halb) * 255 + max / 2) / max; }), "gray", 8);
    }
  }
  for (uint16_t bps : {uint16_t(2), uint16_t(4), uint16_t(8), uint16_t(16)}) {
    // Number of palette entries. The ColorMap of a TIFF holds all reds, then all greens, then all
    // blues, so colour c of index k sits at c * n + k.
    const int n = 1 << bps;
    TiffArt a;
    a.photometric = PHOTOMETRIC_PALETTE;
    a.spp = 1;
    a.bps = bps;
    a.kompression = COMPRESSION_PACKBITS;
    for (int c = 0; c < 3; ++c)
      for (int i = 0; i < n; ++i) a.palette.push_back(rauschen(i * 3 + c + 11));
    std::vector<uint16_t> s(w * h);
    test::Raster e = leer(w, h);
    for (int i = 0; i < w * h; ++i) {
      // The remainder keeps the index inside the palette. With 16 bits the plain pattern would
      // stay below 4317 of the 65536 entries, so the factor 997 spreads it over the range.
      s[i] = static_cast<uint16_t>((i * 5 + i / w * 3) * (bps == 16 ? 997 : 1) % n);
      for (int c = 0; c < 3; ++c) e.rgb[i * 3 + c] = acht(a.palette[c * n + s[i]]);
    }
    // An Indexed colour space in PDF has at most 256 entries, so a 16-bit palette must be expanded
    // to RGB. Smaller palettes stay indexed at the file's own depth.
    fall("palette " + std::to_string(bps), a, s, e, bps == 16 ? "rgb" : "index",
         bps == 16 ? 8 : bps);
    if (bps == 8) {
      // Old writers put 8-bit values into the 16-bit ColorMap; taken as they are.
      for (auto& v : a.palette) v >>= 8;
      // The expectation is rewritten without acht: treated as a 16-bit value, an entry of 200
      // would shrink to 1 and the picture would be nearly black.
      for (int i = 0; i < w * h; ++i)
        for (int c = 0; c < 3; ++c)
          e.rgb[i * 3 + c] = static_cast<uint8_t>(a.palette[c * n + s[i]]);
      fall("palette 8 with an 8-bit ColorMap", a, s, e, "index", 8);
    }
  }
  {
    // Bilevel: fax codings pass through where they come as one strip; otherwise 1-bit rows.
    std::vector<uint16_t> s(w * h);
    // A checkerboard of cells 3 columns wide and 2 rows high. The 37 columns also leave a partial
    // last byte in each row.
    for (int i = 0; i < w * h; ++i) s[i] = ((i % w) / 3 + (i / w) / 2) % 2;
    // The same samples under both readings of the bit: here 1 is black, in the next raster 1 is
    // white.
    const test::Raster weiss_null = grau([&](int i) { return s[i] ? 0 : 255; });
    const test::Raster schwarz_null = grau([&](int i) { return s[i] ? 255 : 0; });
    TiffArt a;
    a.photometric = PHOTOMETRIC_MINISWHITE;
    a.spp = 1;
    a.bps = 1;
    a.kompression = COMPRESSION_CCITTFAX4;
    fall("bilevel G4", a, s, weiss_null, "gray", 1, "ccitt");
    // Same coded data, opposite meaning: the strip still passes through, so the PDF has to state
    // the polarity correctly.
    a.photometric = PHOTOMETRIC_MINISBLACK;
    fall("bilevel G4 min-is-black", a, s, schwarz_null, "gray", 1, "ccitt");
    a.photometric = PHOTOMETRIC_MINISWHITE;
    a.kompression = COMPRESSION_CCITTFAX3;
    // From here on the default "image" is expected, meaning that the fax data is decoded and
    // stored as 1-bit rows.
    fall("bilevel G3 1D: 1-bit rows", a, s, weiss_null, "gray", 1);
    a.t4_optionen = GROUP3OPT_2DENCODING;
    fall("bilevel G3 2D: 1-bit rows", a, s, weiss_null, "gray", 1);
    a.t4_optionen = GROUP3OPT_FILLBITS;
    fall("bilevel G3 1D with fill bits: 1-bit rows", a, s, weiss_null, "gray", 1);
    a.t4_optionen = GROUP3OPT_2DENCODING | GROUP3OPT_FILLBITS;
    fall("bilevel G3 2D with fill bits: 1-bit rows", a, s, weiss_null, "gray", 1);
    // The Group 3 options are cleared before returning to G4, so they cannot be the reason for the
    // next result.
    a.t4_optionen = 0;
    a.kompression = COMPRESSION_CCITTFAX4;
    // G4 codes each strip on its own, starting from an imaginary white row, so several strips
    // cannot simply be joined into the single fax stream a PDF image needs.
    a.streifen = 8;
    fall("bilevel G4 in strips: 1-bit rows", a, s, weiss_null, "gray", 1);
    // One strip again, so the bit order alone is what keeps this file from passing through.
    a.streifen = 0;
    a.fuellung = FILLORDER_LSB2MSB;
    fall("bilevel G4 reversed bit order: 1-bit rows", a, s, weiss_null, "gray", 1);
    a.fuellung = 0;
    a.kompression = COMPRESSION_CCITTRLE;
    fall("bilevel CCITT RLE: 1-bit rows", a, s, weiss_null, "gray", 1);
    a.kompression = COMPRESSION_PACKBITS;
    fall("bilevel PackBits", a, s, weiss_null, "gray", 1);
  }
  {
    std::vector<uint16_t> s(w * h * 5);
    test::Raster e = leer(w, h);
    for (int i = 0; i < w * h; ++i) {
      uint16_t* p = &s[i * 5];
      // Five samples per pixel: C, M, Y, K and an alpha. All are noise, and the alpha does not
      // enter the expectation, so a converter that blends with it fails.
      for (int c = 0; c < 5; ++c) p[c] = rauschen(i * 5 + c) >> 8;
      // The plain formula for CMYK without a profile: ink 51 with black 102 gives 204 * 153 / 255
      // = 122.4, stored as 122.
      for (int c = 0; c < 3; ++c)
        e.rgb[i * 3 + c] = static_cast<uint8_t>(std::lround((255 - p[c]) * (255 - p[3]) / 255.0));
    }
    TiffArt a;
    a.photometric = PHOTOMETRIC_SEPARATED;
    a.spp = 5;
    a.extra = {EXTRASAMPLE_UNASSALPHA};
    a.kompression = COMPRESSION_LZW;
    fall("cmyk 8 with alpha", a, s, e, "rgb", 8);
    a.planar = PLANARCONFIG_SEPARATE;
    fall("cmyk 8 separate planes", a, s, e, "rgb", 8);
    std::vector<uint64_t> s16(s.size());
    // 257 * 255 is 65535, so this widening is exact and the 8-bit expectation still holds for the
    // 16-bit file.
    for (std::size_t i = 0; i < s.size(); ++i) s16[i] = s[i] * 257;
    a.bps = 16;
    a.planar = PLANARCONFIG_CONTIG;
    a.extra = {EXTRASAMPLE_ASSOCALPHA};
    for (int i = 0; i < w * h; ++i) s16[i * 5 + 4] = 65535;  // opaque: nothing to divide out
    fall("cmyk 16 with associated alpha", a, s16, e, "rgb", 8);
  }
  return f;
}

TEST(tiff_test, every_layout_is_stored_compactly_and_shows_its_pixels_in_poppler_and_mupdf) {
  // Writes each case to a TIFF, converts it alone, then checks three things in turn: the PDF is
  // well formed, the image is stored in the expected form, and both renderers show the expected
  // pixels.
  for (const Fall& f : verlustfreie_faelle()) {
    SCOPED_TRACE(f.name);
    test::TempOrdner t;
    const std::string ein = t / "bild.tif", pdf = t / "bild.pdf";
    test::schreiben(ein, tiff_bauen(f.w, f.h, f.samples, f.art));
    ASSERT_NO_THROW(paginor::to_pdf({ein}, pdf));
    std::string bericht;
    EXPECT_TRUE(test::qpdf_ok(pdf, &bericht)) << bericht;
    const auto info = test::pdfinfo(pdf);
    ASSERT_EQ(info.seiten, 1);
    // These files set no resolution, so one pixel is expected to be one point. Rendering at w x h
    // then puts one image pixel on each output pixel, which is what allows a tolerance of 0.
    EXPECT_NEAR(info.groessen[0].first, f.w, 0.01);
    EXPECT_NEAR(info.groessen[0].second, f.h, 0.01);
    const auto bilder = test::pdfimages(pdf);
    ASSERT_EQ(bilder.size(), 1u);
    EXPECT_EQ(bilder[0].farbe, f.farbe);
    EXPECT_EQ(bilder[0].bpc, f.bpc);
    EXPECT_EQ(bilder[0].enc, f.enc);
    EXPECT_LE(test::max_abweichung(test::mupdf_rendern_auf(pdf, 1, f.w, f.h), f.erwartet),
              f.toleranz);
    EXPECT_LE(test::max_abweichung(test::poppler_rendern_auf(pdf, 1, f.w, f.h), f.erwartet),
              f.toleranz);
  }
}

// One job's pages fill in turn the RGB buffer of the page before, whose bytes the decoders that
// write every pixel leave as they find them: each layout after a larger picture of noise must
// still show exactly its own pixels, in one collected PDF.
TEST(tiff_test, every_layout_after_a_page_of_noise_shows_only_its_own_pixels) {
  test::TempOrdner t;
  // Larger than the 37 x 23 cases in both directions, so the buffer left behind has noise wherever
  // a case's pixels go.
  const int nw = 64, nh = 48;
  std::vector<uint16_t> laerm(nw * nh * 3);
  for (std::size_t i = 0; i < laerm.size(); ++i) laerm[i] = rauschen(i * 7 + 3) >> 8;
  test::schreiben(t / "laerm.tif", tiff_bauen(nw, nh, laerm));
  const std::vector<Fall> faelle = verlustfreie_faelle();
  std::vector<std::string> dateien;
  for (std::size_t k = 0; k < faelle.size(); ++k) {
    const std::string ein = t / ("bild" + std::to_string(k) + ".tif");
    test::schreiben(ein, tiff_bauen(faelle[k].w, faelle[k].h, faelle[k].samples, faelle[k].art));
    // The noise comes before each case, not once at the start: otherwise a case would inherit the
    // similar picture of its predecessor, and a pixel left unwritten could go unnoticed.
    dateien.push_back(t / "laerm.tif");
    dateien.push_back(ein);
  }
  const std::string pdf = t / "alle.pdf";
  ASSERT_NO_THROW(paginor::to_pdf(dateien, pdf));
  for (std::size_t k = 0; k < faelle.size(); ++k) {
    const Fall& f = faelle[k];
    SCOPED_TRACE(f.name);
    // Pages count from 1 and case k follows its noise page: k = 0 is page 2, k = 1 is page 4.
    const int seite = static_cast<int>(2 * k + 2);
    EXPECT_LE(test::max_abweichung(test::mupdf_rendern_auf(pdf, seite, f.w, f.h), f.erwartet),
              f.toleranz);
  }
}

// A CMYK profile every machine with the test packages has (Ghostscript's SWOP-like default).
constexpr const char* cmyk_profil = "/usr/share/color/icc/ghostscript/default_cmyk.icc";
// The target profile for the ImageMagick reference pictures. The colour tests that need it skip
// when it is not installed.
constexpr const char* srgb_profil = "/usr/share/color/icc/sRGB.icc";

TEST(tiff_test, cmyk_goes_through_its_embedded_profile_and_without_one_through_the_plain_formula) {
  if (!std::filesystem::exists(cmyk_profil) || !std::filesystem::exists(srgb_profil))
    GTEST_SKIP() << "no CMYK or sRGB profile installed";
  const int w = 40, h = 30;
  std::vector<uint16_t> s(w * h * 4);
  for (int i = 0; i < w * h; ++i) {
    const int x = i % w, y = i / w;
    // Dividing by w - 1 makes the last column reach exactly 255. Cyan grows to the right and
    // magenta downwards, so the two are crossed; yellow repeats diagonally.
    s[i * 4] = static_cast<uint16_t>(x * 255 / (w - 1));
    s[i * 4 + 1] = static_cast<uint16_t>(y * 255 / (h - 1));
    s[i * 4 + 2] = static_cast<uint16_t>((x + y) * 4 % 256);
    // The left half has no black, so errors of the colour inks and errors in handling K can be
    // told apart by place.
    s[i * 4 + 3] = static_cast<uint16_t>(x < w / 2 ? 0 : y * 3);
  }
  for (bool mit_profil : {true, false})
    for (uint16_t planar : {uint16_t(PLANARCONFIG_CONTIG), uint16_t(PLANARCONFIG_SEPARATE)}) {
      SCOPED_TRACE(std::string(mit_profil ? "profile" : "no profile") + " planar " +
                   std::to_string(planar));
      TiffArt a;
      a.photometric = PHOTOMETRIC_SEPARATED;
      a.spp = 4;
      a.planar = planar;
      a.kompression = COMPRESSION_LZW;
      if (mit_profil) a.icc = test::lesen(cmyk_profil);
      test::TempOrdner t;
      const std::string ein = t / "cmyk.tif", pdf = t / "cmyk.pdf";
      test::schreiben(ein, tiff_bauen(w, h, s, a));
      ASSERT_NO_THROW(paginor::to_pdf({ein}, pdf));
      const auto bilder = test::pdfimages(pdf);
      ASSERT_EQ(bilder.size(), 1u);
      EXPECT_EQ(bilder[0].farbe, "rgb");  // the CMYK profile does not travel
      // The reference is made from the TIFF, not from the PDF, so it does not depend on the
      // converter. An empty raster means there is nothing to compare with.
      const test::Raster im = test::imagemagick_srgb(ein, srgb_profil);
      if (im.rgb.empty()) GTEST_SKIP() << "ImageMagick can't convert";
      // Judged as colour distance, not byte by byte, since two colour engines may differ slightly.
      // The mean catches a general shift, the maximum a single bad region.
      const test::DeltaE d = test::delta_e(test::mupdf_rendern_auf(pdf, 1, w, h), im);
      EXPECT_LT(d.mittel, 1.0);
      EXPECT_LT(d.max, 2.0);
    }
}

// As ImageMagick shows them (the perceptual intent): profiles whose perceptual and colorimetric
// tables differ in the shadows, made here in both ICC versions, and Ghostscript's; a small
// picture (exact evaluation) and one large enough for the precalculated grid.
TEST(tiff_test, cmyk_shows_its_profile_s_perceptual_rendering_like_imagemagick_small_and_large) {
  if (!std::filesystem::exists(srgb_profil)) GTEST_SKIP() << "no sRGB profile installed";
  // Hides the Fall of the enclosing namespace inside this test; the fields differ.
  struct Fall {
    std::string name;
    std::vector<uint8_t> icc;
    int w, h;
  };
  // 40 x 30 is 1200 pixels and 600 x 450 is 270000, which puts the cases on both sides of the
  // switch between the two ways of evaluating the profile.
  std::vector<Fall> faelle = {{"made, version 2", test::cmyk_profil(2.1, true), 40, 30},
                              {"made, version 4", test::cmyk_profil(4.3, true), 40, 30},
                              {"made, version 2, large", test::cmyk_profil(2.1, true), 600, 450}};
  // These profiles are optional: a missing one drops its two cases, while the made profiles still
  // run.
  for (const char* gs : {cmyk_profil, "/usr/share/color/icc/ghostscript/ps_cmyk.icc"})
    if (std::filesystem::exists(gs)) {
      faelle.push_back({gs, test::lesen(gs), 40, 30});
      faelle.push_back({std::string(gs) + ", large", test::lesen(gs), 600, 450});
    }
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.name);
    std::vector<uint16_t> s;
    for (int y = 0; y < f.h; ++y)
      for (int x = 0; x < f.w; ++x) {
        const bool tief = y >= f.h / 2;  // the lower half dark and rich black
        // The scaled terms keep each channel within a byte; the largest, K in the dark half,
        // reaches 120 + 134 = 254. In the upper half K stays below 60, so the two halves cover
        // light and shadow separately.
        s.insert(s.end(), {uint16_t(tief ? 150 + x * 100 / f.w : x * 255 / f.w),
                           uint16_t(tief ? 140 + y * 100 / f.h : y * 255 / f.h),
                           uint16_t((x + y) * 120 / (f.w + f.h) + (tief ? 130 : 0)),
                           uint16_t(tief ? 120 + x * 135 / f.w : x * 60 / f.w)});
      }
    TiffArt a;
    a.photometric = PHOTOMETRIC_SEPARATED;
    a.spp = 4;
    a.kompression = COMPRESSION_LZW;
    a.icc = f.icc;
    test::TempOrdner t;
    const std::string ein = t / "cmyk.tif", pdf = t / "cmyk.pdf";
    test::schreiben(ein, tiff_bauen(f.w, f.h, s, a));
    ASSERT_NO_THROW(paginor::to_pdf({ein}, pdf));
    const test::Raster im = test::imagemagick_srgb(ein, srgb_profil);
    if (im.rgb.empty()) GTEST_SKIP() << "ImageMagick can't convert";
    for (const test::Raster& r :
         {test::mupdf_rendern_auf(pdf, 1, f.w, f.h), test::poppler_rendern_auf(pdf, 1, f.w, f.h)})
      EXPECT_LE(test::delta_e(r, im).mittel, 1.2);
  }
}

TEST(tiff_test, cie_lab_is_converted_to_srgb_close_to_imagemagick) {
  if (!std::filesystem::exists(srgb_profil)) GTEST_SKIP() << "no sRGB profile installed";
  const int w = 32, h = 24;
  for (uint16_t bps : {uint16_t(8), uint16_t(16)}) {
    SCOPED_TRACE("L*a*b* " + std::to_string(bps) + " bit");
    std::vector<uint64_t> s;
    for (int i = 0; i < w * h; ++i) {
      const int x = i % w, y = i / w;
      // L* runs from 20 to 90 across, a* from -40 to 40 downwards and b* from 30 to -32 across, so
      // both signs of both colour axes occur.
      const double l = 20 + 70.0 * x / (w - 1), a = -40 + 80.0 * y / (h - 1), b = 30 - 2.0 * x;
      const uint64_t max = (uint64_t{1} << bps) - 1;
      // In a 16-bit file a* and b* are stored in steps of 1/256, in an 8-bit file in whole units.
      // L* is scaled to the full range instead: 50 is stored as 128 or 32768.
      const double einheit = bps == 16 ? 256 : 1;
      s.push_back(static_cast<uint64_t>(std::lround(l / 100 * max)));
      // a* and b* are signed (two's complement) in a CIELab TIFF.
      s.push_back(static_cast<uint64_t>(std::lround(a * einheit)) & max);
      // The mask keeps the two's complement pattern at the sample's depth: -32 becomes 0xE0 with 8
      // bits and, as -8192, 0xE000 with 16.
      s.push_back(static_cast<uint64_t>(std::lround(b * einheit)) & max);
    }
    TiffArt art;
    art.photometric = PHOTOMETRIC_CIELAB;
    art.bps = bps;
    test::TempOrdner t;
    const std::string ein = t / "lab.tif", pdf = t / "lab.pdf";
    test::schreiben(ein, tiff_bauen(w, h, s, art));
    ASSERT_NO_THROW(paginor::to_pdf({ein}, pdf));
    const test::Raster im = test::imagemagick_srgb(ein, srgb_profil);
    if (im.rgb.empty()) GTEST_SKIP() << "ImageMagick can't convert";
    // ImageMagick takes L*a*b* as relative to D65; we take it, as the ICC and Adobe do, as
    // relative to D50 and adapt to sRGB's white: a small, even difference. A fault (a sign, a
    // scale) shows as tens of units.
    const test::DeltaE d = test::delta_e(test::mupdf_rendern_auf(pdf, 1, w, h), im);
    EXPECT_LT(d.mittel, 2.0);
    EXPECT_LT(d.max, 7.0);
  }
}

TEST(tiff_test, orientation_tag_turns_the_page_not_the_pixels_for_plain_and_libtiff_rgba_paths) {
  const int w = 40, h = 24;
  const test::Raster m = test::muster(w, h);
  // YCbCr without JPEG goes through libtiff's RGBA reader, which must not flip the raster
  // itself for orientations 2, 3, 4 and 6 (the page matrix does it).
  std::vector<uint16_t> ycc;
  // Turns the picture into full-resolution YCbCr with the BT.601 weights. Pure red gives a Cr of
  // 127.5 + 128 = 255.5, which may round to 256, so the results are clamped to the 8-bit range.
  for (std::size_t i = 0; i < m.rgb.size(); i += 3) {
    const double r = m.rgb[i], g = m.rgb[i + 1], b = m.rgb[i + 2];
    const double y = 0.299 * r + 0.587 * g + 0.114 * b;
    ycc.push_back(static_cast<uint16_t>(std::lround(y)));
    ycc.push_back(static_cast<uint16_t>(std::clamp(std::lround((b - y) / 1.772 + 128), 0L, 255L)));
    ycc.push_back(static_cast<uint16_t>(std::clamp(std::lround((r - y) / 1.402 + 128), 0L, 255L)));
  }
  for (int o : {2, 3, 4, 6, 8}) {
    for (bool rgba_weg : {false, true}) {
      SCOPED_TRACE("orientation " + std::to_string(o) + (rgba_weg ? " YCbCr" : " RGB"));
      TiffArt a;
      a.orientierung = o;
      if (rgba_weg) a.photometric = PHOTOMETRIC_YCBCR;
      test::TempOrdner t;
      const std::string ein = t / "o.tif", pdf = t / "o.pdf";
      test::schreiben(ein, tiff_bauen(w, h, rgba_weg ? ycc : aus_raster(m, 3), a));
      ASSERT_NO_THROW(paginor::to_pdf({ein}, pdf));
      EXPECT_TRUE(test::qpdf_ok(pdf));
      // Orientations from 5 up swap rows and columns, so the 40 x 24 picture needs a page 24 wide
      // and 40 high.
      const bool quer = o >= 5;
      const int uw = quer ? h : w, uh = quer ? w : h;
      const auto info = test::pdfinfo(pdf);
      ASSERT_EQ(info.seiten, 1);
      EXPECT_NEAR(info.groessen[0].first, uw, 0.01);
      EXPECT_NEAR(info.groessen[0].second, uh, 0.01);
      // The reference is the source picture turned upright, so the test looks at what a reader
      // sees, whichever way the turn was done.
      const test::Raster soll = test::aufrichten(m, o);
      // Plain RGB must match exactly, since turning by quarter turns or mirroring moves pixels
      // without mixing them. The YCbCr path rounds on the way in and again on the way back, hence
      // 3.
      EXPECT_LE(test::max_abweichung(test::mupdf_rendern_auf(pdf, 1, uw, uh), soll),
                rgba_weg ? 3 : 0);
      EXPECT_LE(test::max_abweichung(test::poppler_rendern_auf(pdf, 1, uw, uh), soll),
                rgba_weg ? 3 : 0);
    }
  }
}

TEST(tiff_test, resolution_tag_sets_the_page_size) {
  // Each row holds the tag values and the page size in points they must give. 150 pixels at 300
  // per inch are 36 pt; 100 per centimetre are 254 per inch, so 150 pixels are about 42.5 pt.
  const struct {
    float wert;
    uint16_t einheit;
    double breite_pt, hoehe_pt;
  } faelle[] = {
      {300, RESUNIT_INCH, 150 * 72 / 300.0, 60 * 72 / 300.0},
      {100, RESUNIT_CENTIMETER, 150 * 72 / 254.0, 60 * 72 / 254.0},
      {300, RESUNIT_NONE, 150, 60},  // no unit: an aspect ratio only, 72 dpi
  };
  const test::Raster m = test::muster(150, 60);
  for (const auto& f : faelle) {
    SCOPED_TRACE(std::to_string(f.wert) + " unit " + std::to_string(f.einheit));
    TiffArt a;
    a.aufloesung = f.wert;
    a.einheit = f.einheit;
    test::TempOrdner t;
    const std::string ein = t / "r.tif", pdf = t / "r.pdf";
    test::schreiben(ein, tiff_bauen(150, 60, aus_raster(m, 3), a));
    paginor::to_pdf({ein}, pdf);
    const auto info = test::pdfinfo(pdf);
    ASSERT_EQ(info.seiten, 1);
    EXPECT_NEAR(info.groessen[0].first, f.breite_pt, 0.05);
    EXPECT_NEAR(info.groessen[0].second, f.hoehe_pt, 0.05);
    // Rendering to 150 x 60 pixels whatever the page size shows that the resolution changes the
    // page and leaves the pixels untouched.
    EXPECT_EQ(test::max_abweichung(test::mupdf_rendern_auf(pdf, 1, 150, 60), m), 0);
  }
}

TEST(tiff_test, jpeg_compressed_tiff_is_stored_as_jpeg_and_looks_like_the_source) {
  const int w = 64, h = 48;
  const test::Raster m = test::muster(w, h);
  for (uint32_t kachel : {0u, 16u}) {
    SCOPED_TRACE(kachel ? "tiles" : "strips");
    TiffArt a;
    a.photometric = PHOTOMETRIC_YCBCR;
    a.kompression = COMPRESSION_JPEG;
    a.kachel = kachel;
    // libtiff's JPEG coding wants strip heights in multiples of a block row, which is 8 rows, or
    // 16 with subsampled chroma; 16 suits both.
    a.streifen = 16;
    test::TempOrdner t;
    const std::string ein = t / "j.tif", pdf = t / "j.pdf";
    // The samples handed over are RGB although the file is YCbCr, unlike the orientation test,
    // which converts them itself.
    const auto bytes = tiff_bauen(w, h, aus_raster(m, 3), a);
    test::schreiben(ein, bytes);
    ASSERT_NO_THROW(paginor::to_pdf({ein}, pdf));
    EXPECT_TRUE(test::qpdf_ok(pdf));
    const auto bilder = test::pdfimages(pdf);
    ASSERT_EQ(bilder.size(), 1u);
    EXPECT_EQ(bilder[0].enc, "jpeg");
    EXPECT_EQ(bilder[0].farbe, "rgb");
    EXPECT_EQ(bilder[0].bpc, 8);
    // Against the source as libtiff decodes it, the one JPEG generation we add is small.
    const test::Raster quelle = tiff_dekodieren(bytes);
    const test::Raster r = test::mupdf_rendern_auf(pdf, 1, w, h);
    EXPECT_LT(test::mittlere_abweichung(r, quelle), 1.5);
    EXPECT_LT(test::max_abweichung(r, quelle), 24);
    EXPECT_LT(test::mittlere_abweichung(test::poppler_rendern_auf(pdf, 1, w, h), quelle), 1.5);
    // The limit against the original picture is wider because two lossy steps lie between: the
    // TIFF's own JPEG coding and the one made for the PDF.
    EXPECT_LT(test::mittlere_abweichung(r, m), 4.0);
  }
}

TEST(tiff_test, icc_profile_travels_with_rgb_data_only_and_multipage_files_give_every_page) {
  const int w = 20, h = 10;
  const test::Raster m = test::muster(w, h);
  test::TempOrdner t;
  TiffArt rgb;
  rgb.icc = test::icc_rgb();
  // A uniform, nearly black second page in the same file, three values per pixel.
  rgb.zweite_seite = std::vector<uint64_t>(w * h * 3, 7);
  TiffArt grau;
  grau.photometric = PHOTOMETRIC_MINISBLACK;
  grau.spp = 1;
  // An RGB profile on one-channel data is a deliberate mismatch; the grey image must come out as
  // plain grey instead of carrying it.
  grau.icc = test::icc_rgb();
  test::schreiben(t / "rgb.tif", tiff_bauen(w, h, aus_raster(m, 3), rgb));
  test::schreiben(t / "grau.tif", tiff_bauen(w, h, aus_raster(m, 1), grau));
  ASSERT_NO_THROW(paginor::to_pdf({t / "rgb.tif", t / "grau.tif"}, t / "x.pdf"));
  EXPECT_TRUE(test::qpdf_ok(t / "x.pdf"));
  EXPECT_EQ(test::pdfinfo(t / "x.pdf").seiten, 3);  // rgb.tif has two pages
  const auto bilder = test::pdfimages(t / "x.pdf");
  ASSERT_EQ(bilder.size(), 3u);
  // The images come in input order: the two pages of rgb.tif, then grau.tif. The profile has to
  // reach the second page as well.
  EXPECT_EQ(bilder[0].farbe, "icc");
  EXPECT_EQ(bilder[0].komponenten, 3);
  EXPECT_EQ(bilder[1].farbe, "icc");
  EXPECT_EQ(bilder[2].farbe, "gray");  // grey levels; the RGB profile is no grey profile
  EXPECT_EQ(test::max_abweichung(test::mupdf_rendern_auf(t / "x.pdf", 1, w, h), m), 0);
}

// A little-endian TIFF header and one IFD of SHORT/LONG entries, written by hand.
std::vector<uint8_t> tiff_von_hand(const std::vector<std::pair<uint16_t, uint32_t>>& eintraege,
                                   std::size_t daten = 64) {
  // The byte order mark, the number 42 and the offset of the directory, which follows directly at
  // byte 8.
  std::vector<uint8_t> d = {'I', 'I', 42, 0, 8, 0, 0, 0};
  auto u16 = [&](uint16_t v) {
    d.push_back(v & 0xFF);
    d.push_back(v >> 8);
  };
  auto u32 = [&](uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  };
  u16(static_cast<uint16_t>(eintraege.size()));
  // Each entry takes 12 bytes and holds a single LONG, which fits into the entry itself. TIFF
  // wants the entries in ascending order of tag; they are written in the order given.
  for (const auto& [tag, wert] : eintraege) {
    u16(tag);
    u16(4);  // LONG
    u32(1);
    u32(wert);
  }
  // Offset 0 ends the chain of directories.
  u32(0);
  // Filler in place of picture data. With nine entries it starts at 8 + 2 + 9 * 12 + 4 = 122,
  // which is the strip offset daten_fehlen.tif names: its strip claims 4096 bytes and 64 follow.
  d.resize(d.size() + daten, 0x55);
  return d;
}

TEST(tiff_test, broken_and_hostile_files_fail_with_a_message_naming_the_file) {
  const test::Raster m = test::muster(64, 64);
  test::TempOrdner t;
  const auto ganz = tiff_bauen(64, 64, aus_raster(m, 3));
  TiffArt lzw;
  lzw.kompression = COMPRESSION_LZW;
  lzw.streifen = 8;
  const auto ganz_lzw = tiff_bauen(64, 64, aus_raster(m, 3), lzw);
  TiffArt komplex;
  // A complex sample is a pair of floats, so 64 bits hold two of 32.
  komplex.format = SAMPLEFORMAT_COMPLEXIEEEFP;
  komplex.bps = 64;
  komplex.spp = 1;
  komplex.photometric = PHOTOMETRIC_MINISBLACK;

  // ursache is a fixed part of the expected message, so a file rejected for another reason than
  // the intended one fails the test. In the hand-written files each pair is a tag and its value.
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* ursache;
  } faelle[] = {
      {"abgeschnitten.tif", {ganz.begin(), ganz.begin() + ganz.size() / 2}, "TIFF"},
      {"abgeschnitten_lzw.tif", {ganz_lzw.begin(), ganz_lzw.begin() + ganz_lzw.size() / 2}, "TIFF"},
      {"kopf.tif",
       {'I', 'I', 42, 0, 0xF0, 0xFF, 0xFF, 0x7F, 1, 2, 3, 4},
       "keine lesbare TIFF-Datei"},
      {"nur_kopf.tif", {'M', 'M', 0, 42}, "keine lesbare TIFF-Datei"},
      {"riesig.tif",
       tiff_von_hand({{256, 100000},
                      {257, 100000},
                      {258, 8},
                      {259, 1},
                      {262, 1},
                      {273, 200},
                      {277, 1},
                      {278, 100000},
                      {279, 64}}),
       "Bild zu gross (100000 x 100000 Pixel"},
      // Directory intact, strip data cut short: found while loading, not when writing.
      {"daten_fehlen.tif",
       tiff_von_hand({{256, 64},
                      {257, 64},
                      {258, 8},
                      {259, 1},
                      {262, 1},
                      {273, 122},
                      {277, 1},
                      {278, 64},
                      {279, 64 * 64}}),
       "TIFF-Bilddaten beschaedigt oder unvollstaendig ("},
      {"komplex.tif", tiff_bauen(8, 8, std::vector<uint16_t>(64, 0), komplex),
       "TIFF mit komplexen Werten wird nicht unterstuetzt"},
      // 1 x 300,000 G4 pixels claiming 65,535 samples each: refused at the header, not after
      // minutes of decoding.
      {"spp.tif",
       tiff_von_hand({{256, 1},
                      {257, 300000},
                      {258, 1},
                      {259, 4},
                      {262, 0},
                      {273, 200},
                      {277, 65535},
                      {278, 300000},
                      {279, 38000}},
                     38000),
       "TIFF mit 65535 Werten zu je 1 Bit je Pixel wird nicht unterstuetzt"},
      {"fax_mehrkanal.tif",
       tiff_von_hand({{256, 1},
                      {257, 300000},
                      {258, 1},
                      {259, 4},
                      {262, 0},
                      {273, 200},
                      {277, 3},
                      {278, 300000},
                      {279, 38000}},
                     38000),
       "Fax-Kodierung kennt nur 1 Bit"},
      // A few bytes of G4 claiming 15000 x 15000 pixels.
      {"fax_riesig.tif",
       tiff_von_hand({{256, 15000},
                      {257, 15000},
                      {258, 1},
                      {259, 4},
                      {262, 0},
                      {273, 200},
                      {277, 1},
                      {278, 15000},
                      {279, 64}}),
       "zu wenig Daten fuer 15000 x 15000 Pixel"},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    const std::string p = t / f.name;
    test::schreiben(p, f.bytes);
    const std::string text = meldung_von(p);
    // The message must carry the full path followed by a colon, so a user converting several files
    // can tell which one failed.
    EXPECT_NE(text.find(p + ": "), std::string::npos) << text;
    EXPECT_NE(text.find(f.ursache), std::string::npos) << text;
  }
}

TEST(tiff_test, every_corpus_tiff_converts_or_fails_with_a_message) {
  const auto k = test::korpus();
  // An empty path means that no corpus is available. The lower bound on the count then keeps the
  // test from passing because no file was found.
  if (k.empty()) GTEST_SKIP() << "no corpus";
  // Every TIFF in the corpus is a valid file.
  EXPECT_GE(test::korpus_umwandeln({".tif", ".tiff"}), 6);
}

TEST(tiff_test, corpus_g4_multipage_scan_gives_an_a4_page_for_each_of_its_three_pages) {
  const auto k = test::korpus();
  if (k.empty()) GTEST_SKIP() << "no corpus";
  test::TempOrdner t;
  const std::string pdf = t / "g4.pdf";
  paginor::to_pdf({(k / "pillow" / "g4-multi.tiff").string()}, pdf);
  const auto info = test::pdfinfo(pdf);
  ASSERT_EQ(info.seiten, 3);
  const auto bilder = test::pdfimages(pdf);
  ASSERT_EQ(bilder.size(), 3u);
  for (const auto& b : bilder) {
    // 3307 x 4677 pixels are an A4 sheet at 400 dpi: 210 / 25.4 * 400 = 3307.
    EXPECT_EQ(b.breite, 3307);
    EXPECT_EQ(b.hoehe, 4677);
    EXPECT_EQ(b.enc, "image");
  }
}

}  // namespace

namespace {

// Sets the value of `tag` (SHORT or LONG, one value) in the first directory of a little-endian
// TIFF, as libtiff wrote it.
void tag_setzen(std::vector<uint8_t>& d, uint16_t tag, uint32_t wert) {
  // Bytes 4 to 7 of the header hold the offset of the first directory. memcpy takes the numbers in
  // the machine's own byte order, so this works on little-endian machines, and it avoids unaligned
  // reads.
  uint32_t ifd = 0;
  std::memcpy(&ifd, &d[4], 4);
  uint16_t n = 0;
  std::memcpy(&n, &d[ifd], 2);
  for (uint16_t i = 0; i < n; ++i) {
    // A directory is a 2-byte count followed by entries of 12 bytes: tag, type, count of values,
    // then the value at byte 8.
    uint8_t* e = &d[ifd + 2 + 12 * i];
    uint16_t t = 0, typ = 0;
    std::memcpy(&t, e, 2);
    std::memcpy(&typ, e + 2, 2);
    if (t != tag) continue;
    // Type 3 is SHORT, whose value fills the first two of the four value bytes; other types are
    // written as a LONG. A tag with several values would hold an offset here, so such tags must
    // not be set this way.
    if (typ == 3) {
      const uint16_t v = static_cast<uint16_t>(wert);
      std::memcpy(e + 8, &v, 2);
    } else {
      std::memcpy(e + 8, &wert, 4);
    }
    return;
  }
  // Reached when no entry has the tag: the file is left unchanged and the test is marked as
  // failed, so a damaged fixture that was never damaged cannot pass quietly.
  ADD_FAILURE() << "tag " << tag << " not in the file";
}

// Reads the first value of a tag that libtiff hands out as an array of 64-bit numbers, such as
// strip offsets and byte counts; scalar tags do not fit this call. Gives 0 when the tag yields no
// array.
uint32_t tag_wert(const std::vector<uint8_t>& bytes, uint16_t tag) {
  test::TempOrdner t;
  const std::string p = t / "lesen.tif";
  test::schreiben(p, bytes);
  TIFF* tif = TIFFOpen(p.c_str(), "r");
  uint64_t* v = nullptr;
  TIFFGetField(tif, tag, &v);
  // Copied before TIFFClose, since the array belongs to libtiff and goes away with the handle.
  const uint32_t r = v ? static_cast<uint32_t>(v[0]) : 0;
  TIFFClose(tif);
  return r;
}

}  // namespace

// libtiff's fax decoder warns about a damaged row after the first and fills it somehow; each PDF
// reader then draws a damaged G4 strip its own way. Such a strip fails at load, and an intact one
// still passes through as the file's own bytes.
TEST(tiff_test, damaged_g4_data_fails_at_load_and_intact_g4_passes_through_byte_for_byte) {
  const int w = 200, h = 100;
  std::vector<uint16_t> s(w * h);
  for (int i = 0; i < w * h; ++i) s[i] = ((i % w) / 5 + (i / w) / 7) % 3 == 0;
  TiffArt a;
  a.photometric = PHOTOMETRIC_MINISWHITE;
  a.spp = 1;
  a.bps = 1;
  a.kompression = COMPRESSION_CCITTFAX4;
  const std::vector<uint8_t> ganz = tiff_bauen(w, h, s, a);
  // ab and n are the position and length of the single strip's fax data in the file; the checks
  // and the damage below are placed by them.
  const uint32_t ab = tag_wert(ganz, TIFFTAG_STRIPOFFSETS);
  const uint32_t n = tag_wert(ganz, TIFFTAG_STRIPBYTECOUNTS);
  // A strip this long leaves room for the cuts at a third, a half and two thirds to hit different
  // places in the data.
  ASSERT_GT(n, 100u);

  test::TempOrdner t;
  {
    const test::Umwandlung u = test::umwandeln(t, ganz, "ganz.tif");
    ASSERT_EQ(u.bilder.size(), 1u);
    EXPECT_EQ(u.bilder[0].enc, "ccitt");
    // Compared with the strip cut out of the TIFF itself, so re-encoding would show even if the
    // picture looked the same.
    EXPECT_EQ(test::bildstrom(u.pdf),
              std::vector<uint8_t>(ganz.begin() + ab, ganz.begin() + ab + n));
  }

  std::vector<uint8_t> abgeschnitten = ganz;  // the strip's last third lost
  // Just the declared length shrinks, for instance from 300 to 200; the bytes stay in the file, so
  // the loader has to notice that the rows do not add up.
  tag_setzen(abgeschnitten, TIFFTAG_STRIPBYTECOUNTS, n * 2 / 3);
  std::vector<uint8_t> genullt = ganz;  // the second half overwritten
  std::fill(genullt.begin() + ab + n / 2, genullt.begin() + ab + n, 0);
  std::vector<uint8_t> gekippt = ganz;  // one byte in the middle flipped
  // XOR with a non-zero value is certain to change the byte, whatever it was.
  gekippt[ab + n / 3] ^= 0x5A;
  // Fax data of 60 rows in a file that says 100.
  std::vector<uint8_t> zu_wenig =
      tiff_bauen(w, 60, std::vector<uint16_t>(s.begin(), s.begin() + w * 60), a);
  // Both tags must change together: with 60 rows per strip left in place, 100 rows would call for
  // a second strip and the file would fail for another reason.
  tag_setzen(zu_wenig, TIFFTAG_IMAGELENGTH, h);
  tag_setzen(zu_wenig, TIFFTAG_ROWSPERSTRIP, h);

  // The rows refer to the vectors above instead of copying them, so those must live as long as the
  // table.
  const struct {
    const char* name;
    const std::vector<uint8_t>& bytes;
  } faelle[] = {
      {"abgeschnitten.tif", abgeschnitten},
      {"genullt.tif", genullt},
      {"gekippt.tif", gekippt},
      {"zeilen_fehlen.tif", zu_wenig},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    const test::Umwandlung u = test::umwandeln(t, f.bytes, f.name, test::darf_scheitern);
    // A match at position 0 means that the message begins with the path, which is stricter than
    // finding it somewhere inside.
    EXPECT_EQ(u.fehler.rfind(t / f.name + ": ", 0), 0u) << u.fehler;
    EXPECT_NE(u.fehler.find("TIFF-Faxdaten beschaedigt oder unvollstaendig"), std::string::npos)
        << u.fehler;
  }
}
