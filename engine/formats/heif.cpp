// HEIF (ISO/IEC 23008-12) with HEVC (HEIC) or AV1 (AVIF): libheif reads the container from the
// file as it needs it, decodes the primary image with its transforms (irot, imir, clap) applied
// and grids joined, to 8-bit RGB; the page is stored one generation away from that
// (pdf/nah_ablegen.h), as the source was lossy.
#include <libheif/heif.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <span>

#include "codec/exif.h"
#include "codec/farbe.h"
#include "codec/rgb_profil.h"
#include "formats/formats.h"
#include "formats/grenzen.h"
#include "paginor_engine.h"
#include "system/dateifehler.h"
#include "system/quelle.h"

namespace paginor {

bool ist_heif(std::span<const uint8_t> kopf) {
  // ISO/IEC 14496-12, 4.3: the file starts with its FileTypeBox: a 32-bit size, "ftyp", the
  // major brand, a minor version, then compatible brands up to the box's end. Any of them may
  // name the image brand (many AVIFs have major brand "avif", iPhones "heic", others "mif1"
  // with the codec's brand among the compatible ones).
  if (kopf.size() < 16 || std::memcmp(kopf.data() + 4, "ftyp", 4) != 0) return false;
  const uint32_t groesse = (uint32_t{kopf[0]} << 24) | (uint32_t{kopf[1]} << 16) |
                           (uint32_t{kopf[2]} << 8) | uint32_t{kopf[3]};
  if (groesse < 16) return false;
  const std::size_t ende = std::min<std::size_t>(groesse, kopf.size());
  static const char* const marken[] = {"heic", "heix", "mif1", "msf1", "avif", "avis"};
  for (std::size_t i = 8; i + 4 <= ende; i += 4) {
    if (i == 12) continue;  // the minor version
    for (const char* m : marken)
      if (std::memcmp(kopf.data() + i, m, 4) == 0) return true;
  }
  return false;
}

namespace {

// Our own words for libheif's failures; its English texts never reach the user.
std::string ursache(const heif_error& e) {
  switch (e.subcode) {
    case heif_suberror_End_of_data: return "Datei unvollstaendig";
    case heif_suberror_Security_limit_exceeded: return "Bild zu gross";
    case heif_suberror_Unsupported_codec:
    case heif_suberror_Unsupported_image_type:
      return "Kompression nicht unterstuetzt (lesbar sind HEVC und AV1)";
    case heif_suberror_Unsupported_bit_depth: return "Bittiefe nicht unterstuetzt";
    case heif_suberror_Unsupported_color_conversion: return "Farbmodell nicht unterstuetzt";
    case heif_suberror_No_or_invalid_primary_item: return "kein Hauptbild";
    case heif_suberror_Missing_grid_images: return "Kacheln des Bildes fehlen";
    default: break;
  }
  switch (e.code) {
    case heif_error_Invalid_input: return "Datei beschaedigt";
    case heif_error_Unsupported_filetype: return "kein unterstuetzter HEIF-Dateityp";
    case heif_error_Unsupported_feature: return "nicht unterstuetzte HEIF-Funktion";
    case heif_error_Memory_allocation_error: return "zu wenig Speicher";
    case heif_error_Decoder_plugin_error: return "Bilddaten beschaedigt oder unvollstaendig";
    default: return "unbekannter Fehler";
  }
}

// libheif reads the file through this, a box at a time: only the boxes it needs are read, so
// a large file (an image sequence) costs no more memory than its picture. A read error of the
// file is kept and thrown once libheif has given up.
struct Leser {
  Quelle& quelle;
  int64_t stelle = 0;
  std::optional<Fehler> lesefehler;

  static int64_t position(void* p) { return static_cast<Leser*>(p)->stelle; }
  static int lesen(void* ziel, std::size_t n, void* p) {
    Leser& l = *static_cast<Leser*>(p);
    if (n == 0) return 0;  // libheif asks for empty boxes' contents too, into no buffer
    try {
      if (l.quelle.lesen(static_cast<uint64_t>(l.stelle), ziel, n) != n) return 1;
    } catch (const Fehler& f) {
      l.lesefehler = f;
      return 1;
    }
    l.stelle += static_cast<int64_t>(n);
    return 0;
  }
  static int springen(int64_t pos, void* p) {
    Leser& l = *static_cast<Leser*>(p);
    if (pos < 0 || static_cast<uint64_t>(pos) > l.quelle.groesse()) return 1;
    l.stelle = pos;
    return 0;
  }
  static heif_reader_grow_status warten(int64_t groesse, void* p) {
    const Leser& l = *static_cast<Leser*>(p);
    return groesse >= 0 && static_cast<uint64_t>(groesse) <= l.quelle.groesse()
               ? heif_reader_grow_status_size_reached
               : heif_reader_grow_status_size_beyond_eof;
  }
};

const heif_reader leser_art{1, Leser::position, Leser::lesen, Leser::springen, Leser::warten};

struct Kontext {
  heif_context* k = heif_context_alloc();
  ~Kontext() { heif_context_free(k); }
};
struct Griff {
  heif_image_handle* h = nullptr;
  ~Griff() {
    if (h != nullptr) heif_image_handle_release(h);
  }
};
struct Dekodiert {
  heif_image* b = nullptr;
  ~Dekodiert() {
    if (b != nullptr) heif_image_release(b);
  }
};
struct Optionen {
  heif_decoding_options* o = heif_decoding_options_alloc();
  ~Optionen() { heif_decoding_options_free(o); }
};
struct Nclx {
  heif_color_profile_nclx* n = nullptr;
  ~Nclx() {
    if (n != nullptr) heif_nclx_color_profile_free(n);
  }
};

void pruefen(const std::string& datei, const heif_error& e, const Leser& l, const char* was) {
  if (e.code == heif_error_Ok) return;
  if (l.lesefehler) throw *l.lesefehler;
  fehler(datei, std::string(was) + " (" + ursache(e) + ")");
}

// The resolution from the image's EXIF block. The orientation in it is not taken: HEIF's own
// transforms (irot, imir) turn the picture, libheif applies them, and the EXIF tag states the
// same turn again (ISO/IEC 23008-12, 6.5.12: readers follow the transforms, not EXIF).
void exif_aufloesung(const heif_image_handle* h, BildKopf& bild) {
  heif_item_id id = 0;
  if (heif_image_handle_get_list_of_metadata_block_IDs(h, "Exif", &id, 1) != 1) return;
  const std::size_t n = heif_image_handle_get_metadata_size(h, id);
  if (n < 4 || n > (std::size_t{64} << 20)) return;
  std::vector<uint8_t> block(n);
  if (heif_image_handle_get_metadata(h, id, block.data()).code != heif_error_Ok) return;
  // ISO/IEC 23008-12, A.2.1: the block starts with the 32-bit offset of the TIFF header after it.
  const uint32_t versatz = (uint32_t{block[0]} << 24) | (uint32_t{block[1]} << 16) |
                           (uint32_t{block[2]} << 8) | uint32_t{block[3]};
  if (versatz > n - 4) return;
  const ExifAngaben a = exif_lesen(std::span<const uint8_t>(block).subspan(4 + versatz));
  bild.dpi_x = a.dpi_x;
  bild.dpi_y = a.dpi_y;
}

// The colours of the pixels: an ICC profile where the file has one (prof, rICC); else an nclx
// description (ITU-T H.273) made into a profile, none where it says sRGB (or nothing). HDR
// transfer (PQ, HLG) is refused: an 8-bit page can't show it as meant (README, "What goes into
// the PDF").
void farbe(const std::string& datei, const heif_image_handle* h, BildKopf& bild) {
  if (const std::size_t n = heif_image_handle_get_raw_color_profile_size(h); n > 0) {
    std::vector<uint8_t> icc(n);
    if (heif_image_handle_get_raw_color_profile(h, icc.data()).code == heif_error_Ok &&
        ist_rgb_icc(icc.data(), icc.size())) {
      bild.icc = std::move(icc);
      return;
    }
  }
  Nclx nclx;
  if (heif_image_handle_get_nclx_color_profile(h, &nclx.n).code != heif_error_Ok ||
      nclx.n == nullptr)
    return;
  const heif_color_profile_nclx& c = *nclx.n;
  Kennlinie kennlinie = Kennlinie::srgb;
  switch (c.transfer_characteristics) {
    case heif_transfer_characteristic_ITU_R_BT_2100_0_PQ:
      fehler(datei, "HDR-Bild (Uebertragung PQ) wird nicht unterstuetzt");
    case heif_transfer_characteristic_ITU_R_BT_2100_0_HLG:
      fehler(datei, "HDR-Bild (Uebertragung HLG) wird nicht unterstuetzt");
    case heif_transfer_characteristic_linear: kennlinie = Kennlinie::linear; break;
    case heif_transfer_characteristic_IEC_61966_2_1:
    case heif_transfer_characteristic_unspecified:
    case heif_transfer_characteristic_ITU_R_BT_709_5:
    case heif_transfer_characteristic_ITU_R_BT_601_6:
    case heif_transfer_characteristic_ITU_R_BT_2020_2_10bit:
    case heif_transfer_characteristic_ITU_R_BT_2020_2_12bit: break;
    default:
      fehler(datei, "Farbuebertragung " + std::to_string(int(c.transfer_characteristics)) +
                        " wird nicht unterstuetzt");
  }
  const bool srgb_primaer = c.color_primaries == heif_color_primaries_ITU_R_BT_709_5 ||
                            c.color_primaries == heif_color_primaries_unspecified;
  if (srgb_primaer && kennlinie == Kennlinie::srgb) return;
  const Primaervalenzen p =
      srgb_primaer ? Primaervalenzen{0.64, 0.33, 0.30, 0.60, 0.15, 0.06, 0.3127, 0.3290}
                   : Primaervalenzen{c.color_primary_red_x,   c.color_primary_red_y,
                                     c.color_primary_green_x, c.color_primary_green_y,
                                     c.color_primary_blue_x,  c.color_primary_blue_y,
                                     c.color_primary_white_x, c.color_primary_white_y};
  bild.icc = rgb_profil_bauen(p, kennlinie);
  if (bild.icc.empty())
    fehler(datei, "Farbbeschreibung unbrauchbar (Primaerfarben " +
                      std::to_string(int(c.color_primaries)) + ")");
}

// The pixel step: the primary image decoded to interleaved 8-bit RGB (alpha left out, deeper
// samples scaled by libheif), copied into the page's buffer.
std::vector<uint8_t> rgb_dekodieren(const std::string& datei, const heif_image_handle* h,
                                    const Leser& l, const BildKopf& bild, Seitenpuffer& puffer) {
  Optionen opt;
  opt.o->convert_hdr_to_8bit = 1;
  // Not strict_decoding: it refuses pictures libheif only warns about (an nclx matrix it does
  // not know, an alpha plane of another size), and on that way libheif 1.15 leaks the image it
  // made. A stream that is cut or damaged fails either way.
  Dekodiert d;
  pruefen(datei,
          heif_decode_image(h, &d.b, heif_colorspace_RGB, heif_chroma_interleaved_RGB, opt.o), l,
          "HEIF-Bild nicht dekodierbar");
  int schritt = 0;
  const uint8_t* ebene = heif_image_get_plane_readonly(d.b, heif_channel_interleaved, &schritt);
  if (ebene == nullptr || heif_image_get_width(d.b, heif_channel_interleaved) != int(bild.breite) ||
      heif_image_get_height(d.b, heif_channel_interleaved) != int(bild.hoehe) ||
      heif_image_get_bits_per_pixel_range(d.b, heif_channel_interleaved) != 8 ||
      schritt < int(bild.breite * 3))
    fehler(datei, "HEIF-Bild nicht dekodierbar (unerwartetes Ergebnis des Dekoders)");
  std::vector<uint8_t> rgb;
  rgb_platz(rgb, bild.breite, bild.hoehe, puffer, Fuellung::ganz);
  const std::size_t zeile = std::size_t{bild.breite} * 3;
  for (uint32_t y = 0; y < bild.hoehe; ++y)
    std::memcpy(rgb.data() + y * zeile, ebene + std::size_t(y) * std::size_t(schritt), zeile);
  return rgb;
}

}  // namespace

Bild heif_laden(Quelle& quelle, Seitenpuffer& puffer) {
  const std::string& datei = quelle.name();
  Kontext k;
  if (k.k == nullptr) throw std::bad_alloc();
  // The tiles of a grid one after another: libheif 1.15 decodes them in threads of its own, and
  // then a grid of small tiles (below one coding tree unit) came out different from run to run.
  // The same file must give the same page; it costs a 12-megapixel grid about half a second
  // (bench/notes.md).
  heif_context_set_max_decoding_threads(k.k, 0);
  Leser l{quelle, 0, std::nullopt};
  pruefen(datei, heif_context_read_from_reader(k.k, &leser_art, &l, nullptr), l,
          "HEIF-Datei nicht lesbar");
  Griff g;
  pruefen(datei, heif_context_get_primary_image_handle(k.k, &g.h), l, "HEIF-Datei ohne Bild");

  // The size after the transforms (a turn by 90 degrees swaps the sides), and the stored one
  // (ispe), which a crop (clap) may make larger.
  BildKopf bild;
  const int w = heif_image_handle_get_width(g.h), h = heif_image_handle_get_height(g.h);
  pruefe_groesse(datei, w < 0 ? 0 : uint64_t(w), h < 0 ? 0 : uint64_t(h));
  const int iw = heif_image_handle_get_ispe_width(g.h), ih = heif_image_handle_get_ispe_height(g.h);
  if (iw > 0 && ih > 0) pruefe_groesse(datei, uint64_t(iw), uint64_t(ih));
  bild.breite = static_cast<uint32_t>(w);
  bild.hoehe = static_cast<uint32_t>(h);
  bild.aufloesung_quadratisch = true;
  exif_aufloesung(g.h, bild);
  farbe(datei, g.h, bild);

  std::vector<uint8_t> rgb = rgb_dekodieren(datei, g.h, l, bild, puffer);
  // HEVC and AV1 stills hold colour at half resolution in both directions as a rule (4:2:0),
  // so the JPEG starts so too; where that misses the bound, jpeg_nah_kodieren goes on.
  Wiederkodierung wiederkodierung;
  wiederkodierung.farbe_halbiert = true;
  wiederkodierung.nah = true;
  return Bild{std::move(bild), Rgb{std::move(rgb), wiederkodierung}};
}

}  // namespace paginor
