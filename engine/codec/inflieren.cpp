#include "codec/inflieren.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <new>
#include <vector>

#ifdef PAGINOR_MIT_ISAL
#include <isa-l/igzip_lib.h>
#endif

namespace paginor {

namespace {

#if defined(PAGINOR_MIT_ISAL) && defined(__x86_64__)
// ISA-L's inflate leaves the upper halves of the AVX registers in use; legacy SSE code that runs
// after it (the SSSE3 alpha drop, libc's string functions on some processors) then pays for
// every instruction until they are cleared.
const bool hat_avx = __builtin_cpu_supports("avx");
void avx_aufraeumen() {
  if (hat_avx) __asm__ volatile("vzeroupper" ::: "memory");
}
#elif defined(PAGINOR_MIT_ISAL)
void avx_aufraeumen() {}
#endif

// Rows up to this size may be checked whole (they are held once, beside the stream).
constexpr std::size_t ganz_hoechstens = std::size_t{64} << 20;

// zlib counts in uInt: pieces larger than that are given in parts.
uInt zlib_stueck(std::size_t n) { return static_cast<uInt>(std::min<std::size_t>(n, 1u << 30)); }

}  // namespace

struct Inflierer::Zustand {
  Stand stand = Stand::weiter;
  bool mit_zlib = true;
  z_stream z{};
#ifdef PAGINOR_MIT_ISAL
  inflate_state isal;
#endif
};

Inflierer::Inflierer(bool mit_zlib) : z_(std::make_unique<Zustand>()) {
#ifdef PAGINOR_MIT_ISAL
  z_->mit_zlib = mit_zlib;
  if (!mit_zlib) {
    isal_inflate_init(&z_->isal);
    z_->isal.crc_flag = ISAL_ZLIB;  // reads the zlib header, checks the Adler-32 at the end
    return;
  }
#else
  (void)mit_zlib;
#endif
  if (inflateInit(&z_->z) != Z_OK) throw std::bad_alloc();
}

Inflierer::~Inflierer() {
  if (z_->mit_zlib) inflateEnd(&z_->z);
}

Inflierer::Stand Inflierer::inflieren(std::span<const uint8_t>& ein, std::span<uint8_t>& aus) {
  Zustand& s = *z_;
  if (s.stand != Stand::weiter) return s.stand;
#ifdef PAGINOR_MIT_ISAL
  if (!s.mit_zlib) {
    inflate_state& st = s.isal;
    st.next_in = const_cast<uint8_t*>(ein.data());
    st.avail_in = static_cast<uint32_t>(std::min<std::size_t>(ein.size(), UINT32_MAX));
    st.next_out = aus.data();
    st.avail_out = static_cast<uint32_t>(std::min<std::size_t>(aus.size(), UINT32_MAX));
    const uint32_t rein = st.avail_in, raus = st.avail_out;
    const int rc = isal_inflate(&st);
    avx_aufraeumen();
    ein = ein.subspan(rein - st.avail_in);
    aus = aus.subspan(raus - st.avail_out);
    // A stream that needs a preset dictionary (RFC 1950 FDICT) is none a PDF reader can read.
    if (rc != ISAL_DECOMP_OK) {
      s.stand = Stand::fehler;
    } else if (st.block_state == ISAL_BLOCK_FINISH) {
      s.stand = Stand::ende;
    }
    return s.stand;
  }
#endif
  z_stream& z = s.z;
  for (;;) {
    z.next_in = const_cast<Bytef*>(ein.data());
    z.avail_in = zlib_stueck(ein.size());
    z.next_out = aus.data();
    z.avail_out = zlib_stueck(aus.size());
    const uInt rein = z.avail_in, raus = z.avail_out;
    const int rc = inflate(&z, Z_NO_FLUSH);
    ein = ein.subspan(rein - z.avail_in);
    aus = aus.subspan(raus - z.avail_out);
    if (rc == Z_STREAM_END) return s.stand = Stand::ende;
    if (rc == Z_MEM_ERROR) throw std::bad_alloc();
    if (rc != Z_OK && rc != Z_BUF_ERROR) return s.stand = Stand::fehler;
    // Only the parts beyond zlib's counting range may be left to do here.
    if (ein.empty() || aus.empty() || (z.avail_in != 0 && z.avail_out != 0)) return s.stand;
  }
}

bool ganz_schneller(std::size_t ein, std::size_t aus) {
#ifdef PAGINOR_MIT_ISAL
  // On the benchmark's sets (in-process, each page's IDAT): rendered documents (38 and 61 to 1)
  // 0.040 against ISA-L's 0.070 s and 0.157 against 0.196 s, screenshots (11 and 24 to 1) 0.110
  // against 0.124 s and 0.273 against 0.335 s, noisy 300-dpi scans (2.3 to 1) 0.92 against
  // 0.59 s, photos (about 2 to 1) even.
  return aus / 4 >= ein;
#else
  (void)ein;
  (void)aus;
  return true;
#endif
}

bool ganz_inflieren(std::span<const uint8_t> strom, uint8_t* ziel, std::size_t n) {
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  if (d == nullptr) throw std::bad_alloc();
  const libdeflate_result r =
      libdeflate_zlib_decompress(d, strom.data(), strom.size(), ziel, n, nullptr);
  libdeflate_free_decompressor(d);
  return r == LIBDEFLATE_SUCCESS;
}

bool zeilen_pruefen(std::span<const uint8_t> strom, std::size_t zeile, std::size_t zeilen) {
  const std::size_t n = zeile * zeilen;
  return n <= ganz_hoechstens && ganz_schneller(strom.size(), n)
             ? zeilen_pruefen_ganz(strom, zeile, zeilen)
             : zeilen_pruefen_stueckweise(strom, zeile, zeilen);
}

bool zeilen_pruefen_ganz(std::span<const uint8_t> strom, std::size_t zeile, std::size_t zeilen) {
  const std::size_t n = zeile * zeilen;
  const std::unique_ptr<uint8_t[]> zeilen_ganz(new uint8_t[n]);
  if (!ganz_inflieren(strom, zeilen_ganz.get(), n)) return false;
  for (std::size_t y = 0; y < zeilen; ++y)
    if (zeilen_ganz[y * zeile] > 4) return false;
  return true;
}

bool zeilen_pruefen_stueckweise(std::span<const uint8_t> strom, std::size_t zeile,
                                std::size_t zeilen, bool mit_zlib) {
  Inflierer inflierer(mit_zlib);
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
      if (puffer[i * zeile] > 4) return false;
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
