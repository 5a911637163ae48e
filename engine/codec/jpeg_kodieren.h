// Lossy page data for sources that were lossy already: baseline JPEG, 4:4:4 at quality 92, or
// the setting that keeps a lossy source's page within its bound (pdf/nah_ablegen.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace paginor {

inline constexpr int jpeg_qualitaet = 92;

// Encodes 8-bit RGB rows as they come, top row first: 4:4:4, or 4:2:0 with `farbe_halbiert`
// (for sources whose colour was at half resolution already). A reader that decodes row by row
// feeds it directly, so that the picture is never held whole; the same rows give the same bytes
// however they are split. With `tabellen_anpassen` off, the standard Huffman tables serve
// whatever the picture's size (see beginnen in jpeg_kodieren.cpp): the same pixels, about a
// tenth more bytes, a third of the time. Every failure throws Fehler naming `datei`.
class JpegKodierer {
 public:
  JpegKodierer(const std::string& datei, uint32_t breite, uint32_t hoehe,
               int qualitaet = jpeg_qualitaet, bool farbe_halbiert = false,
               bool tabellen_anpassen = true);
  ~JpegKodierer();
  JpegKodierer(const JpegKodierer&) = delete;
  JpegKodierer& operator=(const JpegKodierer&) = delete;

  // The next `anzahl` rows, breite*3 bytes each, one after another at `rgb`.
  void zeilen(const uint8_t* rgb, uint32_t anzahl);

  // After the last row: the finished JPEG stream.
  std::vector<uint8_t> fertig();

  struct Zustand;  // jpeg_kodieren.cpp

 private:
  [[noreturn]] void scheitern();
  void aufraeumen();

  std::string datei_;
  std::unique_ptr<Zustand> z_;
};

// The whole picture at once (`pixel`, breite*hoehe*3 bytes). Takes the pixels and frees them
// once all rows are encoded, so that the picture and the finished stream are never held side
// by side with its copy. Throws Fehler naming `datei` if libjpeg fails.
std::vector<uint8_t> jpeg_kodieren(const std::string& datei, std::vector<uint8_t>&& pixel,
                                   uint32_t breite, uint32_t hoehe, int qualitaet = jpeg_qualitaet,
                                   bool farbe_halbiert = false);

// How close the JPEG stream `jpeg` comes to the `pixel` it was made from (breite*hoehe*3 bytes
// of RGB), as libjpeg decodes it the way PDF readers do (accurate integer DCT, smooth colour
// upsampling): the peak signal-to-noise ratio over all samples, in dB; infinity when equal.
// Throws Fehler naming `datei` when libjpeg can't decode the stream.
double jpeg_psnr(const std::string& datei, const std::vector<uint8_t>& jpeg, const uint8_t* pixel,
                 uint32_t breite, uint32_t hoehe);

// A JPEG of decoded pixels from a lossy source that keeps them within `mindest_db` dB PSNR
// (jpeg_psnr): tries the source's own setting first (`qualitaet`, and 4:2:0 with
// `farbe_halbiert`), then colour at full resolution, then the lowest quality up to 100 that
// reaches the bound. Where none does (noise that no JPEG holds), the result is quality 100 and
// `psnr_db` says what it reached. The pixels are only read.
struct NaheJpeg {
  std::vector<uint8_t> daten;
  double psnr_db = 0;
  int qualitaet = 0;
  bool farbe_halbiert = false;
};
NaheJpeg jpeg_nah_kodieren(const std::string& datei, const std::vector<uint8_t>& pixel,
                           uint32_t breite, uint32_t hoehe, int qualitaet, bool farbe_halbiert,
                           double mindest_db);

}  // namespace paginor
