/*
 * Reads orientation and resolution out of an EXIF block with libexif, and turns the hex text form
 * of such a block into bytes. The two public functions share no state; the bytes that
 * exif_aus_rohprofil returns can go to exif_lesen, where its empty result gives the defaults. Each
 * value is read in the block's own byte order, and only after the entry's format and size have
 * been checked.
 */
#include "codec/exif.h"

#include <libexif/exif-data.h>

#include <cstring>
#include <vector>

namespace paginor {

namespace {

// A missing or malformed entry and a zero denominator all give 0, the value that stands for an
// absent resolution.
double rational(ExifEntry* e, ExifByteOrder bo) {
  if (e == nullptr || e->format != EXIF_FORMAT_RATIONAL || e->components < 1 || e->size < 8)
    return 0;
  const ExifRational r = exif_get_rational(e->data, bo);
  return r.denominator ? static_cast<double>(r.numerator) / r.denominator : 0;
}

int hexziffer(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool leer(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

}  // namespace

std::vector<uint8_t> exif_aus_rohprofil(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && leer(text[i])) ++i;
  while (i < text.size() && !leer(text[i])) ++i;  // the profile's type ("exif", "APP1")
  while (i < text.size() && leer(text[i])) ++i;
  uint64_t laenge = 0;
  bool ziffern = false;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    laenge = laenge * 10 + uint64_t(text[i] - '0');
    // Testing after every digit also keeps laenge small enough that the next multiplication by 10
    // can't wrap.
    if (laenge > text.size()) return {};  // two digits a byte: longer than the text can hold
    ziffern = true;
  }
  if (!ziffern || laenge == 0) return {};
  std::vector<uint8_t> block;
  block.reserve(static_cast<std::size_t>(laenge));
  // The high digit waiting for its partner, or -1; it survives line breaks, so a pair may be
  // split. "4" then "5" gives 4 << 4 | 5 = 0x45.
  int hoch = -1;
  for (; i < text.size() && block.size() < laenge; ++i) {
    if (leer(text[i])) continue;
    const int z = hexziffer(text[i]);
    if (z < 0) return {};
    if (hoch < 0) {
      hoch = z;
    } else {
      block.push_back(static_cast<uint8_t>(hoch << 4 | z));
      hoch = -1;
    }
  }
  if (block.size() < laenge) return {};
  return block;
}

ExifAngaben exif_lesen(std::span<const uint8_t> block) noexcept {
  ExifAngaben a;
  if (block.size() < 8) return a;

  // libexif wants the APP1 form; bare TIFF structures get the "Exif\0\0" header put in front.
  std::vector<uint8_t> app1;
  static const uint8_t kopf[6] = {'E', 'x', 'i', 'f', 0, 0};
  if (std::memcmp(block.data(), kopf, 6) != 0) {
    app1.reserve(block.size() + 6);
    app1.insert(app1.end(), kopf, kopf + 6);
    app1.insert(app1.end(), block.begin(), block.end());
    // The span now views app1, which is declared outside the branch so that its bytes last through
    // the parsing.
    block = app1;
  }
  if (block.size() > 0xFFFFFFFFu) return a;

  ExifData* d = exif_data_new();
  if (d == nullptr) return a;
  // Only read what is there: no fixing up, no maker notes.
  exif_data_unset_option(d, EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
  exif_data_unset_option(d, EXIF_DATA_OPTION_IGNORE_UNKNOWN_TAGS);
  exif_data_set_option(d, EXIF_DATA_OPTION_DONT_CHANGE_MAKER_NOTE);
  exif_data_load_data(d, block.data(), static_cast<unsigned>(block.size()));
  // Known only once the data is loaded, as the TIFF header states it.
  const ExifByteOrder bo = exif_data_get_byte_order(d);

  ExifEntry* o = exif_content_get_entry(d->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
  if (o != nullptr && o->format == EXIF_FORMAT_SHORT && o->components >= 1 && o->size >= 2) {
    const int v = exif_get_short(o->data, bo);
    if (v >= 1 && v <= 8) a.orientierung = v;
  }

  double x = rational(exif_content_get_entry(d->ifd[EXIF_IFD_0], EXIF_TAG_X_RESOLUTION), bo);
  double y = rational(exif_content_get_entry(d->ifd[EXIF_IFD_0], EXIF_TAG_Y_RESOLUTION), bo);
  int einheit = 2;  // TIFF 6.0: ResolutionUnit defaults to inch
  ExifEntry* u = exif_content_get_entry(d->ifd[EXIF_IFD_0], EXIF_TAG_RESOLUTION_UNIT);
  if (u != nullptr && u->format == EXIF_FORMAT_SHORT && u->size >= 2)
    einheit = exif_get_short(u->data, bo);
  if (einheit == 3) {
    // Dots per cm to dots per inch: 100 becomes 254.
    x *= 2.54;
    y *= 2.54;
  }
  // Under any other unit the two numbers are no density, so both stay 0.
  if (einheit == 2 || einheit == 3) {
    a.dpi_x = x;
    a.dpi_y = y;
  }
  exif_data_unref(d);
  return a;
}

}  // namespace paginor
