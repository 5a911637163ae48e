// libjpeg's whole-image coefficient arrays, kept in a scratch file when they are large. A
// progressive (or multi-scan) JPEG needs every DCT coefficient of the picture until its last
// scan, and a coefficient transcode holds them all as well: 2 bytes a sample, 1.8 GB for a
// 15000 x 15000 CMYK photo. libjpeg's memory manager is a table of methods (jpeglib.h, struct
// jpeg_memory_mgr; libjpeg.txt, "Memory management"); these arrays replace its virtual block
// arrays with ones that hold a window of block rows in memory and the rest in a scratch file
// (platform.h, auslagerung_anlegen), written back and read again as libjpeg moves through them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

#include "codec/auslagerung.h"

namespace paginor {

struct KoeffizientenFeld;  // one array (jpeg_koeffizienten.cpp)

// What the arrays of one decompressor share. Plain C data, zeroed by its owner (so that libjpeg
// may longjmp over it), living as long as the decompressor.
struct Koeffizientenablage {
  bool aktiv;            // installed on a decompressor
  bool im_speicher;      // no scratch file could be had: the arrays are held whole in memory
  bool speicher_reicht;  // they take no more than Auslagerung::spielraum beyond the RGB size
  bool datei_offen;
  int fd;
  uint64_t fensterspeicher;  // Auslagerung::fensterspeicher
  int fehler;  // errno of the scratch file's failure; libjpeg then failed with JERR_TFILE_CREATE
               // (it could not be made or had no room, and memory was no choice),
               // JERR_TFILE_WRITE or JERR_TFILE_READ
  uint64_t dateiende;  // where the next array starts in the file
  KoeffizientenFeld* felder;
  // libjpeg's own methods, which these arrays stand in front of.
  void (*verwirklichen)(j_common_ptr);
  JBLOCKARRAY (*d_zugreifen)(j_common_ptr, jvirt_barray_ptr, JDIMENSION, JDIMENSION, boolean);
  JBLOCKARRAY (*c_zugreifen)(j_common_ptr, jvirt_barray_ptr, JDIMENSION, JDIMENSION, boolean);
  void (*freigeben)(j_common_ptr, int);
  void (*zerstoeren)(j_common_ptr);
};

// Bytes of the coefficient arrays `d` (its header read) would hold for the whole picture.
uint64_t koeffizienten_groesse(const jpeg_decompress_struct& d);

// After jpeg_read_header and before jpeg_start_decompress or jpeg_read_coefficients: if `d`'s
// arrays would take more than g.ab (auslagerung.h: the job's bounds), its virtual block arrays
// become ones
// in a scratch file, whose memory is a window of at most a few MB. `a` must be zeroed; it
// takes d.client_data. When no scratch file can be made, or the disk has no room for it, the
// arrays are held in memory as libjpeg would if they fit the bound of g.spielraum; otherwise
// decoding fails with JERR_TFILE_CREATE and the cause in a.fehler. Returns whether it was
// installed.
bool koeffizienten_auslagern(j_decompress_ptr d, Koeffizientenablage* a, const Auslagerung& g);

// Lets a compressor read the arrays of the decompressor `a` is installed on
// (jpeg_write_coefficients); after jpeg_create_compress. Takes c.client_data. Nothing to do
// when `a` is not installed.
void koeffizienten_teilen(j_compress_ptr c, Koeffizientenablage* a);

}  // namespace paginor
