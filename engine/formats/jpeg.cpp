// The JPEG reader. Sniff, header, then one of four ways to the page:
//   - 8-bit, 3 components, Huffman-coded: the file's bytes pass through untouched, never decoded;
//   - grey: transcoded in the coefficient domain to 3 components with zero chroma (R = G = B = Y);
//   - arithmetic-coded, 3 components: transcoded to Huffman coding, coefficients unchanged;
//   - CMYK / YCCK: decoded and converted to sRGB through the embedded CMYK profile if there is
//     one, and re-encoded row by row as it is decoded (codec/jpeg_kodieren.h), so that the
//     picture is never held whole as RGB; a large progression's coefficients wait in a scratch
//     file (codec/jpeg_koeffizienten.h). The page then holds a JPEG like any other.
// The header step (kopf_pruefen) decides the way before anything is decoded.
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

#include "system/dateifehler.h"
#include "codec/meldungen.h"
#include "codec/exif.h"
#include "codec/farbe.h"
#include "formats/formats.h"
#include "system/platform.h"
#include "system/quelle.h"
#include "formats/grenzen.h"
#include "codec/jpeg_aufbau.h"
#include "codec/jpeg_entropie.h"
#include "codec/jpeg_koeffizienten.h"
#include "codec/libjpeg.h"
#include "codec/jpeg_kodieren.h"

namespace paginor {

namespace {

using Scan = JpegScan;
using Gliederung = JpegGliederung;

// A progression finer than one scan per coefficient and component (ITU-T T.81, G.1.1.1:
// spectral selection down to single coefficients) is one no encoder writes; it bounds the work
// of decoding to this many passes over each component's blocks.
constexpr int max_scans_je_komponente = 64;

// A libjpeg source that reads the file through a buffer, so that the file is never held whole.
// A read error ends libjpeg's work through error_exit; `lesefehler` then holds its errno.
//
// Once the scans are known, a fill never reads past the end of a scan's entropy-coded data, so
// that the reader sees where the decoder runs out of it. libjpeg goes on with zeros there:
// silently for arithmetic coding, whose encoder may leave out trailing zero bytes (ITU-T T.81,
// Annex D), and with a mere warning for Huffman coding. A file cut short and closed with an EOI
// marker would become a picture that is mostly made up; more than a quarter of a scan's rows
// left without data is taken for such a file.
struct DateiQuelle {
  jpeg_source_mgr pub;
  Quelle* quelle;
  uint64_t pos;  // where in the file the next fill starts
  int lesefehler;
  const Scan* scans;  // the scans in file order, or nullptr before they are known
  std::size_t scan_anzahl;
  std::size_t naechster;  // the first scan whose data end lies at or after pos
  bool leer;              // a scan's data ended too early (the reader's message, not libjpeg's)
  JDIMENSION zeilen_bis;  // then: the image rows the data reached
  JOCTET puffer[32768];
};

// Counts the scans libjpeg meets, as a second guard beside the structure walk's count.
struct Fortschritt {
  jpeg_progress_mgr pub;
  int max_scans;
  bool zu_viele;
};

// Called where the decoder runs out of the current scan's data: fails when more than a quarter
// of the scan's rows (counted in iMCU rows, all of which every scan covers) haven't begun.
void zeilen_pruefen(j_decompress_ptr d) {
  if (d->input_iMCU_row >= d->total_iMCU_rows) return;  // between scans
  const JDIMENSION ohne = d->total_iMCU_rows - d->input_iMCU_row - 1;
  if (uint64_t{ohne} * 4 <= d->total_iMCU_rows) return;
  auto* q = reinterpret_cast<DateiQuelle*>(d->src);
  q->leer = true;
  q->zeilen_bis =
      std::min<JDIMENSION>(d->image_height, d->input_iMCU_row * d->max_v_samp_factor * DCTSIZE);
  ERREXIT(d, JERR_INPUT_EOF);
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

void fortschritt(j_common_ptr c) {
  auto* f = reinterpret_cast<Fortschritt*>(c->progress);
  if (reinterpret_cast<j_decompress_ptr>(c)->input_scan_number > f->max_scans) {
    f->zu_viele = true;
    ERREXIT(c, JERR_NOT_COMPILED);
  }
}

void quelle_beginnen(j_decompress_ptr) {}
void quelle_beenden(j_decompress_ptr) {}

boolean quelle_fuellen(j_decompress_ptr d) {
  auto* q = reinterpret_cast<DateiQuelle*>(d->src);
  std::size_t n = 0;
  std::size_t hoechstens = sizeof q->puffer;
  while (q->naechster < q->scan_anzahl && q->scans[q->naechster].daten_bis <= q->pos) {
    const Scan& s = q->scans[q->naechster];
    // The arithmetic decoder reads a byte only when it needs its bits (ITU-T T.81, D.2), so
    // reaching the marker while rows are left means they get none. Only first scans of DC
    // coefficients are judged: a progression's later scans may legitimately cost next to
    // nothing.
    if (s.daten_bis == q->pos && d->arith_code && s.ss == 0 && s.ah == 0 &&
        d->input_scan_number == static_cast<int>(q->naechster) + 1)
      zeilen_pruefen(d);
    ++q->naechster;
  }
  if (q->naechster < q->scan_anzahl)
    hoechstens = static_cast<std::size_t>(
        std::min<uint64_t>(hoechstens, q->scans[q->naechster].daten_bis - q->pos));
  try {
    n = q->quelle->lesen(q->pos, q->puffer, hoechstens);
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

// From here on fills stop at the scans' data ends; a buffer already read past the first one
// (header reading reads ahead) is cut back to it, libjpeg having consumed nothing of the scan.
void scans_setzen(DateiQuelle* q, const Gliederung& g) {
  q->scans = g.scans.data();
  q->scan_anzahl = g.scans.size();
  q->naechster = 0;
  if (g.scans.empty()) return;
  const uint64_t anfang = q->pos - q->pub.bytes_in_buffer;  // file offset of next_input_byte
  const uint64_t ende = g.scans[0].daten_bis;
  if (anfang <= ende && ende < q->pos) {
    q->pub.bytes_in_buffer = static_cast<std::size_t>(ende - anfang);
    q->pos = ende;
  }
}

// One decompressor with its error target and source. Plain C data only, so that a longjmp over
// it is safe.
struct Leser {
  jpeg_decompress_struct d;
  Fehlerziel z;
  DateiQuelle q;
  Fortschritt f;
  Koeffizientenablage a;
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
// destroys it and frees ziel.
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
  koeffizienten_teilen(&c, &l.a);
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

// CMYK is decoded (libjpeg turns YCCK into CMYK) band by band: start, the next rows, finish.
bool cmyk_beginnen(Leser& l) {
  if (setjmp(l.z.sprung)) return false;
  l.d.out_color_space = JCS_CMYK;
  jpeg_start_decompress(&l.d);
  return true;
}

// The next `anzahl` rows of 4 samples into `cmyk`, one after another.
bool cmyk_zeilen(Leser& l, uint8_t* cmyk, JDIMENSION anzahl) {
  if (setjmp(l.z.sprung)) return false;
  const std::size_t zeile = std::size_t{l.d.output_width} * 4;
  JDIMENSION fertig = 0;
  while (fertig < anzahl) {
    JSAMPROW z = cmyk + std::size_t{fertig} * zeile;
    fertig += jpeg_read_scanlines(&l.d, &z, 1);
  }
  return true;
}

bool cmyk_beenden(Leser& l) {
  if (setjmp(l.z.sprung)) return false;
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
  fehler(datei, std::string(was) + " (" + jpeg_ursache(l.z.pub.msg_code) + ")");
}

// Walks the marker segments and, after each SOS, the entropy-coded data up to the next marker
// (FF00 and RSTn belong to the data; ITU-T T.81, B.1.1.5 and F.1.2.3, the same for arithmetic
// coding), noting every scan, up to EOI. Bytes after EOI are allowed. Nothing is decoded; the
// file is read through a buffer, piece by piece.
Gliederung gliedern(Quelle& quelle) {
  enum {
    suchen,
    nach_ff,
    laenge_hoch,
    laenge_tief,
    ueberspringen,
    daten,
    daten_ff
  } zustand = suchen;
  Gliederung g;
  uint8_t marker = 0;
  std::size_t laenge = 0;
  uint64_t rest = 0;              // bytes of the segment still to skip
  std::vector<uint8_t> nutzlast;  // the payload of a table or header segment
  bool sammeln = false;           // the segment's payload is one the tables need
  JpegTafelstand stand;
  uint64_t ff_ab = 0;  // in the data: where the run of FF bytes being read began
  std::vector<uint8_t> puffer(std::size_t{1} << 16);
  uint64_t pos = 2;  // after SOI
  while (true) {
    const uint64_t basis = pos;
    const std::size_t n = quelle.lesen(pos, puffer.data(), puffer.size());
    if (n == 0) return g;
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
          i = static_cast<std::size_t>(static_cast<const uint8_t*>(ff) - p);
          ff_ab = basis + i;
          ++i;
          zustand = zustand == suchen ? nach_ff : daten_ff;
          break;
        }
        case nach_ff:
        case daten_ff: {
          const uint8_t m = p[i++];
          if (m == 0xFF) break;  // fill bytes
          const bool neustart = m >= 0xD0 && m <= 0xD7;
          if (zustand == daten_ff && (m == 0x00 || neustart)) {
            zustand = daten;  // a stuffed FF or a restart marker: still data
            if (neustart) {
              Scan& s = g.scans.back();
              if (m - 0xD0 != static_cast<int>(s.neustarts % 8)) s.folge = false;
              ++s.neustarts;
            }
            break;
          }
          if (zustand == daten_ff) g.scans.back().daten_bis = ff_ab;
          // Marker codes are 01 and C0..FE (ITU-T T.81, B.1.1.3): anything else after an FF is
          // data that ran on where a marker must stand.
          if (m < 0xC0 && m != 0x01) {
            g.fremd = true;
          } else if (!jpeg_marke_bekannt(m)) {
            static const char ziffern[] = "0123456789ABCDEF";
            g.kaputt = std::string("unerwartete Marke FF") + ziffern[m >> 4] + ziffern[m & 15];
            return g;
          }
          if (m == 0xD9) {  // EOI
            g.ende = true;
            return g;
          }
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
          if (laenge < 2) return g;
          rest = laenge - 2;
          nutzlast.clear();
          sammeln = jpeg_segment_gebraucht(marker);
          zustand = ueberspringen;
          break;
        case ueberspringen: {
          const auto k = static_cast<std::size_t>(std::min<uint64_t>(rest, n - i));
          if (sammeln) nutzlast.insert(nutzlast.end(), p + i, p + i + k);
          i += k;
          rest -= k;
          break;
        }
      }
      if (zustand == ueberspringen && rest == 0) {
        if (sammeln) jpeg_segment_lesen(g, stand, marker, nutzlast, basis + i);
        if (!g.kaputt.empty()) return g;
        zustand = marker == 0xDA ? daten : suchen;
      }
    }
  }
}

// Resolution along the stored axes: JFIF density first (unit 1 dpi, 2 dots per cm; 0 only
// gives the aspect ratio), else what EXIF states.
void aufloesung(const jpeg_decompress_struct& d, const ExifAngaben& e, BildKopf& b) {
  b.aufloesung_quadratisch = true;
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

// With a restart interval every interval but the last ends in the next restart marker, RST0 to
// RST7 in turn (ITU-T T.81, F.1.2.3, B.2.1). Counting them is the cheap way to see that a scan's
// data holds all its MCUs: data that breaks off (and is followed by fill bytes, junk or a fake
// end marker) leaves markers out, and each reader fills the rest its own way.
void neustarts_pruefen(const std::string& datei, const Gliederung& g) {
  for (const Scan& s : g.scans) {
    if (s.intervall == 0) continue;
    const uint64_t abschnitte = (jpeg_mcus(g.rahmen, s) + s.intervall - 1) / s.intervall;
    if (!s.folge)
      fehler(datei, "beschaedigte JPEG-Datei (Neustart-Marken nicht in ihrer Reihenfolge)");
    if (s.neustarts + 1 < abschnitte)
      fehler(datei, "beschaedigte JPEG-Datei (die Bilddaten brechen nach " +
                        std::to_string(s.neustarts + 1) + " von " + std::to_string(abschnitte) +
                        " Abschnitten ab)");
  }
}

// The header step's bounds on the cost of decoding and the damage the structure shows, before
// any coefficient memory is taken.
void bildumfang_pruefen(const std::string& datei, const jpeg_decompress_struct& d,
                        const Gliederung& g) {
  for (int c = 0; c < d.num_components; ++c) {
    int scans = 0;
    for (const Scan& s : g.scans)
      scans += static_cast<int>(
          std::count(s.kennung, s.kennung + s.komponenten, d.comp_info[c].component_id));
    if (scans > max_scans_je_komponente)
      fehler(datei, "beschaedigte JPEG-Datei (" + std::to_string(g.scans.size()) +
                        " Scans, mehr als " + std::to_string(max_scans_je_komponente) +
                        " je Farbkomponente)");
  }
  // Every table each scan uses, its components and parameters, before anything relies on them.
  const std::string kopf = jpeg_kopf_fehler(g);
  if (!kopf.empty()) fehler(datei, "beschaedigte JPEG-Datei (" + kopf + ")");
  if (g.fremd) fehler(datei, "beschaedigte JPEG-Datei (fremde Bytes, wo eine Marke stehen muss)");
  neustarts_pruefen(datei, g);
  // Huffman coding spends at least one bit on each block a scan of DC coefficients holds: the
  // DC difference's code in a first scan (ITU-T T.81, F.1.2.1 and G.1.2.1), the correction bit in
  // a refinement (G.1.2.1). A scan with fewer bits claims a picture it can't hold. Arithmetic
  // coding has no such bound: a flat stretch costs it nothing at all, so its scans are watched
  // while they are decoded (DateiQuelle).
  if (d.arith_code) return;
  for (const Scan& s : g.scans) {
    if (s.ss != 0) continue;
    uint64_t n = 0;
    for (int k = 0; k < s.komponenten; ++k) {
      const int c = jpeg_komponente(g.rahmen, s.kennung[k]);
      n += jpeg_bloecke_breit(g.rahmen, c) * jpeg_bloecke_hoch(g.rahmen, c);
    }
    if ((s.daten_bis - s.daten_ab) * 8 < n)
      fehler(datei, "beschaedigte JPEG-Datei (zu wenig Bilddaten fuer " + pixel_text(d) + ")");
  }
}

// A decoding step failed: with the reader's own cause where it stopped libjpeg, else libjpeg's.
[[noreturn]] void dekodierfehler(const std::string& datei, const Leser& l) {
  if (l.a.fehler != 0) {
    const int code = l.z.pub.msg_code;
    const std::string ordner = " im temporaeren Ordner " + auslagerung_ordner() + " nicht ";
    const std::string grund = " werden (" + ursache(l.a.fehler) + ")";
    if (code == JERR_TFILE_CREATE)
      fehler(datei,
             "die Bilddaten sind zu gross fuer den Arbeitsspeicher, und ihre Zwischendatei "
             "kann" +
                 ordner + "angelegt" + grund);
    fehler(datei, "die Zwischendatei fuer die Bilddaten kann" + ordner +
                      (code == JERR_TFILE_READ ? "gelesen" : "geschrieben") + grund);
  }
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

// How the pixel step makes the page's JPEG data.
enum class JpegWeg {
  durchreichen,  // 8-bit, 3 components, Huffman: the file's own bytes
  umkodieren,    // grey or arithmetic coding: the coefficients, rewritten
  cmyk,          // CMYK or YCCK: decoded, converted to sRGB and encoded again
};

// The header step's result: the picture's header, the scans' layout and the way to the page.
struct JpegKopf {
  BildKopf bild;
  Gliederung g;
  JpegWeg weg = JpegWeg::durchreichen;
  bool rgb = false;                  // the page's components are R,G,B (no YCbCr transform)
  std::vector<uint8_t> cmyk_profil;  // JpegWeg::cmyk: the embedded CMYK profile, or empty
};

// The header step: libjpeg's header, the limits, every scan located, orientation, resolution
// and the profile; nothing is decoded. Throws Fehler naming the file.
JpegKopf kopf_pruefen(Leser& l, Quelle& quelle) {
  const std::string& datei = quelle.name();
  if (!kopf_lesen(l, quelle)) {
    switch (l.z.pub.msg_code) {
      case JERR_BAD_PRECISION:
        fehler(datei, std::to_string(l.z.pub.msg_parm.i[0]) +
                          "-Bit-JPEG wird nicht unterstuetzt (nur 8 Bit je Farbkanal)");
      case JERR_SOF_UNSUPPORTED:
        libjpeg_fehler(datei, l, "verlustfreies oder hierarchisches JPEG wird nicht unterstuetzt");
      default:
        if (l.q.lesefehler == 0) {
          const Gliederung g = gliedern(quelle);
          if (g.kaputt.empty() && !g.ende) fehler(datei, abgeschnitten);
        }
        libjpeg_fehler(datei, l, "keine lesbare JPEG-Datei");
    }
  }
  const jpeg_decompress_struct& d = l.d;
  pruefe_groesse(datei, d.image_width, d.image_height);

  const int n = d.num_components;
  if (n != 1 && n != 3 && n != 4)
    fehler(datei, "JPEG mit " + std::to_string(n) + " Farbkomponenten wird nicht unterstuetzt");
  JpegKopf k;
  k.g = gliedern(quelle);
  if (!k.g.kaputt.empty()) fehler(datei, "beschaedigte JPEG-Datei (" + k.g.kaputt + ")");
  if (!k.g.ende) fehler(datei, abgeschnitten);
  bildumfang_pruefen(datei, d, k.g);

  k.bild.breite = d.image_width;
  k.bild.hoehe = d.image_height;
  const ExifAngaben exif = exif_suchen(d);
  k.bild.orientierung = exif.orientierung;
  aufloesung(d, exif, k.bild);
  k.weg = n == 4                    ? JpegWeg::cmyk
          : n == 3 && !d.arith_code ? JpegWeg::durchreichen
                                    : JpegWeg::umkodieren;
  k.rgb = n == 3 && d.jpeg_color_space == JCS_RGB;

  JOCTET* icc = nullptr;
  unsigned icc_n = 0;
  if (n != 1 && icc_lesen(l, &icc, &icc_n) && icc != nullptr) {
    // A CMYK profile takes the pixels to sRGB; an RGB one travels with them.
    if (n == 4 && ist_icc(icc, icc_n, "CMYK")) k.cmyk_profil.assign(icc, icc + icc_n);
    if (n == 3 && ist_rgb_icc(icc, icc_n)) k.bild.icc.assign(icc, icc + icc_n);
    std::free(icc);
  }
  return k;
}

// Before decoding: libjpeg's reads stop at each scan's data end, and its progress is watched.
void dekodieren_vorbereiten(Leser& l, const Gliederung& g) {
  scans_setzen(&l.q, g);
  l.f.pub.progress_monitor = fortschritt;
  l.f.max_scans = max_scans_je_komponente * l.d.num_components;
  l.d.progress = &l.f.pub;
}

// CMYK and YCCK (libjpeg turns YCCK into CMYK), decoded band by band straight into the encoder,
// so that memory holds the finished stream and a few rows, never the picture as RGB; a
// progressive file's coefficients go to a scratch file when they are large. The page is the
// encoder's stream, as if it had been the file's. Photoshop writes Adobe CMYK inverted (0 = full
// ink); an APP14 marker says it is such a file.
std::vector<uint8_t> cmyk_wiederkodieren(Leser& l, const std::string& datei,
                                         const std::vector<uint8_t>& profil, Farbwandler& farben,
                                         const Auslagerung& auslagerung) {
  jpeg_decompress_struct& d = l.d;
  const CmykNachSrgb& farbe =
      farben.cmyk(profil, d.saw_Adobe_marker, uint64_t{d.image_width} * d.image_height);
  koeffizienten_auslagern(&d, &l.a, auslagerung);
  // CMYK photos are a print workflow's, several megapixels each: standard Huffman tables, so
  // that the page takes a third of the encoding time for about a tenth more bytes.
  JpegKodierer kodierer(datei, d.image_width, d.image_height, jpeg_qualitaet, false, false);
  const std::size_t breite = d.image_width;
  constexpr JDIMENSION band = 16;
  std::vector<uint8_t> cmyk(breite * 4 * band), rgb(breite * 3 * band);
  if (!cmyk_beginnen(l)) dekodierfehler(datei, l);
  while (d.output_scanline < d.output_height) {
    const JDIMENSION n = std::min(band, d.output_height - d.output_scanline);
    if (!cmyk_zeilen(l, cmyk.data(), n)) dekodierfehler(datei, l);
    farbe.zeile(cmyk.data(), rgb.data(), breite * n);
    kodierer.zeilen(rgb.data(), n);
  }
  if (!cmyk_beenden(l)) dekodierfehler(datei, l);
  return kodierer.fertig();
}

// Grey, or arithmetic coding (which PDF readers do not decode): the coefficients rewritten.
std::vector<uint8_t> koeffizienten_umschreiben(Leser& l, Quelle& quelle,
                                               const Auslagerung& auslagerung) {
  const bool grau = l.d.num_components == 1;
  koeffizienten_auslagern(&l.d, &l.a, auslagerung);
  jpeg_compress_struct c;
  std::memset(&c, 0, sizeof c);
  JpegZiel ziel;
  std::memset(&ziel, 0, sizeof ziel);
  ziel.kapazitaet = static_cast<std::size_t>(
      std::min<uint64_t>(quelle.groesse() + quelle.groesse() / 4 + 4096, std::size_t{1} << 30));
  const bool ok = umkodieren(l, c, ziel, grau);
  jpeg_destroy_compress(&c);
  if (!ok) {
    jpeg_ziel_freigeben(&ziel);
    dekodierfehler(quelle.name(), l);
  }
  return jpeg_ziel_nehmen(&ziel);
}

}  // namespace

bool ist_jpeg(std::span<const uint8_t> kopf) {
  return kopf.size() >= 3 && kopf[0] == 0xFF && kopf[1] == 0xD8 && kopf[2] == 0xFF;
}

std::optional<std::string> jpeg_entropie_vorab(Quelle& quelle) {
  const std::string& datei = quelle.name();
  Leser l;
  std::memset(&l, 0, sizeof l);
  l.d.err = fehlerziel_setzen(&l.z);
  l.z.pub.emit_message = still;
  if (setjmp(l.z.sprung)) libjpeg_fehler(datei, l, "JPEG-Decoder nicht verfuegbar");
  jpeg_create_decompress(&l.d);
  LeserFreigabe freigabe{l};

  const JpegKopf k = kopf_pruefen(l, quelle);
  if (k.weg != JpegWeg::durchreichen) return std::nullopt;
  return jpeg_entropie_fehler(quelle, k.g);
}

Bild jpeg_laden(Quelle& quelle, Farbwandler& farben, const Auslagerung& auslagerung,
                JpegVorpruefung* vorpruefung) {
  const std::string& datei = quelle.name();
  Leser l;
  std::memset(&l, 0, sizeof l);
  l.d.err = fehlerziel_setzen(&l.z);
  l.z.pub.emit_message = still;
  if (setjmp(l.z.sprung)) libjpeg_fehler(datei, l, "JPEG-Decoder nicht verfuegbar");
  jpeg_create_decompress(&l.d);
  LeserFreigabe freigabe{l};

  JpegKopf k = kopf_pruefen(l, quelle);
  if (k.weg == JpegWeg::durchreichen) {
    // Each reader would repair damaged scan data its own way: it must decode, whole. The check
    // may have run ahead already, on this very state of the file.
    const std::optional<std::string> vorab =
        vorpruefung ? vorpruefung->entropie_befund(quelle) : std::nullopt;
    const std::string schaden = vorab ? *vorab : jpeg_entropie_fehler(quelle, k.g);
    if (!schaden.empty()) fehler(datei, "beschaedigte JPEG-Datei (" + schaden + ")");
    // The page is the file's own bytes; they go from the file to the PDF when it is written.
    return Bild{std::move(k.bild), JpegDaten{quelle.ausschnitt(0, quelle.groesse()), k.rgb}};
  }
  dekodieren_vorbereiten(l, k.g);
  std::vector<uint8_t> daten =
      k.weg == JpegWeg::cmyk ? cmyk_wiederkodieren(l, datei, k.cmyk_profil, farben, auslagerung)
                             : koeffizienten_umschreiben(l, quelle, auslagerung);
  return Bild{std::move(k.bild), JpegDaten{std::move(daten), k.rgb}};
}

}  // namespace paginor
