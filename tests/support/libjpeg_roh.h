// JPEG fixtures made with libjpeg directly, for what test::jpeg_bauen doesn't offer (CMYK, YCCK,
// progressions, arithmetic coding), and the error handling every direct libjpeg call needs.
#pragma once

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <jpeglib.h>
#include <vector>

namespace test {

// libjpeg's error manager with a jump back into the calling fixture: install with
// `c.err = jpeg_std_error(&f.pub); f.pub.error_exit = jpeg_sprung;`, then setjmp(f.sprung).
struct JpegFehler {
  jpeg_error_mgr pub;
  std::jmp_buf sprung;
};
[[noreturn]] void jpeg_sprung(j_common_ptr c);

// Encodes `pixel` (komponenten samples a pixel, in colour space `ein`) after jpeg_set_defaults;
// `anpassen` may change anything before compression starts. Throws std::runtime_error if libjpeg
// fails.
std::vector<uint8_t> jpeg_roh(int breite, int hoehe, int komponenten, J_COLOR_SPACE ein,
                              const std::vector<uint8_t>& pixel,
                              const std::function<void(jpeg_compress_struct&)>& anpassen);

// A JPEG as libjpeg decodes it: rows of its output components, top row first.
struct JpegPixel {
  int breite = 0, hoehe = 0, komponenten = 0;
  bool adobe = false;  // an Adobe marker was seen (CMYK then holds 255 - ink)
  std::vector<uint8_t> daten;
};

// Decodes `jpeg` with libjpeg after `einstellen` has set the output colour space (or anything
// else) on the read header. Throws std::runtime_error if libjpeg fails.
JpegPixel jpeg_dekodieren(const std::vector<uint8_t>& jpeg,
                          const std::function<void(jpeg_decompress_struct&)>& einstellen);

}  // namespace test
