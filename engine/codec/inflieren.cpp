#include "codec/inflieren.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <new>
#include <vector>

#include "codec/vektor.h"

#ifdef PAGINOR_MIT_ISAL
#include <isa-l/igzip_lib.h>
#endif

namespace paginor {

namespace {

// Rows up to this size may be checked whole (they are held once, beside the stream).
constexpr std::size_t ganz_hoechstens = std::size_t{64} << 20;

// zlib counts in uInt: pieces larger than that are given in parts.
uInt zlib_stueck(std::size_t n) { return static_cast<uInt>(std::min<std::size_t>(n, 1u << 30)); }

class ZlibInflierer final : public Inflierer {
 public:
  ZlibInflierer() {
    if (inflateInit(&z_) != Z_OK) throw std::bad_alloc();
  }
  ~ZlibInflierer() override { inflateEnd(&z_); }
  ZlibInflierer(const ZlibInflierer&) = delete;
  ZlibInflierer& operator=(const ZlibInflierer&) = delete;

  Stand inflieren(std::span<const uint8_t>& ein, std::span<uint8_t>& aus) override {
    if (stand_ != Stand::weiter) return stand_;
    for (;;) {
      z_.next_in = const_cast<Bytef*>(ein.data());
      z_.avail_in = zlib_stueck(ein.size());
      z_.next_out = aus.data();
      z_.avail_out = zlib_stueck(aus.size());
      const uInt rein = z_.avail_in, raus = z_.avail_out;
      const int rc = inflate(&z_, Z_NO_FLUSH);
      ein = ein.subspan(rein - z_.avail_in);
      aus = aus.subspan(raus - z_.avail_out);
      if (rc == Z_STREAM_END) return stand_ = Stand::ende;
      if (rc == Z_MEM_ERROR) throw std::bad_alloc();
      if (rc != Z_OK && rc != Z_BUF_ERROR) return stand_ = Stand::fehler;
      // Only the parts beyond zlib's counting range may be left to do here.
      if (ein.empty() || aus.empty() || (z_.avail_in != 0 && z_.avail_out != 0)) return stand_;
    }
  }

 private:
  Stand stand_ = Stand::weiter;
  z_stream z_{};
};

#ifdef PAGINOR_MIT_ISAL
class IsalInflierer final : public Inflierer {
 public:
  IsalInflierer() {
    isal_inflate_init(&st_);
    st_.crc_flag = ISAL_ZLIB;  // reads the zlib header, checks the Adler-32 at the end
  }

  Stand inflieren(std::span<const uint8_t>& ein, std::span<uint8_t>& aus) override {
    if (stand_ != Stand::weiter) return stand_;
    st_.next_in = const_cast<uint8_t*>(ein.data());
    st_.avail_in = static_cast<uint32_t>(std::min<std::size_t>(ein.size(), UINT32_MAX));
    st_.next_out = aus.data();
    st_.avail_out = static_cast<uint32_t>(std::min<std::size_t>(aus.size(), UINT32_MAX));
    const uint32_t rein = st_.avail_in, raus = st_.avail_out;
    const int rc = isal_inflate(&st_);
    vektorwege().avx_aufraeumen();
    ein = ein.subspan(rein - st_.avail_in);
    aus = aus.subspan(raus - st_.avail_out);
    // A stream that needs a preset dictionary (RFC 1950 FDICT) is none a PDF reader can read.
    if (rc != ISAL_DECOMP_OK) {
      stand_ = Stand::fehler;
    } else if (st_.block_state == ISAL_BLOCK_FINISH) {
      stand_ = Stand::ende;
    }
    return stand_;
  }

 private:
  Stand stand_ = Stand::weiter;
  inflate_state st_;
};
#endif

struct Dekompressor {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// libdeflate keeps nothing of a stream between calls: one decompressor a thread serves every
// whole inflate, so that a TIFF of many strips doesn't make one for each.
libdeflate_decompressor& dekompressor() {
  thread_local const std::unique_ptr<libdeflate_decompressor, Dekompressor> d(
      libdeflate_alloc_decompressor());
  if (!d) throw std::bad_alloc();
  return *d;
}

}  // namespace

std::unique_ptr<Inflierer> zlib_inflierer() { return std::make_unique<ZlibInflierer>(); }

std::unique_ptr<Inflierer> stueckweise_inflierer() {
#ifdef PAGINOR_MIT_ISAL
  return std::make_unique<IsalInflierer>();
#else
  return zlib_inflierer();
#endif
}

bool ganz_schneller(std::size_t ein, std::size_t aus) {
#ifdef PAGINOR_MIT_ISAL
  // libdeflate's long-match copies win where the stream is at least four times smaller than
  // its output (documents, screenshots); ISA-L's decoding of literals wins on noisy data
  // (bench/notes.md), as long as their codes are short enough to be looked up several at a
  // time: where the stream is less than a fifth smaller than its output (literals of more than
  // 6.4 bits, photos stored with Deflate and no predictor), libdeflate is the faster again.
  return aus / 4 >= ein || ein >= aus / 5 * 4;
#else
  (void)ein;
  (void)aus;
  return true;
#endif
}

bool ganz_inflieren(std::span<const uint8_t> strom, uint8_t* ziel, std::size_t n) {
  return libdeflate_zlib_decompress(&dekompressor(), strom.data(), strom.size(), ziel, n,
                                    nullptr) == LIBDEFLATE_SUCCESS;
}

std::vector<uint8_t> inflieren_bis(std::span<const uint8_t> strom, std::size_t hoechstens) {
  libdeflate_decompressor& d = dekompressor();
  std::vector<uint8_t> aus;
  for (std::size_t n = std::max<std::size_t>(strom.size() * 4, 4096);; n *= 2) {
    n = std::min(n, hoechstens);
    aus.resize(n);
    std::size_t echt = 0;
    const libdeflate_result r =
        libdeflate_zlib_decompress(&d, strom.data(), strom.size(), aus.data(), n, &echt);
    if (r == LIBDEFLATE_SUCCESS) {
      aus.resize(echt);
      return aus;
    }
    if (r != LIBDEFLATE_INSUFFICIENT_SPACE || n == hoechstens) return {};
  }
}

bool zeilen_pruefen(std::span<const uint8_t> strom, std::size_t zeile, std::size_t zeilen,
                    Zeilenpruefung pruefen) {
  const std::size_t n = zeile * zeilen;
  if (n <= ganz_hoechstens && ganz_schneller(strom.size(), n))
    return zeilen_pruefen_ganz(strom, zeile, zeilen, pruefen);
  return zeilen_pruefen_stueckweise(strom, zeile, zeilen, pruefen, *stueckweise_inflierer());
}

bool zeilen_pruefen_ganz(std::span<const uint8_t> strom, std::size_t zeile, std::size_t zeilen,
                         Zeilenpruefung pruefen) {
  const std::size_t n = zeile * zeilen;
  const std::unique_ptr<uint8_t[]> zeilen_ganz(new uint8_t[n]);
  if (!ganz_inflieren(strom, zeilen_ganz.get(), n)) return false;
  for (std::size_t y = 0; y < zeilen; ++y)
    if (!pruefen(zeilen_ganz.get() + y * zeile)) return false;
  return true;
}

bool zeilen_pruefen_stueckweise(std::span<const uint8_t> strom, std::size_t zeile,
                                std::size_t zeilen, Zeilenpruefung pruefen, Inflierer& inflierer) {
  // Some rows at a time, in a buffer that stays in the processor's cache.
  const std::size_t je_stueck = std::max<std::size_t>(1, (std::size_t{256} << 10) / zeile);
  std::vector<uint8_t> puffer(je_stueck * zeile);
  std::size_t y = 0;
  Inflierer::Stand stand = Inflierer::Stand::weiter;
  while (y < zeilen) {
    const std::size_t n = std::min(je_stueck, zeilen - y);
    std::span<uint8_t> aus(puffer.data(), n * zeile);
    while (!aus.empty()) {
      const std::size_t vorher = strom.size() + aus.size();
      stand = inflierer.inflieren(strom, aus);
      if (stand == Inflierer::Stand::fehler) return false;
      // Ended, or stuck: the stream is short of the last row.
      if (!aus.empty() && (stand == Inflierer::Stand::ende || strom.size() + aus.size() == vorher))
        return false;
    }
    for (std::size_t i = 0; i < n; ++i)
      if (!pruefen(puffer.data() + i * zeile)) return false;
    y += n;
  }
  // Nothing may follow the last row, and the stream must end here (its checksum checked).
  uint8_t rest;
  while (stand == Inflierer::Stand::weiter) {
    std::span<uint8_t> aus(&rest, 1);
    const std::size_t vorher = strom.size();
    stand = inflierer.inflieren(strom, aus);
    if (aus.empty()) return false;
    if (stand == Inflierer::Stand::weiter && strom.size() == vorher) return false;
  }
  return stand == Inflierer::Stand::ende;
}

}  // namespace paginor
