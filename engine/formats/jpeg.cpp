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

// One scan as the file holds it: where its entropy-coded data lies and what it codes (the SOS
// header, ITU-T T.81, B.2.3).
struct Scan {
  std::size_t daten_ab = 0, daten_bis = 0;  // entropy-coded data, up to the next marker
  int komponenten = 0;
  uint8_t kennung[4] = {};  // component identifiers
  uint8_t ss = 0, ah = 0;   // start of spectral selection (0: DC), successive approximation
};

struct Gliederung {
  bool ende = false;  // the EOI marker is there
  std::vector<Scan> scans;
};

// Walks the marker segments and, after each SOS, the entropy-coded data up to the next marker
// (FF00 and RSTn belong to the data; ITU-T T.81, B.1.1.5 and F.1.2.3, the same for arithmetic
// coding), noting every scan, up to EOI. Bytes after EOI are allowed. Nothing is decoded.
Gliederung gliedern(const uint8_t* p, std::size_t n) {
  Gliederung g;
  std::size_t i = 2;  // after SOI
  while (true) {
    // Find the next marker; libjpeg skips stray bytes between segments, so do we.
    const void* ff = i < n ? std::memchr(p + i, 0xFF, n - i) : nullptr;
    if (ff == nullptr) return g;
    i = static_cast<std::size_t>(static_cast<const uint8_t*>(ff) - p);
    while (i < n && p[i] == 0xFF) ++i;  // fill bytes
    if (i >= n) return g;
    const uint8_t m = p[i++];
    if (m == 0xD9) {  // EOI
      g.ende = true;
      return g;
    }
    if (m == 0x00 || m == 0x01 || (m >= 0xD0 && m <= 0xD7)) continue;  // no length field
    if (n - i < 2) return g;
    const std::size_t laenge = (std::size_t{p[i]} << 8) | p[i + 1];
    if (laenge < 2 || n - i < laenge) return g;
    const uint8_t* segment = p + i + 2;
    i += laenge;
    if (m != 0xDA) continue;
    Scan s;
    if (laenge >= 3 && segment[0] >= 1 && segment[0] <= 4 && laenge >= 6u + 2u * segment[0]) {
      s.komponenten = segment[0];
      for (int k = 0; k < s.komponenten; ++k) s.kennung[k] = segment[1 + 2 * k];
      s.ss = segment[1 + 2 * s.komponenten];
      s.ah = segment[3 + 2 * s.komponenten] >> 4;
    }
    s.daten_ab = i;
    // Entropy-coded data after SOS: runs to the first FF that is neither FF00 nor RSTn.
    while (true) {
      const void* f = i < n ? std::memchr(p + i, 0xFF, n - i) : nullptr;
      if (f == nullptr) return g;
      i = static_cast<std::size_t>(static_cast<const uint8_t*>(f) - p);
      std::size_t j = i + 1;
      while (j < n && p[j] == 0xFF) ++j;
      if (j >= n) return g;
      if (p[j] == 0x00 || (p[j] >= 0xD0 && p[j] <= 0xD7)) {
        i = j + 1;
        continue;
      }
      break;  // a marker: the outer loop reads it from i
    }
    s.daten_bis = i;
    g.scans.push_back(s);
  }
}

// Blocks of the component with identifier `kennung` (0 when there is none).
uint64_t bloecke(const jpeg_decompress_struct& d, uint8_t kennung) {
  for (int c = 0; c < d.num_components; ++c)
    if (d.comp_info[c].component_id == kennung)
      return uint64_t{d.comp_info[c].width_in_blocks} * d.comp_info[c].height_in_blocks;
  return 0;
}

// A progression finer than one scan per coefficient and component (ITU-T T.81, G.1.1.1:
// spectral selection down to single coefficients) is one no encoder writes; it bounds the work
// of decoding to this many passes over each component's blocks.
constexpr int max_scans_je_komponente = 64;

// The file's bytes as libjpeg's source, handed over one scan's entropy-coded data at a time, so
// that the reader sees where the decoder runs out of a scan's data. libjpeg then goes on with
// zeros: silently for arithmetic coding, whose encoder may leave out trailing zero bytes (ITU-T
// T.81, Annex D), and with a mere warning for Huffman coding. A file cut short and closed with an
// EOI marker would become a picture that is mostly made up; more than a quarter of a scan's rows
// left without data is taken for such a file.
struct Abschnitte {
  jpeg_source_mgr pub;
  const uint8_t* daten;
  std::size_t n;
  const Scan* scans;
  std::size_t scan_anzahl;
  std::size_t naechster;  // the scan whose data end the buffer stops at; scan_anzahl: at n
  bool leer;              // a scan's data ended too early (the reader's message, not libjpeg's)
  JDIMENSION zeilen_bis;  // then: the image rows the data reached
};

// Counts the scans libjpeg meets, as a second guard beside the structure walk's count.
struct Fortschritt {
  jpeg_progress_mgr pub;
  int max_scans;
  bool zu_viele;
};

// One decompressor with its error target. Plain C data only, so that a longjmp over it is safe.
struct Leser {
  jpeg_decompress_struct d;
  Fehlerziel z;
  Abschnitte q;
  Fortschritt f;
};

// Called where the decoder runs out of the current scan's data: fails when more than a quarter
// of the scan's rows (counted in iMCU rows, all of which a scan covers) haven't begun.
void zeilen_pruefen(j_decompress_ptr d) {
  if (d->input_iMCU_row >= d->total_iMCU_rows) return;  // between scans
  const JDIMENSION ohne = d->total_iMCU_rows - d->input_iMCU_row - 1;
  if (uint64_t{ohne} * 4 <= d->total_iMCU_rows) return;
  auto* q = reinterpret_cast<Abschnitte*>(d->src);
  q->leer = true;
  q->zeilen_bis =
      std::min<JDIMENSION>(d->image_height, d->input_iMCU_row * d->max_v_samp_factor * DCTSIZE);
  ERREXIT(d, JERR_INPUT_EOF);
}

void quelle_beginnen(j_decompress_ptr) {}
void quelle_beenden(j_decompress_ptr) {}

boolean quelle_fuellen(j_decompress_ptr d) {
  auto* q = reinterpret_cast<Abschnitte*>(d->src);
  if (q->naechster >= q->scan_anzahl) {
    // Past the end: an EOI marker, as jpeg_mem_src does (the structure walk found a real one
    // before libjpeg gets here, so this only ends a damaged stream).
    static const JOCTET eoi[2] = {0xFF, JPEG_EOI};
    WARNMS(d, JWRN_JPEG_EOF);
    q->pub.next_input_byte = eoi;
    q->pub.bytes_in_buffer = 2;
    return TRUE;
  }
  const Scan& s = q->scans[q->naechster];
  // The arithmetic decoder reads a byte only when it needs its bits (ITU-T T.81, D.2.6), so
  // reaching the marker while rows are left means they get none. Only first scans of DC
  // coefficients are judged: a progression's later scans may legitimately cost next to nothing.
  if (d->arith_code && s.ss == 0 && s.ah == 0 &&
      d->input_scan_number == static_cast<int>(q->naechster) + 1)
    zeilen_pruefen(d);
  ++q->naechster;
  const std::size_t bis = q->naechster < q->scan_anzahl ? q->scans[q->naechster].daten_bis : q->n;
  q->pub.next_input_byte = q->daten + s.daten_bis;
  q->pub.bytes_in_buffer = bis - s.daten_bis;
  return TRUE;
}

void quelle_ueberspringen(j_decompress_ptr d, long anzahl) {
  if (anzahl <= 0) return;
  auto* q = reinterpret_cast<Abschnitte*>(d->src);
  auto rest = static_cast<std::size_t>(anzahl);
  while (rest > q->pub.bytes_in_buffer) {
    rest -= q->pub.bytes_in_buffer;
    q->pub.bytes_in_buffer = 0;
    const bool zuletzt = q->naechster >= q->scan_anzahl;
    quelle_fuellen(d);
    if (zuletzt) return;  // past the end: the EOI marker stays to be read
  }
  q->pub.next_input_byte += rest;
  q->pub.bytes_in_buffer -= rest;
}

// Warnings (corrupt data, extraneous bytes, ...) are not shown: the reader decides what fails.
// They are counted all the same (as libjpeg's own emit_message does). The Huffman decoder warns
// at the moment it needs bits a scan's data doesn't have (it never leaves any out).
void still(j_common_ptr c, int stufe) {
  if (stufe >= 0) return;
  ++c->err->num_warnings;
  if (c->is_decompressor && c->err->msg_code == JWRN_HIT_MARKER) {
    auto* d = reinterpret_cast<j_decompress_ptr>(c);
    // A restart marker only ends an interval (damage within it is let through, as readers
    // show it); the scan's data ends at any other marker.
    const bool neustart = d->unread_marker >= JPEG_RST0 && d->unread_marker <= JPEG_RST0 + 7;
    if (!d->arith_code && !neustart) zeilen_pruefen(d);
  }
}

void quelle_setzen(Leser& l, const uint8_t* p, std::size_t n, const Gliederung& g) {
  Abschnitte& q = l.q;
  q.pub.init_source = quelle_beginnen;
  q.pub.fill_input_buffer = quelle_fuellen;
  q.pub.skip_input_data = quelle_ueberspringen;
  q.pub.resync_to_restart = jpeg_resync_to_restart;
  q.pub.term_source = quelle_beenden;
  q.daten = p;
  q.n = n;
  q.scans = g.scans.data();
  q.scan_anzahl = g.scans.size();
  q.naechster = 0;
  q.pub.next_input_byte = p;
  q.pub.bytes_in_buffer = g.scans.empty() ? n : g.scans[0].daten_bis;
  l.d.src = &q.pub;
}

void fortschritt(j_common_ptr c) {
  auto* f = reinterpret_cast<Fortschritt*>(c->progress);
  if (reinterpret_cast<j_decompress_ptr>(c)->input_scan_number > f->max_scans) {
    f->zu_viele = true;
    ERREXIT(c, JERR_NOT_COMPILED);
  }
}

// --- the steps that call libjpeg; each returns false when libjpeg failed (message in l.z) ---

bool kopf_lesen(Leser& l, const uint8_t* p, std::size_t n, const Gliederung& g) {
  if (setjmp(l.z.sprung)) return false;
  quelle_setzen(l, p, n, g);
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

std::string pixel_text(const jpeg_decompress_struct& d) {
  return std::to_string(d.image_width) + " x " + std::to_string(d.image_height) + " Pixel";
}

// The header step's bounds on the cost of decoding, before any coefficient memory is taken.
void bildumfang_pruefen(const std::string& datei, const jpeg_decompress_struct& d,
                        const Gliederung& g) {
  for (int c = 0; c < d.num_components; ++c) {
    int scans = 0;
    for (const Scan& s : g.scans)
      scans += std::count(s.kennung, s.kennung + s.komponenten, d.comp_info[c].component_id);
    if (scans > max_scans_je_komponente)
      fehler(datei, "beschaedigte JPEG-Datei (" + std::to_string(g.scans.size()) +
                        " Scans, mehr als " + std::to_string(max_scans_je_komponente) +
                        " je Farbkomponente)");
  }
  // Huffman coding spends at least one bit on each block a scan of DC coefficients holds: the
  // DC difference's code in a first scan (ITU-T T.81, F.1.2.1 and G.1.2.1), the correction bit in
  // a refinement (G.1.2.1). A scan with fewer bits claims a picture it can't hold. Arithmetic
  // coding has no such bound: a flat stretch costs it nothing at all, so its scans are watched
  // while they are decoded (Abschnitte).
  if (d.arith_code) return;
  for (const Scan& s : g.scans) {
    if (s.ss != 0) continue;
    uint64_t n = 0;
    for (int k = 0; k < s.komponenten; ++k) n += bloecke(d, s.kennung[k]);
    if (uint64_t{s.daten_bis - s.daten_ab} * 8 < n)
      fehler(datei, "beschaedigte JPEG-Datei (zu wenig Bilddaten fuer " + pixel_text(d) + ")");
  }
}

// A decoding step failed: with the reader's own cause where it stopped libjpeg, else libjpeg's.
[[noreturn]] void dekodierfehler(const std::string& datei, const Leser& l) {
  if (l.q.leer)
    fehler(datei, "die JPEG-Datei ist abgeschnitten (Bilddaten nur fuer " +
                      std::to_string(l.q.zeilen_bis) + " von " + std::to_string(l.d.image_height) +
                      " Zeilen)");
  if (l.f.zu_viele)
    fehler(datei, "beschaedigte JPEG-Datei (mehr als " + std::to_string(l.f.max_scans) + " Scans)");
  libjpeg_fehler(datei, l, "die JPEG-Daten sind beschaedigt");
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

  const Gliederung g = gliedern(bytes.data(), bytes.size());
  if (!kopf_lesen(l, bytes.data(), bytes.size(), g)) {
    switch (l.z.pub.msg_code) {
      case JERR_BAD_PRECISION:
        fehler(datei, std::to_string(l.z.pub.msg_parm.i[0]) +
                          "-Bit-JPEG wird nicht unterstuetzt (nur 8 Bit je Farbkanal)");
      case JERR_SOF_UNSUPPORTED:
        libjpeg_fehler(datei, l, "verlustfreies oder hierarchisches JPEG wird nicht unterstuetzt");
      default:
        if (!g.ende) fehler(datei, abgeschnitten);
        libjpeg_fehler(datei, l, "keine lesbare JPEG-Datei");
    }
  }
  jpeg_decompress_struct& d = l.d;
  pruefe_groesse(datei, d.image_width, d.image_height);

  const int n = d.num_components;
  if (n != 1 && n != 3 && n != 4)
    fehler(datei, "JPEG mit " + std::to_string(n) + " Farbkomponenten wird nicht unterstuetzt");
  if (!g.ende) fehler(datei, abgeschnitten);
  bildumfang_pruefen(datei, d, g);
  l.f.pub.progress_monitor = fortschritt;
  l.f.max_scans = max_scans_je_komponente * n;
  d.progress = &l.f.pub;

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
    if (!cmyk_dekodieren(l, invertiert, zeile.data(), b.daten.data())) dekodierfehler(datei, l);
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
    dekodierfehler(datei, l);
  }
  b.jpeg_rgb = !grau && d.jpeg_color_space == JCS_RGB;
  b.daten.assign(ziel.puffer, ziel.puffer + ziel.groesse);
  std::free(ziel.puffer);
  return b;
}

}  // namespace paginor
