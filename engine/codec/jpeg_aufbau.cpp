#include "codec/jpeg_aufbau.h"

#include <algorithm>

namespace paginor {

namespace {

bool ist_sof(uint8_t m) { return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC; }

void kaputt(JpegGliederung& g, const std::string& ursache) {
  if (g.kaputt.empty()) g.kaputt = ursache;
}

void rahmen_lesen(JpegGliederung& g, const std::vector<uint8_t>& p) {
  if (++g.rahmen_anzahl > 1) return;
  JpegRahmen& r = g.rahmen;
  if (p.size() < 6 || p.size() != 6u + 3u * p[5]) return kaputt(g, "Frame-Kopf unvollstaendig");
  r.hoehe = static_cast<uint16_t>(p[1] << 8 | p[2]);
  r.breite = static_cast<uint16_t>(p[3] << 8 | p[4]);
  r.anzahl = p[5];
  for (int c = 0; c < std::min(r.anzahl, 4); ++c) {
    const uint8_t* k = &p[6 + 3 * c];
    r.k[c] = {k[0], static_cast<uint8_t>(k[1] >> 4), static_cast<uint8_t>(k[1] & 15), k[2]};
  }
}

void quant_lesen(JpegGliederung& g, JpegTafelstand& st, const std::vector<uint8_t>& p) {
  std::size_t i = 0;
  while (i < p.size()) {
    const int pq = p[i] >> 4, tq = p[i] & 15;
    const std::size_t n = 1 + 64 * (pq + 1);
    if (pq > 1 || tq > 3 || i + n > p.size()) return kaputt(g, "Quantisierungstabelle unlesbar");
    st.quant |= static_cast<uint8_t>(1 << tq);
    i += n;
  }
}

void huffman_lesen(JpegGliederung& g, JpegTafelstand& st, const std::vector<uint8_t>& p) {
  std::size_t i = 0;
  while (i < p.size()) {
    const int tc = p[i] >> 4, th = p[i] & 15;
    if (tc > 1 || th > 3 || i + 17 > p.size()) return kaputt(g, "Huffman-Tabelle unlesbar");
    HuffmanTafel t;
    std::size_t n = 0;
    for (int l = 0; l < 16; ++l) n += t.laengen[l] = p[i + 1 + l];
    if (n > 256 || i + 17 + n > p.size()) return kaputt(g, "Huffman-Tabelle unlesbar");
    // Codes are given out shortest first (T.81, C.2): a length may have no more codes than are
    // still free at it (libjpeg refuses such a table too).
    uint32_t frei = 2;
    for (int l = 0; l < 16; ++l) {
      if (t.laengen[l] > frei) return kaputt(g, "Huffman-Tabelle unlesbar");
      frei = (frei - t.laengen[l]) * 2;
    }
    std::copy(p.begin() + static_cast<std::ptrdiff_t>(i + 17),
              p.begin() + static_cast<std::ptrdiff_t>(i + 17 + n), t.werte);
    // A table defined again and again costs memory for each; no encoder writes more than a
    // few per scan.
    if (g.tafeln.size() >= 4096) return kaputt(g, "mehr als 4096 Huffman-Tabellen");
    g.tafeln.push_back(t);
    const int index = static_cast<int>(g.tafeln.size()) - 1;
    if (tc == 0) {
      st.dc |= static_cast<uint8_t>(1 << th);
      st.dc_tafel[th] = index;
    } else {
      st.ac |= static_cast<uint8_t>(1 << th);
      st.ac_tafel[th] = index;
    }
    i += 17 + n;
  }
}

void scan_lesen(JpegGliederung& g, const JpegTafelstand& st, const std::vector<uint8_t>& p,
                uint64_t ab) {
  // No encoder writes more scans than 64 per component of four components; a file of millions
  // of SOS segments must not cost memory for each.
  if (g.scans.size() >= 1024) return kaputt(g, "mehr als 1024 Scans");
  JpegScan s;
  s.daten_ab = s.daten_bis = ab;
  s.intervall = st.intervall;
  s.quant = st.quant;
  s.dc = st.dc;
  s.ac = st.ac;
  std::copy(st.dc_tafel, st.dc_tafel + 4, s.dc_tafel);
  std::copy(st.ac_tafel, st.ac_tafel + 4, s.ac_tafel);
  if (p.size() >= 1 && p[0] >= 1 && p[0] <= 4 && p.size() == 4u + 2u * p[0]) {
    s.komponenten = p[0];
    for (int k = 0; k < s.komponenten; ++k) {
      s.kennung[k] = p[1 + 2 * k];
      s.td[k] = p[2 + 2 * k] >> 4;
      s.ta[k] = p[2 + 2 * k] & 15;
    }
    s.ss = p[1 + 2 * s.komponenten];
    s.se = p[2 + 2 * s.komponenten];
    s.ah = p[3 + 2 * s.komponenten] >> 4;
    s.al = p[3 + 2 * s.komponenten] & 15;
  } else {
    kaputt(g, "Scan-Kopf unlesbar");
  }
  g.scans.push_back(s);
}

std::string zahl(int n) { return std::to_string(n); }

bool dc_tafel_gueltig(const HuffmanTafel& t) {
  int n = 0;
  for (const uint8_t l : t.laengen) n += l;
  return std::all_of(t.werte, t.werte + n, [](uint8_t w) { return w <= 15; });
}

std::string parameter(const JpegScan& s) {
  return "Ss " + zahl(s.ss) + ", Se " + zahl(s.se) + ", Ah " + zahl(s.ah) + ", Al " + zahl(s.al);
}

// Spectral selection and successive approximation legal for the process (T.81, B.2.3 for the
// sequential processes, G.1.1.1 for progressive ones), as libjpeg also requires them.
bool parameter_zulaessig(const JpegRahmen& r, const JpegScan& s) {
  if (!r.progressiv()) return s.ss == 0 && s.se == 63 && s.ah == 0 && s.al == 0;
  if (s.ss == 0 ? s.se != 0 : s.se < s.ss || s.se > 63 || s.komponenten != 1) return false;
  if (s.ah != 0 && s.al != s.ah - 1) return false;
  return s.al <= 13;
}

}  // namespace

bool jpeg_segment_gebraucht(uint8_t m) {
  return ist_sof(m) || m == 0xC4 || m == 0xCC || m == 0xDB || m == 0xDD || m == 0xDA;
}

bool jpeg_marke_bekannt(uint8_t m) {
  // What libjpeg reads or steps over after the SOI: SOFn, DHT, DAC, RSTn, EOI, SOS, DQT, DNL,
  // DRI, APPn, COM, TEM. A second SOI, JPG (C8), DHP, EXP, JPGn and the reserved codes end its
  // decoding with an error.
  return (m >= 0xC0 && m <= 0xCF && m != 0xC8) || (m >= 0xD0 && m <= 0xDD && m != 0xD8) ||
         (m >= 0xE0 && m <= 0xEF) || m == 0xFE || m == 0x01;
}

void jpeg_segment_lesen(JpegGliederung& g, JpegTafelstand& stand, uint8_t marker,
                        const std::vector<uint8_t>& p, uint64_t daten_ab) {
  if (ist_sof(marker)) {
    if (g.rahmen_anzahl == 0) g.rahmen.marker = marker;
    rahmen_lesen(g, p);
  } else if (marker == 0xDB) {
    quant_lesen(g, stand, p);
  } else if (marker == 0xC4) {
    huffman_lesen(g, stand, p);
  } else if (marker == 0xCC) {
    // Arithmetic conditioning (T.81, B.2.4.3), read by libjpeg wherever it stands: pairs of
    // table and value, a DC table's lower bound not above its upper one.
    if (p.size() % 2 != 0) return kaputt(g, "Tabelle der arithmetischen Kodierung unlesbar");
    for (std::size_t i = 0; i < p.size(); i += 2)
      if (p[i] >= 32 || (p[i] < 16 && (p[i + 1] & 15) > p[i + 1] >> 4))
        return kaputt(g, "Tabelle der arithmetischen Kodierung unlesbar");
  } else if (marker == 0xDD) {
    if (p.size() != 2) return kaputt(g, "Neustart-Intervall unlesbar");
    stand.intervall = static_cast<uint16_t>(p[0] << 8 | p[1]);
  } else if (marker == 0xDA) {
    scan_lesen(g, stand, p, daten_ab);
  }
}

int jpeg_komponente(const JpegRahmen& r, uint8_t kennung) {
  for (int c = 0; c < std::min(r.anzahl, 4); ++c)
    if (r.k[c].kennung == kennung) return c;
  return -1;
}

namespace {

int max_h(const JpegRahmen& r) {
  int m = 1;
  for (int c = 0; c < std::min(r.anzahl, 4); ++c) m = std::max<int>(m, r.k[c].h);
  return m;
}

int max_v(const JpegRahmen& r) {
  int m = 1;
  for (int c = 0; c < std::min(r.anzahl, 4); ++c) m = std::max<int>(m, r.k[c].v);
  return m;
}

}  // namespace

uint64_t jpeg_bloecke_breit(const JpegRahmen& r, int c) {
  const uint64_t teiler = uint64_t{8} * max_h(r);
  return (uint64_t{r.breite} * r.k[c].h + teiler - 1) / teiler;
}

uint64_t jpeg_bloecke_hoch(const JpegRahmen& r, int c) {
  const uint64_t teiler = uint64_t{8} * max_v(r);
  return (uint64_t{r.hoehe} * r.k[c].v + teiler - 1) / teiler;
}

uint64_t jpeg_mcus(const JpegRahmen& r, const JpegScan& s) {
  if (s.komponenten == 1) {
    const int c = jpeg_komponente(r, s.kennung[0]);
    return c < 0 ? 0 : jpeg_bloecke_breit(r, c) * jpeg_bloecke_hoch(r, c);
  }
  const uint64_t bx = uint64_t{8} * max_h(r), by = uint64_t{8} * max_v(r);
  return (r.breite + bx - 1) / bx * ((r.hoehe + by - 1) / by);
}

std::string jpeg_kopf_fehler(const JpegGliederung& g) {
  if (!g.kaputt.empty()) return g.kaputt;
  const JpegRahmen& r = g.rahmen;
  if (g.rahmen_anzahl > 1) return "mehr als ein Bild (" + zahl(g.rahmen_anzahl) + " Frames)";
  if (g.rahmen_anzahl == 0) return "kein Frame-Kopf";
  if (r.anzahl < 1 || r.anzahl > 4) return "JPEG mit " + zahl(r.anzahl) + " Farbkomponenten";
  for (int c = 0; c < r.anzahl; ++c) {
    const JpegKomponente& k = r.k[c];
    if (k.h < 1 || k.h > 4 || k.v < 1 || k.v > 4)
      return "Abtastfaktoren " + zahl(k.h) + "x" + zahl(k.v) + " ausserhalb von 1 bis 4";
    if (k.tq > 3) return "Quantisierungstabelle " + zahl(k.tq) + " fehlt";
    if (jpeg_komponente(r, k.kennung) != c) return "Farbkomponente " + zahl(k.kennung) + " doppelt";
  }
  // Every component must be enlarged to the frame's grid by a whole factor: libjpeg does no
  // other (it stops with "Fractional sampling not implemented"), and readers would differ.
  for (int c = 0; c < r.anzahl; ++c)
    if (max_h(r) % r.k[c].h != 0 || max_v(r) % r.k[c].v != 0)
      return "Abtastfaktoren " + zahl(r.k[c].h) + "x" + zahl(r.k[c].v) +
             " teilen die groessten nicht (" + zahl(max_h(r)) + "x" + zahl(max_v(r)) + ")";
  if (g.scans.empty()) return "keine Bilddaten";

  // Per component, the successive-approximation bit each coefficient is known to (-1: not yet),
  // as T.81 G.1.1.1.1 and .2 order a progression; for the sequential processes the scans that
  // held it.
  int bits[4][64];
  std::fill(&bits[0][0], &bits[0][0] + 4 * 64, -1);
  int scans_je[4] = {};
  for (const JpegScan& s : g.scans) {
    if (s.komponenten == 0) return "Scan-Kopf unlesbar";
    int bloecke = 0;
    for (int i = 0; i < s.komponenten; ++i) {
      const int c = jpeg_komponente(r, s.kennung[i]);
      if (c < 0)
        return "ein Scan nennt die Farbkomponente " + zahl(s.kennung[i]) +
               ", die das Bild nicht hat";
      if (std::count(s.kennung, s.kennung + i, s.kennung[i]) > 0)
        return "ein Scan nennt die Farbkomponente " + zahl(s.kennung[i]) + " zweimal";
      // T.81, B.2.3: in the frame's order (libjpeg stops at a scan that isn't).
      if (i > 0 && c < jpeg_komponente(r, s.kennung[i - 1]))
        return "ein Scan nennt die Farbkomponenten nicht in der Reihenfolge des Bildes";
      bloecke += r.k[c].h * r.k[c].v;
      const int tq = r.k[c].tq;
      if (!(s.quant >> tq & 1)) return "Quantisierungstabelle " + zahl(tq) + " fehlt";
      if (s.td[i] > 3 || s.ta[i] > 3)
        return "Tabelle " + zahl(std::max(s.td[i], s.ta[i])) + " eines Scans gibt es nicht";
      // Arithmetic coding has default conditioning for every table (T.81, F.1.4.4.1.4); Huffman
      // coding needs the DC table for a first DC scan and the AC table for every AC one.
      if (!r.arithmetisch()) {
        const bool dc = r.progressiv() ? s.ss == 0 && s.ah == 0 : true;
        const bool ac = r.progressiv() ? s.ss > 0 : true;
        if (dc && !(s.dc >> s.td[i] & 1)) return "DC-Huffman-Tabelle " + zahl(s.td[i]) + " fehlt";
        // A DC difference has at most 15 bits: libjpeg refuses a DC table with larger symbols
        // as soon as a scan uses it (T.81, F.1.2.1 allows 11 for 8-bit samples).
        if (dc && !dc_tafel_gueltig(g.tafeln[s.dc_tafel[s.td[i]]]))
          return "DC-Huffman-Tabelle " + zahl(s.td[i]) + " unlesbar";
        if (ac && !(s.ac >> s.ta[i] & 1)) return "AC-Huffman-Tabelle " + zahl(s.ta[i]) + " fehlt";
      }
    }
    if (s.komponenten > 1 && bloecke > 10)
      return "zu viele Bloecke je MCU (" + zahl(bloecke) + ", hoechstens 10)";
    if (!parameter_zulaessig(r, s))
      return "unzulaessige Scan-Parameter fuer " +
             std::string(r.progressiv() ? "progressive" : "sequentielle") + " Kodierung (" +
             parameter(s) + ")";
    for (int i = 0; i < s.komponenten; ++i) {
      const int c = jpeg_komponente(r, s.kennung[i]);
      ++scans_je[c];
      if (!r.progressiv()) continue;
      if (s.ss > 0 && bits[c][0] < 0)
        return "AC-Scan der Farbkomponente " + zahl(s.kennung[i]) + " vor ihrem DC-Scan";
      for (int k = s.ss; k <= s.se; ++k) {
        if (s.ah != std::max(bits[c][k], 0))
          return "unzulaessige Folge progressiver Scans (" + parameter(s) + ")";
        bits[c][k] = s.al;
      }
    }
  }
  for (int c = 0; c < r.anzahl; ++c) {
    if (scans_je[c] == 0 || (r.progressiv() && bits[c][0] < 0))
      return "Farbkomponente " + zahl(r.k[c].kennung) + " ohne Bilddaten";
    if (!r.progressiv() && scans_je[c] > 1)
      return "Farbkomponente " + zahl(r.k[c].kennung) + " in mehr als einem Scan";
  }
  return {};
}

}  // namespace paginor
