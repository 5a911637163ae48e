// The structure of a JPEG as its marker segments state it (ITU-T T.81, Annex B): the frame, the
// tables each scan finds defined, and where each scan's entropy-coded data lies. The JPEG
// reader's marker walk fills it without decoding anything; jpeg_kopf_fehler checks that every
// scan can be decoded at all, the way every decoder would decode it, before a JPEG is passed
// through or decoded, and jpeg_entropie_fehler (jpeg_entropie.h) checks the scans' data.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace paginor {

struct JpegKomponente {
  uint8_t kennung = 0;   // Ci
  uint8_t h = 0, v = 0;  // sampling factors
  uint8_t tq = 0;        // quantization table
};

// The frame header (SOFn; T.81, B.2.2).
struct JpegRahmen {
  uint8_t marker = 0;  // the SOFn code, C0..CF; 0: none seen
  uint16_t hoehe = 0, breite = 0;
  int anzahl = 0;  // Nf; only the first four are kept
  JpegKomponente k[4];
  bool progressiv() const { return marker == 0xC2 || marker == 0xCA; }
  bool arithmetisch() const { return marker >= 0xC9; }
};

// A Huffman table as DHT defines it (T.81, B.2.4.2): BITS, the number of codes of each length
// 1 to 16, and HUFFVAL, the symbols in code order.
struct HuffmanTafel {
  uint8_t laengen[16] = {};
  uint8_t werte[256] = {};
};

// One scan as the file holds it: its header (SOS; T.81, B.2.3), what was defined when it
// began, and where its entropy-coded data lies.
struct JpegScan {
  uint64_t daten_ab = 0, daten_bis = 0;  // entropy-coded data, up to the next marker
  int komponenten = 0;                   // Ns, 0 when the segment didn't parse
  uint8_t kennung[4] = {};               // Cs
  uint8_t td[4] = {}, ta[4] = {};        // DC and AC table of each
  uint8_t ss = 0, se = 0, ah = 0, al = 0;
  uint16_t intervall = 0;  // MCUs per restart interval (the DRI in force), 0: no restarts
  uint64_t neustarts = 0;  // restart markers in the data
  bool folge = true;       // they came as RST0, RST1, ..., RST7, RST0, ... (T.81, F.1.2.3)
  // Bit t set: quantization table t (DQT), DC or AC Huffman table t (DHT) defined before it.
  uint8_t quant = 0, dc = 0, ac = 0;
  // The Huffman tables in force, as indices into JpegGliederung::tafeln (-1: none).
  int dc_tafel[4] = {-1, -1, -1, -1}, ac_tafel[4] = {-1, -1, -1, -1};
};

struct JpegGliederung {
  bool ende = false;   // the EOI marker is there
  bool fremd = false;  // an FF followed by a code that is no marker
  JpegRahmen rahmen;   // the first frame
  int rahmen_anzahl = 0;
  std::string kaputt;  // the cause when a table, frame or scan header does not parse
  std::vector<JpegScan> scans;
  std::vector<HuffmanTafel> tafeln;  // every Huffman table defined, in file order
};

// Reads one table or header segment's payload (the bytes after its length field) into `g`;
// `daten_ab` is where the data after it starts. What doesn't parse sets g.kaputt. Markers other
// than SOFn, DHT, DAC, DQT, DRI and SOS are ignored. `quant`, `dc`, `ac`, `tafel` and `intervall`
// carry what is defined from one segment to the next.
struct JpegTafelstand {
  uint8_t quant = 0, dc = 0, ac = 0;
  int dc_tafel[4] = {-1, -1, -1, -1}, ac_tafel[4] = {-1, -1, -1, -1};
  uint16_t intervall = 0;
};
void jpeg_segment_lesen(JpegGliederung& g, JpegTafelstand& stand, uint8_t marker,
                        const std::vector<uint8_t>& nutzlast, uint64_t daten_ab);

// Whether the marker's payload is one jpeg_segment_lesen reads.
bool jpeg_segment_gebraucht(uint8_t marker);

// Whether a decoder knows the marker code: every other one stops libjpeg with an error.
bool jpeg_marke_bekannt(uint8_t marker);

// Checks that every table a scan uses is defined before it, that its components are the
// frame's, that its spectral selection and successive approximation are legal for the frame's
// process (T.81, G.1.1.1 for progressive coding), and that there is one frame with sampling
// factors 1 to 4. Returns the cause in plain German ("Quantisierungstabelle 3 fehlt"), or empty.
std::string jpeg_kopf_fehler(const JpegGliederung& g);

// Blocks (data units) of the frame's component `c` in a scan of it alone (T.81, A.2.2), and the
// MCUs of a scan (an interleaved one codes the frame in MCUs of the largest sampling factors).
uint64_t jpeg_bloecke_breit(const JpegRahmen& r, int c);
uint64_t jpeg_bloecke_hoch(const JpegRahmen& r, int c);
uint64_t jpeg_mcus(const JpegRahmen& r, const JpegScan& s);

// The frame's index of the component with identifier `kennung`, or -1.
int jpeg_komponente(const JpegRahmen& r, uint8_t kennung);

}  // namespace paginor
