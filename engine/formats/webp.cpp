// WebP: libwebp decodes the first frame to 8-bit RGB; libwebpdemux finds that frame and the
// EXIF and ICCP chunks.
#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>

#include "system/dateifehler.h"
#include "codec/exif.h"
#include "codec/farbe.h"
#include "formats/formats.h"
#include "system/quelle.h"
#include "formats/grenzen.h"

namespace paginor {

bool ist_webp(std::span<const uint8_t> kopf) {
  // RIFF container: "RIFF", a 32-bit size, then the form type "WEBP".
  return kopf.size() >= 12 && std::memcmp(kopf.data(), "RIFF", 4) == 0 &&
         std::memcmp(kopf.data() + 8, "WEBP", 4) == 0;
}

namespace {

const char* ursache(VP8StatusCode s) {
  switch (s) {
    case VP8_STATUS_OUT_OF_MEMORY: return "zu wenig Speicher";
    case VP8_STATUS_INVALID_PARAM: return "ungueltige Parameter";
    case VP8_STATUS_BITSTREAM_ERROR: return "Bilddaten beschaedigt";
    case VP8_STATUS_UNSUPPORTED_FEATURE: return "nicht unterstuetzte WebP-Funktion";
    case VP8_STATUS_SUSPENDED: return "Dekodierung unterbrochen";
    case VP8_STATUS_USER_ABORT: return "Dekodierung abgebrochen";
    case VP8_STATUS_NOT_ENOUGH_DATA: return "Datei unvollstaendig";
    default: return "unbekannter Fehler";
  }
}

struct Demux {
  WebPDemuxer* d = nullptr;
  ~Demux() {
    if (d != nullptr) WebPDemuxDelete(d);
  }
};

struct Rahmen {
  WebPIterator it{};
  bool belegt = false;
  ~Rahmen() {
    if (belegt) WebPDemuxReleaseIterator(&it);
  }
};

std::span<const uint8_t> chunk(const WebPDemuxer* d, const char* name, WebPChunkIterator& it) {
  if (!WebPDemuxGetChunk(d, name, 1, &it)) return {};
  return {it.chunk.bytes, it.chunk.size};
}

// The VP8 boolean decoder (RFC 6386, 7.3), enough to read a key frame's header.
struct BoolLeser {
  const uint8_t* p;
  const uint8_t* ende;
  uint32_t wert;
  uint32_t bereich = 255;
  int bits = 0;

  int bit(int wahrscheinlichkeit = 128) {
    const uint32_t teil = 1 + (((bereich - 1) * uint32_t(wahrscheinlichkeit)) >> 8);
    int b = 0;
    if (wert >= teil << 8) {
      b = 1;
      bereich -= teil;
      wert -= teil << 8;
    } else {
      bereich = teil;
    }
    while (bereich < 128) {
      wert <<= 1;
      bereich <<= 1;
      if (++bits == 8) {
        bits = 0;
        if (p < ende) wert |= *p++;
      }
    }
    return b;
  }
  int zahl(int n) {
    int v = 0;
    while (n-- > 0) v = (v << 1) | bit();
    return v;
  }
  int mit_vorzeichen(int n) {
    const int v = zahl(n);
    return bit() ? -v : v;
  }
};

// The mean quantizer index (0 finest .. 127 coarsest) of the luma AC coefficients of a VP8 key
// frame, over its segments (RFC 6386, 9.3 and 9.6); -1 when the header can't be read. `vp8` is
// the VP8 chunk's payload.
double vp8_quantisierung(std::span<const uint8_t> vp8) {
  if (vp8.size() < 12) return -1;
  const uint32_t kennung = vp8[0] | (uint32_t{vp8[1]} << 8) | (uint32_t{vp8[2]} << 16);
  const uint32_t teil = (kennung >> 5) & 0x7FFFF;  // size of the first partition
  if ((kennung & 1) != 0 || vp8[3] != 0x9D || vp8[4] != 0x01 || vp8[5] != 0x2A || teil < 2 ||
      teil > vp8.size() - 10)
    return -1;
  BoolLeser b{vp8.data() + 12, vp8.data() + 10 + teil, (uint32_t{vp8[10]} << 8) | vp8[11]};
  b.zahl(2);  // colour space, clamping
  bool absolut = false, segmente = false;
  int segment_q[4] = {};
  if (b.bit()) {  // segmentation
    const bool karte = b.bit();
    if (b.bit()) {  // segment data
      segmente = true;
      absolut = b.bit();
      for (int& q : segment_q) q = b.bit() ? b.mit_vorzeichen(7) : 0;
      for (int i = 0; i < 4; ++i)
        if (b.bit()) b.mit_vorzeichen(6);  // loop filter levels
    }
    if (karte)
      for (int i = 0; i < 3; ++i)
        if (b.bit()) b.zahl(8);
  }
  b.zahl(1 + 6 + 3);       // filter type, level, sharpness
  if (b.bit() && b.bit())  // loop filter deltas
    for (int i = 0; i < 8; ++i)
      if (b.bit()) b.mit_vorzeichen(6);
  b.zahl(2);  // partitions
  const int basis = b.zahl(7);
  if (!segmente) return basis;
  double summe = 0;
  for (const int q : segment_q) summe += std::clamp(absolut ? q : basis + q, 0, 127);
  return summe / 4;
}

// The VP8 payload inside a frame's data (after an ALPH chunk where there is one), or empty.
std::span<const uint8_t> vp8_nutzdaten(const uint8_t* p, std::size_t n) {
  std::size_t i = 0;
  while (n - i >= 8) {
    const uint32_t groesse = p[i + 4] | (uint32_t{p[i + 5]} << 8) | (uint32_t{p[i + 6]} << 16) |
                             (uint32_t{p[i + 7]} << 24);
    if (groesse > n - i - 8) return {};
    if (std::memcmp(p + i, "VP8 ", 4) == 0) return {p + i + 8, groesse};
    if (std::memcmp(p + i, "ALPH", 4) != 0) return {};
    i += 8 + groesse + (groesse & 1);
  }
  return {};
}

// What a lossy WebP allows its page: within the bound of pdf/nah_ablegen.h, with the JPEG
// starting where the WebP was: its colour is at half resolution always (VP8 is 4:2:0), so the
// JPEG's may be too; and the coarser the WebP quantized, the more the JPEG may without adding
// loss one could see: quality 95 - index/3, kept within 84..92 (bench/notes.md has what it
// costs and saves against the decoded WebP).
Wiederkodierung wiederkodierung_waehlen(const uint8_t* frag, std::size_t frag_n) {
  const double q = vp8_quantisierung(vp8_nutzdaten(frag, frag_n));
  Wiederkodierung w;
  w.qualitaet = q < 0 ? 92 : std::clamp(static_cast<int>(std::lround(95 - q / 3)), 84, 92);
  w.farbe_halbiert = true;
  w.nah = true;
  w.flate_nach_probe = true;
  return w;
}

// Both codings can state a large picture in a few bytes, and both may legitimately fill it with
// next to no data (a lossless stream whose codes have one symbol each costs no bits at all), so
// no count of bytes per pixel is a proof; but a stream that is cut short or damaged fails in
// libwebp where its data ends. A file with less than a bit for every 128 pixels, which no photo
// comes near, is therefore decoded once without keeping its pixels: cropped to its last row,
// libwebp still goes through every row of the stream, in a few rows of memory. Only then is the
// picture's memory taken.
void probe_dekodieren(const std::string& datei, const uint8_t* frag, std::size_t frag_n, int breite,
                      int hoehe) {
  const uint64_t pixel = uint64_t(breite) * uint64_t(hoehe);
  if (uint64_t{frag_n} * 8 * 128 >= pixel) return;
  WebPDecoderConfig probe;
  if (!WebPInitDecoderConfig(&probe)) fehler(datei, "libwebp passt nicht zu dieser Version");
  probe.options.use_cropping = 1;
  probe.options.crop_left = 0;
  probe.options.crop_top = hoehe - 1;
  probe.options.crop_width = breite;
  probe.options.crop_height = 1;
  probe.output.colorspace = MODE_RGB;
  const VP8StatusCode st = WebPDecode(frag, frag_n, &probe);
  WebPFreeDecBuffer(&probe.output);
  if (st != VP8_STATUS_OK)
    fehler(datei, std::string("WebP-Bild nicht dekodierbar (") + ursache(st) + ")");
}

// The file's bytes up to the RIFF chunk's end, with a readable WebP header of a size within the
// limits. RIFF (and WebP's container, which is one): the chunk size after "RIFF" covers the rest
// of the payload, so only size + 8 bytes are the image; anything after them is not read. A file
// that ends before them is incomplete (libwebp would refuse it after it has all been read).
std::vector<uint8_t> riff_lesen(Quelle& quelle) {
  const std::string& datei = quelle.name();
  const std::span<const uint8_t> kopf = quelle.kopf();
  uint64_t laenge = quelle.groesse();
  if (kopf.size() >= 8) {
    const uint64_t riff = uint64_t{kopf[4]} | (uint64_t{kopf[5]} << 8) | (uint64_t{kopf[6]} << 16) |
                          (uint64_t{kopf[7]} << 24);
    if (riff + 8 > laenge) {
      fehler(datei, "WebP-Datei unvollstaendig (es fehlen " + std::to_string(riff + 8 - laenge) +
                        " Bytes am Ende)");
    }
    laenge = riff + 8;
  }
  std::vector<uint8_t> bytes(static_cast<std::size_t>(laenge));
  bytes.resize(quelle.lesen(0, bytes.data(), bytes.size()));
  WebPBitstreamFeatures f;
  const VP8StatusCode st = WebPGetFeatures(bytes.data(), bytes.size(), &f);
  if (st != VP8_STATUS_OK)
    fehler(datei, std::string("WebP-Kopf nicht lesbar (") + ursache(st) + ")");
  pruefe_groesse(datei, static_cast<uint32_t>(f.width), static_cast<uint32_t>(f.height));
  return bytes;
}

// The picture's header: the frame's size, and orientation, resolution and profile from the
// container's EXIF and ICCP chunks.
BildKopf bildkopf(const WebPDemuxer* d, const WebPBitstreamFeatures& rahmen) {
  BildKopf bild;
  bild.breite = static_cast<uint32_t>(rahmen.width);
  bild.hoehe = static_cast<uint32_t>(rahmen.height);
  bild.aufloesung_quadratisch = true;
  WebPChunkIterator ci{};
  if (const auto exif = chunk(d, "EXIF", ci); !exif.empty()) {
    const ExifAngaben a = exif_lesen(exif);
    bild.orientierung = a.orientierung;
    bild.dpi_x = a.dpi_x;
    bild.dpi_y = a.dpi_y;
  }
  WebPDemuxReleaseChunkIterator(&ci);
  WebPChunkIterator ii{};
  if (const auto icc = chunk(d, "ICCP", ii); ist_rgb_icc(icc.data(), icc.size()))
    bild.icc.assign(icc.begin(), icc.end());
  WebPDemuxReleaseChunkIterator(&ii);
  return bild;
}

// The pixel step: the frame decoded into breite*hoehe*3 bytes of RGB. MODE_RGB leaves alpha out;
// colours come as stored, nothing is blended.
std::vector<uint8_t> rgb_dekodieren(const std::string& datei, const uint8_t* frag,
                                    std::size_t frag_n, WebPDecoderConfig& cfg,
                                    const BildKopf& bild, Seitenpuffer& puffer) {
  std::vector<uint8_t> rgb;
  // libwebp fills every row of the buffer or reports the fault.
  rgb_platz(rgb, bild.breite, bild.hoehe, puffer, Fuellung::ganz);
  cfg.output.colorspace = MODE_RGB;
  cfg.output.is_external_memory = 1;
  cfg.output.u.RGBA.rgba = rgb.data();
  cfg.output.u.RGBA.stride = static_cast<int>(bild.breite * 3);
  cfg.output.u.RGBA.size = rgb.size();
  const VP8StatusCode sd = WebPDecode(frag, frag_n, &cfg);
  WebPFreeDecBuffer(&cfg.output);
  if (sd != VP8_STATUS_OK)
    fehler(datei, std::string("WebP-Bild nicht dekodierbar (") + ursache(sd) + ")");
  return rgb;
}

}  // namespace

Bild webp_laden(Quelle& quelle, Seitenpuffer& puffer) {
  const std::string& datei = quelle.name();
  const std::vector<uint8_t> bytes = riff_lesen(quelle);
  const WebPData alles{bytes.data(), bytes.size()};
  Demux dm;
  dm.d = WebPDemux(&alles);
  if (dm.d == nullptr) fehler(datei, "WebP-Datei beschaedigt oder unvollstaendig");
  pruefe_groesse(datei, WebPDemuxGetI(dm.d, WEBP_FF_CANVAS_WIDTH),
                 WebPDemuxGetI(dm.d, WEBP_FF_CANVAS_HEIGHT));

  // Animations give their first frame, as it is stored: a frame smaller than the canvas
  // becomes a page of the frame's size (nothing is composited onto a background).
  Rahmen r;
  r.belegt = WebPDemuxGetFrame(dm.d, 1, &r.it) != 0;
  if (!r.belegt || r.it.fragment.bytes == nullptr || r.it.fragment.size == 0)
    fehler(datei, "WebP-Datei ohne Bild");
  const uint8_t* frag = r.it.fragment.bytes;
  const std::size_t frag_n = r.it.fragment.size;

  WebPDecoderConfig cfg;
  if (!WebPInitDecoderConfig(&cfg)) fehler(datei, "libwebp passt nicht zu dieser Version");
  const VP8StatusCode sf = WebPGetFeatures(frag, frag_n, &cfg.input);
  if (sf != VP8_STATUS_OK)
    fehler(datei, std::string("WebP-Bild nicht lesbar (") + ursache(sf) + ")");
  pruefe_groesse(datei, static_cast<uint32_t>(cfg.input.width),
                 static_cast<uint32_t>(cfg.input.height));
  probe_dekodieren(datei, frag, frag_n, cfg.input.width, cfg.input.height);

  BildKopf bild = bildkopf(dm.d, cfg.input);
  // format: 1 lossy (VP8), 2 lossless (VP8L), 0 mixed or unknown: only pure VP8L is lossless.
  std::optional<Wiederkodierung> wiederkodierung;
  if (cfg.input.format != 2) wiederkodierung = wiederkodierung_waehlen(frag, frag_n);
  std::vector<uint8_t> rgb = rgb_dekodieren(datei, frag, frag_n, cfg, bild, puffer);
  return Bild{std::move(bild), Rgb{std::move(rgb), wiederkodierung}};
}

}  // namespace paginor
