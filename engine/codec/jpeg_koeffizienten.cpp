#include "codec/jpeg_koeffizienten.h"

#include <jerror.h>

#include <algorithm>
#include <cstring>

#include "system/platform.h"

namespace paginor {

// One virtual block array: `zeilen` rows of `breite` blocks, of which the rows
// [anfang, anfang + fenster_zeilen) are in memory. Rows from `erste_leere` on have never been
// written; they read as zeros (vorab_null) and are not in the file. libjpeg's rules for access
// (libjpeg.txt, "Memory management"): at most `max_zugriff` rows at once, writing in order
// without leaving a gap, the rows valid until the next access to the same array.
struct KoeffizientenFeld {
  KoeffizientenFeld* naechster;
  Koeffizientenablage* ablage;
  JDIMENSION zeilen, breite, max_zugriff;
  boolean vorab_null;
  JBLOCKARRAY fenster;  // nullptr until realised
  JDIMENSION fenster_zeilen;
  JDIMENSION anfang;
  JDIMENSION erste_leere;
  bool geaendert;  // the window holds rows not yet written back
  uint64_t ab;     // where the array's first row lies in the scratch file
};

namespace {

Koeffizientenablage* ablage_von(j_common_ptr c) {
  return static_cast<Koeffizientenablage*>(c->client_data);
}

// Writes the window's written rows to the file, or reads them from it; runs of rows that lie
// one after another in memory go in one call.
void uebertragen(j_common_ptr c, KoeffizientenFeld* f, bool schreiben) {
  Koeffizientenablage* a = f->ablage;
  const uint64_t zeilenbytes = uint64_t{f->breite} * sizeof(JBLOCK);
  const JDIMENSION bis = std::min({f->anfang + f->fenster_zeilen, f->erste_leere, f->zeilen});
  for (JDIMENSION i = f->anfang; i < bis;) {
    JDIMENSION j = i + 1;
    while (j < bis && f->fenster[j - f->anfang] == f->fenster[j - 1 - f->anfang] + f->breite) ++j;
    const uint64_t pos = f->ab + uint64_t{i} * zeilenbytes;
    const auto n = static_cast<std::size_t>(uint64_t{j - i} * zeilenbytes);
    JBLOCKROW zeile = f->fenster[i - f->anfang];
    const int e = schreiben ? auslagerung_schreiben(a->fd, pos, zeile, n)
                            : auslagerung_lesen(a->fd, pos, zeile, n);
    if (e != 0) {
      a->fehler = e;
      ERREXIT(c, schreiben ? JERR_TFILE_WRITE : JERR_TFILE_READ);
    }
    i = j;
  }
}

JBLOCKARRAY feld_zugreifen(j_common_ptr c, KoeffizientenFeld* f, JDIMENSION start,
                           JDIMENSION anzahl, boolean schreibbar) {
  const JDIMENSION ende = start + anzahl;
  if (ende > f->zeilen || ende < start || anzahl > f->max_zugriff || f->fenster == nullptr)
    ERREXIT(c, JERR_BAD_VIRTUAL_ACCESS);
  if (start < f->anfang || ende > f->anfang + f->fenster_zeilen) {
    if (f->geaendert) {
      uebertragen(c, f, true);
      f->geaendert = false;
    }
    // Forwards the window starts at the rows asked for; backwards it ends with them.
    if (start > f->anfang)
      f->anfang = start;
    else
      f->anfang = ende > f->fenster_zeilen ? ende - f->fenster_zeilen : 0;
    uebertragen(c, f, false);
  }
  if (f->erste_leere < ende) {
    JDIMENSION leer_ab = f->erste_leere;
    if (f->erste_leere < start) {
      if (schreibbar) ERREXIT(c, JERR_BAD_VIRTUAL_ACCESS);  // a gap left unwritten
      leer_ab = start;                                      // reading ahead is allowed
    }
    if (schreibbar) f->erste_leere = ende;
    if (f->vorab_null) {
      for (JDIMENSION z = leer_ab; z < ende; ++z)
        std::memset(f->fenster[z - f->anfang], 0, std::size_t{f->breite} * sizeof(JBLOCK));
    } else if (!schreibbar) {
      ERREXIT(c, JERR_BAD_VIRTUAL_ACCESS);  // reading what was never written
    }
  }
  if (schreibbar) f->geaendert = true;
  return f->fenster + (start - f->anfang);
}

// Both halves ask here: the decompressor for its own arrays, a compressor for those it was
// given (jpeg_write_coefficients). Arrays of libjpeg's own go to libjpeg.
JBLOCKARRAY zugreifen(j_common_ptr c, jvirt_barray_ptr p, JDIMENSION start, JDIMENSION anzahl,
                      boolean schreibbar) {
  Koeffizientenablage* a = ablage_von(c);
  for (KoeffizientenFeld* f = a->felder; f != nullptr; f = f->naechster)
    if (reinterpret_cast<jvirt_barray_ptr>(f) == p)
      return feld_zugreifen(c, f, start, anzahl, schreibbar);
  return (c->is_decompressor ? a->d_zugreifen : a->c_zugreifen)(c, p, start, anzahl, schreibbar);
}

jvirt_barray_ptr anfordern(j_common_ptr c, int pool, boolean vorab_null, JDIMENSION breite,
                           JDIMENSION zeilen, JDIMENSION max_zugriff) {
  if (pool != JPOOL_IMAGE) ERREXIT1(c, JERR_BAD_POOL_ID, pool);  // as libjpeg's own
  Koeffizientenablage* a = ablage_von(c);
  auto* f = static_cast<KoeffizientenFeld*>(
      c->mem->alloc_small(c, JPOOL_IMAGE, sizeof(KoeffizientenFeld)));
  std::memset(f, 0, sizeof *f);
  f->ablage = a;
  f->zeilen = zeilen;
  f->breite = breite;
  f->max_zugriff = std::min(std::max<JDIMENSION>(max_zugriff, 1), std::max<JDIMENSION>(zeilen, 1));
  f->vorab_null = vorab_null;
  f->naechster = a->felder;
  a->felder = f;
  return reinterpret_cast<jvirt_barray_ptr>(f);
}

void datei_schliessen(Koeffizientenablage* a) {
  if (a->datei_offen) auslagerung_schliessen(a->fd);
  a->datei_offen = false;
  a->fd = -1;
  a->dateiende = 0;
}

void verwirklichen(j_common_ptr c) {
  Koeffizientenablage* a = ablage_von(c);
  a->verwirklichen(c);  // libjpeg's own arrays (sample arrays)
  int neue = 0;
  for (KoeffizientenFeld* f = a->felder; f != nullptr; f = f->naechster)
    if (f->fenster == nullptr) ++neue;
  if (neue == 0) return;
  if (!a->im_speicher) {
    // The file, with room for every new array, before any window is taken: should there be
    // none, memory may still do.
    uint64_t bytes = 0;
    for (KoeffizientenFeld* f = a->felder; f != nullptr; f = f->naechster)
      if (f->fenster == nullptr)
        bytes += uint64_t{f->zeilen} * std::max<uint64_t>(uint64_t{f->breite} * sizeof(JBLOCK), 1);
    int e = 0;
    if (!a->datei_offen) {
      int fd = -1;
      e = auslagerung_anlegen(fd);
      if (e == 0) {
        a->fd = fd;
        a->datei_offen = true;
      }
    }
    if (e == 0) e = auslagerung_reservieren(a->fd, a->dateiende + bytes);
    if (e != 0) {
      if (a->dateiende != 0 || !a->speicher_reicht) {
        a->fehler = e;
        ERREXIT(c, JERR_TFILE_CREATE);
      }
      datei_schliessen(a);
      a->im_speicher = true;
    }
  }
  for (KoeffizientenFeld* f = a->felder; f != nullptr; f = f->naechster) {
    if (f->fenster != nullptr) continue;
    const uint64_t zeilenbytes = std::max<uint64_t>(uint64_t{f->breite} * sizeof(JBLOCK), 1);
    uint64_t zeilen = f->zeilen;
    if (!a->im_speicher)
      zeilen = std::clamp<uint64_t>(a->fensterspeicher / static_cast<uint64_t>(neue) / zeilenbytes,
                                    f->max_zugriff, std::max<JDIMENSION>(f->zeilen, 1));
    f->fenster_zeilen = static_cast<JDIMENSION>(zeilen);
    f->fenster = c->mem->alloc_barray(c, JPOOL_IMAGE, f->breite, f->fenster_zeilen);
    f->ab = a->dateiende;
    a->dateiende += uint64_t{f->zeilen} * zeilenbytes;
  }
}

// The arrays live in JPOOL_IMAGE: when libjpeg frees it (jpeg_finish_decompress, jpeg_abort),
// they and their file go.
void freigeben(j_common_ptr c, int pool) {
  Koeffizientenablage* a = ablage_von(c);
  if (pool == JPOOL_IMAGE) {
    a->felder = nullptr;
    datei_schliessen(a);
  }
  a->freigeben(c, pool);
}

void zerstoeren(j_common_ptr c) {
  Koeffizientenablage* a = ablage_von(c);
  a->felder = nullptr;
  datei_schliessen(a);
  a->aktiv = false;
  a->zerstoeren(c);
}

}  // namespace

uint64_t koeffizienten_groesse(const jpeg_decompress_struct& d) {
  uint64_t n = 0;
  for (int k = 0; k < d.num_components; ++k) {
    const jpeg_component_info& ci = d.comp_info[k];
    const auto auf = [](uint64_t v, int f) {
      return f > 0 ? (v + static_cast<uint64_t>(f) - 1) / static_cast<uint64_t>(f) * f : v;
    };
    n += auf(ci.width_in_blocks, ci.h_samp_factor) * auf(ci.height_in_blocks, ci.v_samp_factor) *
         sizeof(JBLOCK);
  }
  return n;
}

bool koeffizienten_auslagern(j_decompress_ptr d, Koeffizientenablage* a, const Auslagerung& g) {
  const uint64_t groesse = koeffizienten_groesse(*d);
  if (groesse <= g.ab) return false;
  a->aktiv = true;
  a->speicher_reicht = groesse <= uint64_t{d->image_width} * d->image_height * 3 + g.spielraum;
  a->fensterspeicher = g.fensterspeicher;
  a->fd = -1;
  jpeg_memory_mgr* m = d->mem;
  a->verwirklichen = m->realize_virt_arrays;
  a->d_zugreifen = m->access_virt_barray;
  a->freigeben = m->free_pool;
  a->zerstoeren = m->self_destruct;
  d->client_data = a;
  m->request_virt_barray = anfordern;
  m->realize_virt_arrays = verwirklichen;
  m->access_virt_barray = zugreifen;
  m->free_pool = freigeben;
  m->self_destruct = zerstoeren;
  return true;
}

void koeffizienten_teilen(j_compress_ptr c, Koeffizientenablage* a) {
  if (!a->aktiv) return;
  a->c_zugreifen = c->mem->access_virt_barray;
  c->client_data = a;
  c->mem->access_virt_barray = zugreifen;
}

}  // namespace paginor
