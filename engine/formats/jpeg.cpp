// The JPEG reader. Sniff, header, then one of four ways to the page:
//   - 8-bit, 3 components, Huffman-coded: the file's bytes pass through untouched, never decoded;
//   - grey: transcoded in the coefficient domain to 3 components with zero chroma (R = G = B = Y);
//   - arithmetic-coded, 3 components: transcoded to Huffman coding, coefficients unchanged;
//   - CMYK / YCCK: decoded and converted to RGB (the writer re-encodes it).
// libjpeg reports failures through error_exit; it longjmps back into the step that called it, and
// the caller turns that into a Fehler. The steps that call libjpeg hold no C++ objects.
#include <csetjmp>
#include <cstdio>
// jpeglib.h needs size_t and FILE declared first.
#include <jerror.h>
#include <jpeglib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "datei.h"
#include "exif.h"
#include "farbe.h"
#include "formats/formats.h"
#include "quelle.h"
#include "grenzen.h"
#include "libjpeg.h"

namespace paginor {

namespace {

// Warnings (corrupt data, extraneous bytes, ...) are not shown: the reader decides what fails.
// They are counted all the same (as libjpeg's own emit_message does).
void still(j_common_ptr c, int stufe) {
  if (stufe < 0) ++c->err->num_warnings;
}

// One decompressor with its error target. Plain C data only, so that a longjmp over it is safe.
struct Leser {
  jpeg_decompress_struct d;
  Fehlerziel z;
};

// --- the steps that call libjpeg; each returns false when libjpeg failed (message in l.z) ---

bool kopf_lesen(Leser& l, const uint8_t* p, std::size_t n) {
  if (setjmp(l.z.sprung)) return false;
  jpeg_mem_src(&l.d, p, static_cast<unsigned long>(n));
  jpeg_save_markers(&l.d, JPEG_APP0 + 1, 0xFFFF);  // EXIF
  jpeg_save_markers(&l.d, JPEG_APP0 + 2, 0xFFFF);  // ICC_PROFILE
  jpeg_read_header(&l.d, TRUE);
  return true;
}

bool icc_lesen(Leser& l, JOCTET** icc, unsigned* n) {
  if (setjmp(l.z.sprung)) return false;
  if (!jpeg_read_icc_profile(&l.d, icc, n)) {
    *icc = nullptr;
    *n = 0;
  }
  return true;
}

// Damaged entropy data can decode to coefficients that no 8-bit JPEG may hold, and the encoder
// refuses those (ITU-T T.81, F.1.2: at most 11 bits for DC differences, 10 for AC). Such blocks
// are garbage already; clamping them lets the rest of the picture through as readers show it.
void koeffizienten_begrenzen(jpeg_decompress_struct& d, jvirt_barray_ptr* quelle) {
  for (int k = 0; k < d.num_components; ++k) {
    const jpeg_component_info& ci = d.comp_info[k];
    for (JDIMENSION y = 0; y < ci.height_in_blocks; ++y) {
      JBLOCKARRAY zeile =
          d.mem->access_virt_barray(reinterpret_cast<j_common_ptr>(&d), quelle[k], y, 1, TRUE);
      for (JDIMENSION x = 0; x < ci.width_in_blocks; ++x)
        for (JCOEF& c : zeile[0][x]) c = c > 1023 ? 1023 : c < -1023 ? -1023 : c;
    }
  }
}

// Rewrites the coefficients as a Huffman-coded JPEG. For a grey source the result has three
// components, all sampled 1x1: Y's coefficients as they are, Cb and Cr all zero, which a reader's
// YCbCr->RGB turns into R = G = B = Y exactly. `c` must be zeroed by the caller, which also
// destroys it and frees ziel.puffer.
bool umkodieren(Leser& l, jpeg_compress_struct& c, JpegZiel& ziel, bool grau) {
  if (setjmp(l.z.sprung)) return false;
  jvirt_barray_ptr null_chroma = nullptr;
  if (grau) {
    // Requested before jpeg_read_coefficients, so that it is realised together with the source's
    // arrays (pre-zeroed). Cb and Cr share it: they are only read.
    const jpeg_component_info& y = l.d.comp_info[0];
    null_chroma = l.d.mem->request_virt_barray(reinterpret_cast<j_common_ptr>(&l.d), JPOOL_IMAGE,
                                               TRUE, y.width_in_blocks, y.height_in_blocks, 1);
  }
  jvirt_barray_ptr* quelle = jpeg_read_coefficients(&l.d);
  if (l.z.pub.num_warnings > 0) koeffizienten_begrenzen(l.d, quelle);

  c.err = &l.z.pub;  // one error target for both: a failure in either lands here
  jpeg_create_compress(&c);
  jpeg_ziel_setzen(&c, &ziel);
  jpeg_copy_critical_parameters(&l.d, &c);

  jvirt_barray_ptr drei[3];
  jvirt_barray_ptr* koeffizienten = quelle;
  if (grau) {
    const int q = l.d.comp_info[0].quant_tbl_no;
    jpeg_set_colorspace(&c, JCS_YCbCr);
    for (int i = 0; i < 3; ++i) {
      c.comp_info[i].h_samp_factor = 1;
      c.comp_info[i].v_samp_factor = 1;
      // The chroma blocks are all zero; Y's table serves them as well as any.
      c.comp_info[i].quant_tbl_no = q;
    }
    drei[0] = quelle[0];
    drei[1] = drei[2] = null_chroma;
    koeffizienten = drei;
  }
  c.arith_code = FALSE;
  c.optimize_coding = TRUE;
  c.write_JFIF_header = FALSE;  // resolution and orientation travel in the page, not the stream
  jpeg_write_coefficients(&c, koeffizienten);
  jpeg_finish_compress(&c);
  jpeg_finish_decompress(&l.d);
  return true;
}

// Decodes CMYK (libjpeg turns YCCK into CMYK) to RGB. `zeile` holds one row of 4 samples.
bool cmyk_dekodieren(Leser& l, bool invertiert, uint8_t* zeile, uint8_t* rgb) {
  if (setjmp(l.z.sprung)) return false;
  l.d.out_color_space = JCS_CMYK;
  jpeg_start_decompress(&l.d);
  const std::size_t breite = l.d.output_width;
  while (l.d.output_scanline < l.d.output_height) {
    uint8_t* ziel = rgb + std::size_t{l.d.output_scanline} * breite * 3;
    JSAMPROW z = zeile;
    jpeg_read_scanlines(&l.d, &z, 1);
    for (std::size_t x = 0; x < breite; ++x) {
      const uint8_t* p = zeile + x * 4;
      if (invertiert)
        cmyk_zu_rgb(255 - p[0], 255 - p[1], 255 - p[2], 255 - p[3], ziel + x * 3);
      else
        cmyk_zu_rgb(p[0], p[1], p[2], p[3], ziel + x * 3);
    }
  }
  jpeg_finish_decompress(&l.d);
  return true;
}

// --- plain C++ from here on ---

// Destroys the decompressor at scope exit, whatever way the reader leaves.
struct LeserFreigabe {
  Leser& l;
  ~LeserFreigabe() { jpeg_destroy_decompress(&l.d); }
};

[[noreturn]] void libjpeg_fehler(const std::string& datei, const Leser& l, const char* was) {
  fehler(datei, std::string(was) + " (" + l.z.meldung + ")");
}

// True when the file holds its EOI marker: walks the marker segments and, after each SOS, the
// entropy-coded data up to the next marker (FF00 and RSTn belong to the data; ITU-T T.81, B.1.1.5
// and F.1.2.3, the same for arithmetic coding). Bytes after EOI are allowed. Nothing is decoded.
bool hat_ende(const uint8_t* p, std::size_t n) {
  std::size_t i = 2;  // after SOI
  while (true) {
    // Find the next marker; libjpeg skips stray bytes between segments, so do we.
    const void* ff = i < n ? std::memchr(p + i, 0xFF, n - i) : nullptr;
    if (ff == nullptr) return false;
    i = static_cast<std::size_t>(static_cast<const uint8_t*>(ff) - p);
    while (i < n && p[i] == 0xFF) ++i;  // fill bytes
    if (i >= n) return false;
    const uint8_t m = p[i++];
    if (m == 0xD9) return true;                                        // EOI
    if (m == 0x00 || m == 0x01 || (m >= 0xD0 && m <= 0xD7)) continue;  // no length field
    if (n - i < 2) return false;
    const std::size_t laenge = (std::size_t{p[i]} << 8) | p[i + 1];
    if (laenge < 2 || n - i < laenge) return false;
    i += laenge;
    if (m != 0xDA) continue;
    // Entropy-coded data after SOS: runs to the first FF that is neither FF00 nor RSTn.
    while (true) {
      const void* f = i < n ? std::memchr(p + i, 0xFF, n - i) : nullptr;
      if (f == nullptr) return false;
      i = static_cast<std::size_t>(static_cast<const uint8_t*>(f) - p);
      std::size_t j = i + 1;
      while (j < n && p[j] == 0xFF) ++j;
      if (j >= n) return false;
      if (p[j] == 0x00 || (p[j] >= 0xD0 && p[j] <= 0xD7)) {
        i = j + 1;
        continue;
      }
      break;  // a marker: the outer loop reads it from i
    }
  }
}

// Resolution along the stored axes: JFIF density first (unit 1 dpi, 2 dots per cm; 0 only
// gives the aspect ratio), else what EXIF states.
void aufloesung(const jpeg_decompress_struct& d, const ExifAngaben& e, Bild& b) {
  if (d.saw_JFIF_marker && (d.density_unit == 1 || d.density_unit == 2) && d.X_density > 0 &&
      d.Y_density > 0) {
    const double f = d.density_unit == 2 ? 2.54 : 1.0;
    b.dpi_x = d.X_density * f;
    b.dpi_y = d.Y_density * f;
    return;
  }
  b.dpi_x = e.dpi_x;
  b.dpi_y = e.dpi_y;
}

ExifAngaben exif_suchen(const jpeg_decompress_struct& d) {
  static const uint8_t kennung[6] = {'E', 'x', 'i', 'f', 0, 0};
  for (jpeg_saved_marker_ptr m = d.marker_list; m != nullptr; m = m->next)
    if (m->marker == JPEG_APP0 + 1 && m->data_length >= 6 && std::memcmp(m->data, kennung, 6) == 0)
      return exif_lesen(std::span<const uint8_t>(m->data, m->data_length));
  return {};
}

constexpr const char* abgeschnitten =
    "die JPEG-Datei ist abgeschnitten (das Ende der Bilddaten fehlt)";

}  // namespace

bool ist_jpeg(std::span<const uint8_t> kopf) {
  return kopf.size() >= 3 && kopf[0] == 0xFF && kopf[1] == 0xD8 && kopf[2] == 0xFF;
}

Bild jpeg_laden(Quelle& quelle) {
  const std::string& datei = quelle.name();
  std::vector<uint8_t> bytes = quelle.alles();
  Leser l;
  std::memset(&l, 0, sizeof l);
  l.d.err = fehlerziel_setzen(&l.z);
  l.z.pub.emit_message = still;
  if (setjmp(l.z.sprung)) libjpeg_fehler(datei, l, "JPEG-Decoder nicht verfuegbar");
  jpeg_create_decompress(&l.d);
  LeserFreigabe freigabe{l};

  if (!kopf_lesen(l, bytes.data(), bytes.size())) {
    switch (l.z.pub.msg_code) {
      case JERR_BAD_PRECISION:
        fehler(datei, std::to_string(l.z.pub.msg_parm.i[0]) +
                          "-Bit-JPEG wird nicht unterstuetzt (nur 8 Bit je Farbkanal)");
      case JERR_SOF_UNSUPPORTED:
        libjpeg_fehler(datei, l, "verlustfreies oder hierarchisches JPEG wird nicht unterstuetzt");
      default:
        if (!hat_ende(bytes.data(), bytes.size())) fehler(datei, abgeschnitten);
        libjpeg_fehler(datei, l, "keine lesbare JPEG-Datei");
    }
  }
  jpeg_decompress_struct& d = l.d;
  pruefe_groesse(datei, d.image_width, d.image_height);

  const int n = d.num_components;
  if (n != 1 && n != 3 && n != 4)
    fehler(datei, "JPEG mit " + std::to_string(n) + " Farbkomponenten wird nicht unterstuetzt");
  if (!hat_ende(bytes.data(), bytes.size())) fehler(datei, abgeschnitten);
  // Huffman coding spends at least one bit on each 8x8 block of a component that a scan holds
  // (the DC code; ITU-T T.81, F.1.2.1), so a file with fewer bits than the smallest component has
  // blocks claims a picture it can't hold: turned down before any pixel memory is taken.
  if (!d.arith_code) {
    uint64_t bloecke = UINT64_MAX;
    for (int c = 0; c < n; ++c)
      bloecke = std::min(
          bloecke, uint64_t{d.comp_info[c].width_in_blocks} * d.comp_info[c].height_in_blocks);
    if (uint64_t{bytes.size()} * 8 < bloecke)
      fehler(datei, "beschaedigte JPEG-Datei (zu wenig Bilddaten fuer " +
                        std::to_string(d.image_width) + " x " + std::to_string(d.image_height) +
                        " Pixel)");
  }

  Bild b;
  b.breite = d.image_width;
  b.hoehe = d.image_height;
  const ExifAngaben exif = exif_suchen(d);
  b.orientierung = exif.orientierung;
  aufloesung(d, exif, b);

  if (n == 4) {
    // Photoshop writes Adobe CMYK inverted (0 = full ink); an APP14 marker says it is such a file.
    const bool invertiert = d.saw_Adobe_marker;
    const std::size_t breite = d.image_width;
    std::vector<uint8_t> zeile(breite * 4);
    b.daten.resize(breite * d.image_height * 3);
    if (!cmyk_dekodieren(l, invertiert, zeile.data(), b.daten.data()))
      libjpeg_fehler(datei, l, "die JPEG-Daten sind beschaedigt");
    b.ablage = Ablage::rgb;
    b.verlustbehaftet = true;
    return b;
  }

  JOCTET* icc = nullptr;
  unsigned icc_n = 0;
  if (n == 3 && icc_lesen(l, &icc, &icc_n) && icc != nullptr) {
    if (ist_rgb_icc(icc, icc_n)) b.icc.assign(icc, icc + icc_n);
    std::free(icc);
  }

  b.ablage = Ablage::jpeg;
  if (n == 3 && !d.arith_code) {
    b.jpeg_rgb = d.jpeg_color_space == JCS_RGB;
    b.daten = std::move(bytes);
    return b;
  }

  // Grey, or arithmetic coding (which PDF readers do not decode): rewrite the coefficients.
  const bool grau = n == 1;
  jpeg_compress_struct c;
  std::memset(&c, 0, sizeof c);
  JpegZiel ziel;
  std::memset(&ziel, 0, sizeof ziel);
  ziel.kapazitaet = bytes.size() + bytes.size() / 4 + 4096;
  const bool ok = umkodieren(l, c, ziel, grau);
  jpeg_destroy_compress(&c);
  if (!ok) {
    std::free(ziel.puffer);
    libjpeg_fehler(datei, l, "die JPEG-Daten sind beschaedigt");
  }
  b.jpeg_rgb = !grau && d.jpeg_color_space == JCS_RGB;
  b.daten.assign(ziel.puffer, ziel.puffer + ziel.groesse);
  std::free(ziel.puffer);
  return b;
}

}  // namespace paginor
