// Animated WebP: how many frames it holds, and each frame as the animation shows it, for a page
// a frame when every frame is asked for. libwebpdemux's animation decoder composites each frame
// onto the canvas as a viewer does; the alpha channel is left out as for every picture.
#include <webp/demux.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "formats/formats.h"
#include "formats/grenzen.h"
#include "system/dateifehler.h"
#include "system/quelle.h"

namespace paginor {

namespace {

uint32_t le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

struct Dekoder {
  WebPAnimDecoder* d = nullptr;
  ~Dekoder() {
    if (d != nullptr) WebPAnimDecoderDelete(d);
  }
};

class WebpBilder : public Seitenfolge {
 public:
  WebpBilder(std::string datei, std::vector<uint8_t> bytes)
      : datei_(std::move(datei)), bytes_(std::move(bytes)) {
    WebPAnimDecoderOptions o;
    if (!WebPAnimDecoderOptionsInit(&o)) fehler(datei_, "libwebp passt nicht zu dieser Version");
    o.color_mode = MODE_RGBA;
    o.use_threads = 0;
    const WebPData daten{bytes_.data(), bytes_.size()};
    dek_.d = WebPAnimDecoderNew(&daten, &o);
    if (dek_.d == nullptr || !WebPAnimDecoderGetInfo(dek_.d, &info_))
      fehler(datei_, "WebP-Animation beschaedigt oder unvollstaendig");
    pruefe_groesse(datei_, info_.canvas_width, info_.canvas_height);
    if (info_.frame_count > max_seiten_je_datei)
      fehler(datei_, "WebP-Animation mit mehr als " + std::to_string(max_seiten_je_datei) +
                         " Bildern wird nicht unterstuetzt");
    rest_ = info_.frame_count;
  }

  std::size_t rest() const override { return rest_; }

  Bild naechste(Farbwandler&, Seitenpuffer& puffer) override { return bild(puffer); }

  // The next frame; frames need no colour conversion.
  Bild bild(Seitenpuffer& puffer) {
    uint8_t* rgba = nullptr;
    int zeit = 0;
    if (rest_ == 0 || !WebPAnimDecoderGetNext(dek_.d, &rgba, &zeit) || rgba == nullptr)
      fehler(datei_, "WebP-Animation beschaedigt oder unvollstaendig");
    --rest_;
    Bild b;
    b.kopf.breite = info_.canvas_width;
    b.kopf.hoehe = info_.canvas_height;
    b.kopf.aufloesung_quadratisch = true;
    Rgb rgb;
    rgb_platz(rgb.daten, b.kopf.breite, b.kopf.hoehe, puffer, Fuellung::ganz);
    const std::size_t n = std::size_t{b.kopf.breite} * b.kopf.hoehe;
    uint8_t* o = rgb.daten.data();
    for (std::size_t i = 0; i < n; ++i, o += 3, rgba += 4) std::memcpy(o, rgba, 3);
    b.ablage = std::move(rgb);
    return b;
  }

 private:
  std::string datei_;
  std::vector<uint8_t> bytes_;  // the decoder reads from them until it is done
  Dekoder dek_;
  WebPAnimInfo info_{};
  uint32_t rest_ = 0;
};

}  // namespace

uint32_t webp_bilder(Quelle& quelle) {
  uint8_t k[18];
  // "RIFF" size "WEBP", then the first chunk: an animation starts with VP8X and its flag.
  if (quelle.lesen(12, k, sizeof k) != sizeof k || std::memcmp(k, "VP8X", 4) != 0 ||
      (k[8] & 0x02) == 0)
    return 1;
  uint32_t bilder = 0;
  const uint64_t ende = quelle.groesse();
  for (uint64_t pos = 12; pos + 8 <= ende;) {
    if (quelle.lesen(pos, k, 8) != 8) break;
    if (std::memcmp(k, "ANMF", 4) == 0) ++bilder;
    const uint64_t n = le32(k + 4);
    pos += 8 + n + (n & 1);
  }
  return bilder > 1 ? bilder : 1;
}

Bild webp_animation_laden(Quelle& quelle, Seitenpuffer& puffer) {
  std::vector<uint8_t> bytes(static_cast<std::size_t>(quelle.groesse()));
  bytes.resize(quelle.lesen(0, bytes.data(), bytes.size()));
  auto folge = std::make_shared<WebpBilder>(quelle.name(), std::move(bytes));
  Bild b = folge->bild(puffer);
  if (folge->rest() > 0) b.weitere_seiten = std::move(folge);
  return b;
}

}  // namespace paginor
