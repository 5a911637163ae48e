/*
 * Connects libjpeg's callbacks to the caller's own structs: a fatal error becomes a longjmp, and
 * compressed bytes go to a heap buffer that starts in beginnen, doubles in voll and is measured in
 * beenden. The casts back to the whole struct work because `pub` is its first member.
 */
#include "libjpeg.h"

#include <jerror.h>

#include <cstdlib>

namespace paginor {

namespace {

void bei_fehler(j_common_ptr c) {
  // The cause is msg_code (jpeg_ursache words it); libjpeg's English text is never formatted.
  auto* z = reinterpret_cast<Fehlerziel*>(c->err);
  // error_exit must not return to libjpeg, so the caller's setjmp has to be in place first.
  std::longjmp(z->sprung, 1);
}

void beginnen(j_compress_ptr c) {
  auto* z = reinterpret_cast<JpegZiel*>(c->dest);
  if (z->puffer == nullptr) {
    if (z->kapazitaet < 4096) z->kapazitaet = 4096;
    z->puffer = static_cast<uint8_t*>(std::malloc(z->kapazitaet));
    if (z->puffer == nullptr) ERREXIT1(c, JERR_OUT_OF_MEMORY, 0);
  }
  z->pub.next_output_byte = z->puffer;
  z->pub.free_in_buffer = z->kapazitaet;
}

boolean voll(j_compress_ptr c) {
  auto* z = reinterpret_cast<JpegZiel*>(c->dest);
  const std::size_t neu = z->kapazitaet * 2;
  auto* p = static_cast<uint8_t*>(std::realloc(z->puffer, neu));
  if (p == nullptr) ERREXIT1(c, JERR_OUT_OF_MEMORY, 0);
  // Stored only after the check, since a failed realloc leaves the old block allocated.
  z->puffer = p;
  // Growing 4096 to 8192 resumes at offset 4096 with 4096 bytes free.
  z->pub.next_output_byte = p + z->kapazitaet;
  z->pub.free_in_buffer = neu - z->kapazitaet;
  z->kapazitaet = neu;
  return TRUE;
}

void beenden(j_compress_ptr c) {
  auto* z = reinterpret_cast<JpegZiel*>(c->dest);
  z->groesse = z->kapazitaet - z->pub.free_in_buffer;
}

}  // namespace

jpeg_error_mgr* fehlerziel_setzen(Fehlerziel* z) {
  jpeg_std_error(&z->pub);
  // Must follow jpeg_std_error, which sets error_exit itself.
  z->pub.error_exit = bei_fehler;
  return &z->pub;
}

void jpeg_ziel_setzen(j_compress_ptr c, JpegZiel* z) {
  z->pub.init_destination = beginnen;
  z->pub.empty_output_buffer = voll;
  z->pub.term_destination = beenden;
  c->dest = &z->pub;
}

}  // namespace paginor
