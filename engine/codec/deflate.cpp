#include "codec/deflate.h"

#include <libdeflate.h>

#include <memory>
#include <new>

namespace paginor {

namespace {

struct Kompressor {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};
using KompressorZeiger = std::unique_ptr<libdeflate_compressor, Kompressor>;

KompressorZeiger kompressor(int stufe) {
  KompressorZeiger c(libdeflate_alloc_compressor(stufe));
  if (!c) throw std::bad_alloc();
  return c;
}

}  // namespace

std::vector<uint8_t> zlib_packen(const uint8_t* daten, std::size_t n, int stufe) {
  const KompressorZeiger c = kompressor(stufe);
  // Not value-initialised: only the bytes written are touched, so data that compresses well
  // costs memory for its output only.
  const std::size_t grenze = libdeflate_zlib_compress_bound(c.get(), n);
  std::unique_ptr<uint8_t[]> aus(new uint8_t[grenze]);
  const std::size_t laenge = libdeflate_zlib_compress(c.get(), daten, n, aus.get(), grenze);
  if (laenge == 0) throw std::bad_alloc();  // cannot happen with the bound; never a short stream
  return std::vector<uint8_t>(aus.get(), aus.get() + laenge);
}

std::size_t deflate_groesse(const uint8_t* daten, std::size_t n, int stufe) {
  const KompressorZeiger c = kompressor(stufe);
  const std::size_t grenze = libdeflate_deflate_compress_bound(c.get(), n);
  std::unique_ptr<uint8_t[]> aus(new uint8_t[grenze]);
  return libdeflate_deflate_compress(c.get(), daten, n, aus.get(), grenze);
}

}  // namespace paginor
