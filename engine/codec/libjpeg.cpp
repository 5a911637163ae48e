#include "codec/libjpeg.h"

#include <jerror.h>

#include <algorithm>
#include <cstdlib>

namespace paginor {

namespace {

void bei_fehler(j_common_ptr c) {
  // The cause is msg_code (jpeg_ursache words it); libjpeg's English text is never formatted.
  auto* z = reinterpret_cast<Fehlerziel*>(c->err);
  std::longjmp(z->sprung, 1);
}

// Pieces double up to this size, at which they are above the allocator's threshold for memory
// mappings of their own (glibc's is at most 32 MiB by default, the engine sets 64 MiB for a
// job, platform.h): the big pieces of a large stream go back to the system as each is freed.
constexpr std::size_t max_stueck = std::size_t{64} << 20;

}  // namespace

struct JpegStueck {
  JpegStueck* naechster;
  std::size_t groesse;  // bytes of data after the header
  std::size_t belegt;   // bytes written
  uint8_t* daten() { return reinterpret_cast<uint8_t*>(this + 1); }
};

namespace {

// Starts a new piece of `groesse` bytes behind the last one and writes on into it.
void stueck_anhaengen(j_compress_ptr c, JpegZiel* z, std::size_t groesse) {
  auto* s = static_cast<JpegStueck*>(std::malloc(sizeof(JpegStueck) + groesse));
  if (s == nullptr) ERREXIT1(c, JERR_OUT_OF_MEMORY, 0);
  s->naechster = nullptr;
  s->groesse = groesse;
  s->belegt = 0;
  if (z->letztes != nullptr)
    z->letztes->naechster = s;
  else
    z->erstes = s;
  z->letztes = s;
  z->pub.next_output_byte = s->daten();
  z->pub.free_in_buffer = groesse;
}

void beginnen(j_compress_ptr c) {
  auto* z = reinterpret_cast<JpegZiel*>(c->dest);
  if (z->erstes == nullptr)
    stueck_anhaengen(c, z, std::clamp<std::size_t>(z->kapazitaet, 4096, max_stueck));
}

boolean voll(j_compress_ptr c) {
  auto* z = reinterpret_cast<JpegZiel*>(c->dest);
  // libjpeg calls this only with the buffer full (libjpeg.txt, "Compressed data handling").
  z->letztes->belegt = z->letztes->groesse;
  stueck_anhaengen(c, z, std::min(z->letztes->groesse * 2, max_stueck));
  return TRUE;
}

void beenden(j_compress_ptr c) {
  auto* z = reinterpret_cast<JpegZiel*>(c->dest);
  z->letztes->belegt = z->letztes->groesse - z->pub.free_in_buffer;
}

}  // namespace

jpeg_error_mgr* fehlerziel_setzen(Fehlerziel* z) {
  jpeg_std_error(&z->pub);
  z->pub.error_exit = bei_fehler;
  return &z->pub;
}

void jpeg_ziel_setzen(j_compress_ptr c, JpegZiel* z) {
  z->pub.init_destination = beginnen;
  z->pub.empty_output_buffer = voll;
  z->pub.term_destination = beenden;
  c->dest = &z->pub;
}

std::vector<uint8_t> jpeg_ziel_nehmen(JpegZiel* z) {
  std::size_t n = 0;
  for (JpegStueck* s = z->erstes; s != nullptr; s = s->naechster) n += s->belegt;
  std::vector<uint8_t> v;
  try {
    v.reserve(n);
  } catch (...) {
    jpeg_ziel_freigeben(z);
    throw;
  }
  // Each piece goes as soon as it is copied: the stream is never held twice.
  while (JpegStueck* s = z->erstes) {
    v.insert(v.end(), s->daten(), s->daten() + s->belegt);
    z->erstes = s->naechster;
    std::free(s);
  }
  z->letztes = nullptr;
  return v;
}

void jpeg_ziel_freigeben(JpegZiel* z) {
  while (JpegStueck* s = z->erstes) {
    z->erstes = s->naechster;
    std::free(s);
  }
  z->letztes = nullptr;
}

}  // namespace paginor
