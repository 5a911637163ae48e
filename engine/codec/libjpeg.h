// What the JPEG reader and the JPEG encoder share in bridging libjpeg: the error target that
// turns error_exit into a longjmp back to the caller, and a memory destination.
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

namespace paginor {

// libjpeg's error_exit lands here: control jumps back to `sprung`, pub.msg_code holds the cause.
// Callers keep no object with a destructor alive between setjmp and the last libjpeg call.
struct Fehlerziel {
  jpeg_error_mgr pub;
  std::jmp_buf sprung;
};

// Installs Fehlerziel on a jpeg_std_error'd manager: c.err = fehlerziel_setzen(&z).
jpeg_error_mgr* fehlerziel_setzen(Fehlerziel* z);

// A libjpeg destination that collects the stream in pieces of memory: it never copies what it
// has written while it grows, and jpeg_ziel_nehmen hands each piece over into the result and
// frees it, so that the finished stream is held once, not twice. Plain C data, so that a
// longjmp over it is safe; the pieces belong to it until taken or freed.
struct JpegStueck;
struct JpegZiel {
  jpeg_destination_mgr pub;
  std::size_t kapazitaet;  // size of the first piece (a guess at the stream's size)
  JpegStueck* erstes;      // nullptr until libjpeg starts writing
  JpegStueck* letztes;
};

// Points `c` at `z`, which must be zero-initialised with kapazitaet set and outlive `c`'s use.
void jpeg_ziel_setzen(j_compress_ptr c, JpegZiel* z);

// The stream written (after jpeg_finish_compress); the pieces are freed. Throws std::bad_alloc
// (the pieces freed all the same).
std::vector<uint8_t> jpeg_ziel_nehmen(JpegZiel* z);

// Frees what `z` holds; after a failure, or when the stream is not wanted. Safe to repeat.
void jpeg_ziel_freigeben(JpegZiel* z);

}  // namespace paginor
