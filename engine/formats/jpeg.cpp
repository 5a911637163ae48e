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
#include <cerrno>
#include <cstring>
#include <span>
#include <vector>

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

// A libjpeg source that reads the file through a buffer, so that the file is never held whole.
// A read error ends libjpeg's work through error_exit; `lesefehler` then holds its errno.
struct DateiQuelle {
  jpeg_source_mgr pub;
  Quelle* quelle;
  uint64_t pos;  // where in the file the next fill starts
  int lesefehler;
  JOCTET puffer[32768];
};

void quelle_beginnen(j_decompress_ptr) {}
void quelle_beenden(j_decompress_ptr) {}

boolean quelle_fuellen(j_decompress_ptr d) {
  auto* q = reinterpret_cast<DateiQuelle*>(d->src);
  std::size_t n = 0;
  try {
    n = q->quelle->lesen(q->pos, q->puffer, sizeof q->puffer);
  } catch (...) {
    q->lesefehler = errno ? errno : EIO;
  }
  if (q->lesefehler != 0) ERREXIT(d, JERR_FILE_READ);
  if (n == 0) {
    // At the end of the file, as libjpeg's own sources do: a warning and a fake EOI marker, so
    // that a truncated scan ends; the reader decides what that means.
    WARNMS(d, JWRN_JPEG_EOF);
    q->puffer[0] = 0xFF;
    q->puffer[1] = JPEG_EOI;
    n = 2;
  } else {
    q->pos += n;
  }
  q->pub.next_input_byte = q->puffer;
  q->pub.bytes_in_buffer = n;
  return TRUE;
}

void quelle_ueberspringen(j_decompress_ptr d, long anzahl) {
  auto* q = reinterpret_cast<DateiQuelle*>(d->src);
  if (anzahl <= 0) return;
  const auto k = static_cast<std::size_t>(anzahl);
  if (k <= q->pub.bytes_in_buffer) {
    q->pub.next_input_byte += k;
    q->pub.bytes_in_buffer -= k;
  } else {
    q->pos += k - q->pub.bytes_in_buffer;
    q->pub.bytes_in_buffer = 0;
  }
}

void quelle_setzen(j_decompress_ptr d, DateiQuelle* q, Quelle* quelle) {
  q->quelle = quelle;
  q->pos = 0;
  q->lesefehler = 0;
  q->pub.init_source = quelle_beginnen;
  q->pub.fill_input_buffer = quelle_fuellen;
  q->pub.skip_input_data = quelle_ueberspringen;
  q->pub.resync_to_restart = jpeg_resync_to_restart;
  q->pub.term_source = quelle_beenden;
  q->pub.bytes_in_buffer = 0;
  q->pub.next_input_byte = nullptr;
  d->src = &q->pub;
}

// One decompressor with its error target and source. Plain C data only, so that a longjmp over
// it is safe.
struct Leser {
  jpeg_decompress_struct d;
  Fehlerziel z;
  DateiQuelle q;
};

// --- the steps that call libjpeg; each returns false when libjpeg failed (message in l.z) ---

bool kopf_lesen(Leser& l, Quelle& quelle) {
  if (setjmp(l.z.sprung)) return false;
  quelle_setzen(&l.d, &l.q, &quelle);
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
  if (l.q.lesefehler != 0)
    fehler(datei, "kann nicht gelesen werden (" + ursache(l.q.lesefehler) + ")");
  fehler(datei, std::string(was) + " (" + l.z.meldung + ")");
}

// True when the file holds its EOI marker: walks the marker segments and, after each SOS, the
// entropy-coded data up to the next marker (FF00 and RSTn belong to the data; ITU-T T.81, B.1.1.5
// and F.1.2.3, the same for arithmetic coding). Bytes after EOI are allowed. Nothing is decoded;
// the file is read through a buffer, piece by piece.
bool hat_ende(Quelle& quelle) {
  enum {
    suchen,
    nach_ff,
    laenge_hoch,
    laenge_tief,
    ueberspringen,
    daten,
    daten_ff
  } zustand = suchen;
  uint8_t marker = 0;
  std::size_t laenge = 0;
  uint64_t rest = 0;  // bytes of the segment still to skip
  std::vector<uint8_t> puffer(std::size_t{1} << 16);
  uint64_t pos = 2;  // after SOI
  while (true) {
    const std::size_t n = quelle.lesen(pos, puffer.data(), puffer.size());
    if (n == 0) return false;
    pos += n;
    const uint8_t* p = puffer.data();
    std::size_t i = 0;
    while (i < n) {
      switch (zustand) {
        case suchen:
        case daten: {
          // Stray bytes between segments are skipped, as libjpeg does; so is the entropy-coded
          // data up to its next FF.
          const void* ff = std::memchr(p + i, 0xFF, n - i);
          if (ff == nullptr) {
            i = n;
            break;
          }
          i = static_cast<std::size_t>(static_cast<const uint8_t*>(ff) - p) + 1;
          zustand = zustand == suchen ? nach_ff : daten_ff;
          break;
        }
        case nach_ff:
        case daten_ff: {
          const uint8_t m = p[i++];
          if (m == 0xFF) break;  // fill bytes
          if (zustand == daten_ff && (m == 0x00 || (m >= 0xD0 && m <= 0xD7))) {
            zustand = daten;  // a stuffed FF or a restart marker: still data
            break;
          }
          if (m == 0xD9) return true;  // EOI
          if (m == 0x00 || m == 0x01 || (m >= 0xD0 && m <= 0xD7)) {
            zustand = suchen;  // no length field
            break;
          }
          marker = m;
          zustand = laenge_hoch;
          break;
        }
        case laenge_hoch:
          laenge = std::size_t{p[i++]} << 8;
          zustand = laenge_tief;
          break;
        case laenge_tief:
          laenge |= p[i++];
          if (laenge < 2) return false;
          rest = laenge - 2;
          zustand = ueberspringen;
          break;
        case ueberspringen: {
          const auto k = static_cast<std::size_t>(std::min<uint64_t>(rest, n - i));
          i += k;
          rest -= k;
          break;
        }
      }
      if (zustand == ueberspringen && rest == 0) zustand = marker == 0xDA ? daten : suchen;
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
  Leser l;
  std::memset(&l, 0, sizeof l);
  l.d.err = fehlerziel_setzen(&l.z);
  l.z.pub.emit_message = still;
  if (setjmp(l.z.sprung)) libjpeg_fehler(datei, l, "JPEG-Decoder nicht verfuegbar");
  jpeg_create_decompress(&l.d);
  LeserFreigabe freigabe{l};

  if (!kopf_lesen(l, quelle)) {
    switch (l.z.pub.msg_code) {
      case JERR_BAD_PRECISION:
        fehler(datei, std::to_string(l.z.pub.msg_parm.i[0]) +
                          "-Bit-JPEG wird nicht unterstuetzt (nur 8 Bit je Farbkanal)");
      case JERR_SOF_UNSUPPORTED:
        libjpeg_fehler(datei, l, "verlustfreies oder hierarchisches JPEG wird nicht unterstuetzt");
      default:
        if (l.q.lesefehler == 0 && !hat_ende(quelle)) fehler(datei, abgeschnitten);
        libjpeg_fehler(datei, l, "keine lesbare JPEG-Datei");
    }
  }
  jpeg_decompress_struct& d = l.d;
  pruefe_groesse(datei, d.image_width, d.image_height);

  const int n = d.num_components;
  if (n != 1 && n != 3 && n != 4)
    fehler(datei, "JPEG mit " + std::to_string(n) + " Farbkomponenten wird nicht unterstuetzt");
  if (!hat_ende(quelle)) fehler(datei, abgeschnitten);
  // Huffman coding spends at least one bit on each 8x8 block of a component that a scan holds
  // (the DC code; ITU-T T.81, F.1.2.1), so a file with fewer bits than the smallest component has
  // blocks claims a picture it can't hold: turned down before any pixel memory is taken.
  if (!d.arith_code) {
    uint64_t bloecke = UINT64_MAX;
    for (int c = 0; c < n; ++c)
      bloecke = std::min(
          bloecke, uint64_t{d.comp_info[c].width_in_blocks} * d.comp_info[c].height_in_blocks);
    if (quelle.groesse() * 8 < bloecke)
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
    // The page is the file's own bytes; they go from the file to the PDF when it is written.
    b.aus_datei = quelle.ausschnitt(0, quelle.groesse());
    return b;
  }

  // Grey, or arithmetic coding (which PDF readers do not decode): rewrite the coefficients.
  const bool grau = n == 1;
  jpeg_compress_struct c;
  std::memset(&c, 0, sizeof c);
  JpegZiel ziel;
  std::memset(&ziel, 0, sizeof ziel);
  ziel.kapazitaet = static_cast<std::size_t>(
      std::min<uint64_t>(quelle.groesse() + quelle.groesse() / 4 + 4096, std::size_t{1} << 30));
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
