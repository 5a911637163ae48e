/*
 * Maps the error numbers of two image decoders to short causes by two switches that share no state
 * and touch no decoder, so a caller may ask after the decoder is gone. Codes that tell the user
 * the same thing share one text, which therefore doesn't lead back to the number; an unlisted code
 * keeps its number in the text. The texts are plain ASCII, with umlauts written as ae, oe and ue.
 */
#include "codec/meldungen.h"

#include <cstdio>
// jpeglib.h needs size_t and FILE declared first.
#include <jerror.h>
#include <jpeglib.h>
#include <spng.h>

namespace paginor {

// Meant for failures: SPNG_OK and SPNG_EOI, which reports the last row of a progressive decode,
// have no case and would come out as an error number.
std::string spng_ursache(int rc) {
  switch (rc) {
    case SPNG_IO_EOF:
    case SPNG_EOF:
    case SPNG_EIDAT_TOO_SHORT: return "Datei abgeschnitten";
    case SPNG_IO_ERROR:
    case SPNG_EIO: return "Lesefehler";
    case SPNG_EMEM:
    case SPNG_EZLIB_INIT: return "nicht genug Arbeitsspeicher";
    case SPNG_EOVERFLOW:
    case SPNG_EWIDTH:
    case SPNG_EHEIGHT:
    // libspng raises the two USER codes for limits the program sets, so a valid PNG can end here
    // too.
    case SPNG_EUSER_WIDTH:
    case SPNG_EUSER_HEIGHT: return "Bildgroesse ungueltig oder zu gross";
    case SPNG_ESIGNATURE: return "PNG-Signatur falsch";
    case SPNG_EBIT_DEPTH: return "Bittiefe ungueltig";
    case SPNG_ECOLOR_TYPE: return "Farbtyp ungueltig";
    case SPNG_ECOMPRESSION_METHOD: return "Kompressionsverfahren ungueltig";
    case SPNG_EFILTER_METHOD: return "Filterverfahren ungueltig";
    case SPNG_EINTERLACE_METHOD: return "Zeilensprungverfahren ungueltig";
    case SPNG_EIHDR_SIZE:
    case SPNG_ENOIHDR: return "Bildkopf IHDR fehlt oder ist beschaedigt";
    case SPNG_ECHUNK_POS:
    case SPNG_ECHUNK_SIZE:
    case SPNG_ECHUNK_TYPE:
    case SPNG_ECHUNK_STDLEN: return "ein Block der Datei ist beschaedigt";
    case SPNG_ECHUNK_CRC: return "Pruefsumme eines Blocks falsch";
    // PNG lets a decoder skip unknown ancillary chunks, but not critical ones, without which the
    // image can't be shown rightly.
    case SPNG_ECHUNK_UNKNOWN_CRITICAL: return "unbekannter notwendiger Block";
    case SPNG_ECHUNK_LIMITS: return "zu viele oder zu grosse Zusatzbloecke";
    case SPNG_EDUP_PLTE:
    case SPNG_EDUP_CHRM:
    case SPNG_EDUP_GAMA:
    case SPNG_EDUP_ICCP:
    case SPNG_EDUP_SBIT:
    case SPNG_EDUP_SRGB:
    case SPNG_EDUP_BKGD:
    case SPNG_EDUP_HIST:
    case SPNG_EDUP_TRNS:
    case SPNG_EDUP_PHYS:
    case SPNG_EDUP_TIME:
    case SPNG_EDUP_OFFS:
    case SPNG_EDUP_EXIF: return "ein Zusatzblock steht doppelt in der Datei";
    case SPNG_EPLTE_IDX:
    case SPNG_EBKGD_PLTE_IDX: return "Farbindex ausserhalb der Palette";
    case SPNG_ENOPLTE:
    case SPNG_ETRNS_NO_PLTE:
    case SPNG_EBKGD_NO_PLTE:
    case SPNG_EHIST_NO_PLTE: return "Palette PLTE fehlt";
    case SPNG_ECHRM:
    case SPNG_ETRNS_COLOR_TYPE:
    case SPNG_EGAMA:
    case SPNG_ESBIT:
    case SPNG_ESRGB:
    case SPNG_EPHYS:
    case SPNG_ETIME:
    case SPNG_EOFFS:
    case SPNG_EEXIF:
    case SPNG_ESPLT_NAME:
    // sPLT may occur several times under different names, so a repeated name counts as damage
    // here, not as a doubled chunk.
    case SPNG_ESPLT_DUP_NAME:
    case SPNG_ESPLT_DEPTH: return "ein Zusatzblock ist beschaedigt";
    case SPNG_EICCP_NAME:
    case SPNG_EICCP_COMPRESSION_METHOD: return "Farbprofil iCCP beschaedigt";
    case SPNG_ETEXT:
    case SPNG_ETEXT_KEYWORD:
    case SPNG_EZTXT:
    case SPNG_EZTXT_COMPRESSION_METHOD:
    case SPNG_EITXT:
    case SPNG_EITXT_COMPRESSION_FLAG:
    case SPNG_EITXT_COMPRESSION_METHOD:
    case SPNG_EITXT_LANG_TAG:
    case SPNG_EITXT_TRANSLATED_KEY: return "ein Textblock ist beschaedigt";
    case SPNG_EIDAT_STREAM:
    case SPNG_EZLIB: return "komprimierte Bilddaten beschaedigt";
    // The filter type byte at the start of a row, unlike SPNG_EFILTER_METHOD, which is about a
    // field of IHDR.
    case SPNG_EFILTER: return "Zeilenfilter der Bilddaten ungueltig";
    default: return "PNG-Decoder meldet Fehler Nummer " + std::to_string(rc);
  }
}

// `code` is the error manager's msg_code. The cases go by name because the value is just the
// message's place in jerror.h's list, which differs between libjpeg builds; the number in the
// default text has to be looked up in the jerror.h of this build.
std::string jpeg_ursache(int code) {
  switch (code) {
    case JERR_NO_SOI: return "kein JPEG-Anfang, SOI fehlt";
    case JERR_INPUT_EMPTY:
    case JERR_INPUT_EOF:
    case JERR_TOO_LITTLE_DATA:
    case JERR_NO_IMAGE: return "Datei abgeschnitten oder ohne Bild";
    case JERR_FILE_READ: return "Lesefehler";
    case JERR_OUT_OF_MEMORY:
    // libjpeg can move image data to temporary files when its memory limit is reached, so trouble
    // with them counts as lack of memory.
    case JERR_TFILE_CREATE:
    case JERR_TFILE_READ:
    case JERR_TFILE_SEEK:
    case JERR_TFILE_WRITE: return "nicht genug Arbeitsspeicher";
    case JERR_IMAGE_TOO_BIG:
    case JERR_WIDTH_OVERFLOW: return "Bild zu gross";
    // Also a height of 0 that a later DNL marker would set, which libjpeg doesn't support.
    case JERR_EMPTY_IMAGE: return "Bildgroesse null";
    case JERR_BAD_PRECISION: return "Bittiefe wird nicht unterstuetzt";
    case JERR_SOF_UNSUPPORTED:
    case JERR_ARITH_NOTIMPL:
    case JERR_NOTIMPL:
    case JERR_NOT_COMPILED: return "Kodierverfahren wird nicht unterstuetzt";
    case JERR_COMPONENT_COUNT:
    case JERR_BAD_J_COLORSPACE:
    case JERR_BAD_IN_COLORSPACE:
    case JERR_CONVERSION_NOTIMPL: return "Farbkomponenten werden nicht unterstuetzt";
    case JERR_BAD_SAMPLING:
    case JERR_BAD_MCU_SIZE:
    case JERR_FRACT_SAMPLE_NOTIMPL:
    case JERR_BAD_DROP_SAMPLING: return "Unterabtastung der Farben ungueltig";
    case JERR_BAD_HUFF_TABLE:
    case JERR_NO_HUFF_TABLE:
    case JERR_HUFF_CLEN_OVERFLOW:
    case JERR_HUFF_MISSING_CODE:
    case JERR_DHT_INDEX: return "Huffman-Tabelle fehlt oder ist beschaedigt";
    case JERR_NO_QUANT_TABLE:
    case JERR_DQT_INDEX:
    case JERR_MISMATCHED_QUANT_TABLE: return "Quantisierungstabelle fehlt oder ist beschaedigt";
    case JERR_DAC_INDEX:
    case JERR_DAC_VALUE: return "Tabelle der arithmetischen Kodierung beschaedigt";
    case JERR_BAD_COMPONENT_ID: return "Komponentenkennung ungueltig";
    case JERR_BAD_LENGTH: return "Markerlaenge ungueltig";
    case JERR_BAD_PROGRESSION:
    case JERR_BAD_DCT_COEF: return "Scan-Folge des schrittweisen Aufbaus ungueltig";
    case JERR_SOF_DUPLICATE:
    case JERR_SOI_DUPLICATE:
    case JERR_SOF_NO_SOS:
    case JERR_SOS_NO_SOF:
    case JERR_EOI_EXPECTED:
    case JERR_UNKNOWN_MARKER: return "Marker in falscher Reihenfolge oder unbekannt";
    default:
      return "JPEG-Daten beschaedigt oder nicht unterstuetzt, libjpeg-Fehler " +
             std::to_string(code);
  }
}

}  // namespace paginor
