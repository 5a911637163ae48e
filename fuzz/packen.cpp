// Differential fuzz target: our encoders (libdeflate through codec/deflate, the literal-only
// Deflate of codec/flate_huffman, the match coder of codec/flate_lz77, the row filters and level
// choice of codec/flate, the indexed rows of codec/flate_index, the run-length data of
// codec/lauflaenge) and back through zlib's inflate, the PNG row filters undone byte by byte and a
// RunLengthDecode of the target's own. The first bytes choose the encoder and its parameters, the
// rest is the data. A finding: a stream that zlib or the decoders refuse, or that gives other bytes
// than went in, or a size that is not what the encoder promises.
#include "codec/deflate.h"
#include "codec/flate.h"
#include "codec/flate_huffman.h"
#include "codec/flate_index.h"
#include "codec/flate_lz77.h"
#include "codec/lauflaenge.h"
#include "differenz.h"

namespace {

using namespace paginor;
using namespace paginor::fuzz;

// The zlib stream must give back exactly `soll`.
void zurueck(std::span<const uint8_t> strom, std::span<const uint8_t> soll, const char* was) {
  std::size_t genutzt = 0;
  const auto aus = zlib_ganz(strom, soll.size(), &genutzt);
  if (!aus) falsch(was);
  if (genutzt != strom.size()) falsch("Bytes nach dem Ende des zlib-Stroms");
  if (!std::equal(aus->begin(), aus->end(), soll.begin(), soll.end()))
    falsch("andere Bytes zurueck");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* d, size_t n) {
  if (n < 3) return 0;
  const std::span<const uint8_t> daten(d + 3, n - 3);
  switch (d[0] % 7) {
    case 0: {
      const int stufe = 1 + d[1] % 12;
      const std::vector<uint8_t> z = zlib_packen(daten.data(), daten.size(), stufe);
      zurueck(z, daten, "zlib_packen: zlib liest den Strom nicht");
      // The raw Deflate data is the stream without its 2 header and 4 checksum bytes.
      if (deflate_groesse(daten.data(), daten.size(), stufe) + 6 != z.size())
        falsch("deflate_groesse passt nicht zu zlib_packen");
      break;
    }
    case 1: {
      const std::vector<uint8_t> z = flate_nur_huffman(daten.data(), daten.size());
      zurueck(z, daten, "flate_nur_huffman: zlib liest den Strom nicht");
      if (flate_nur_huffman_groesse(daten.data(), daten.size()) != z.size())
        falsch("flate_nur_huffman_groesse passt nicht zum Strom");
      break;
    }
    case 2: {
      const std::size_t zeile = 1 + d[1];
      const std::size_t hoehe = daten.size() / zeile;
      if (hoehe == 0) return 0;
      const std::span<const uint8_t> zeilen = daten.first(zeile * hoehe);
      const FlateWahl wahl = flate_stufe(zeilen.data(), zeile, hoehe);
      if (const auto* s = std::get_if<FlateStufe>(&wahl); s && (s->stufe < 1 || s->stufe > 12))
        falsch("flate_stufe: Stufe ausserhalb 1..12");
      zurueck(flate_komprimieren(zeilen.data(), zeilen.size(), wahl), zeilen,
              "flate_komprimieren: zlib liest den Strom nicht");
      break;
    }
    case 3: {
      const uint32_t breite = 1 + d[1] % 64;
      const auto hoehe = static_cast<uint32_t>(daten.size() / (std::size_t{breite} * 3));
      if (hoehe == 0) return 0;
      const std::span<const uint8_t> rgb = daten.first(std::size_t{breite} * 3 * hoehe);
      std::vector<uint8_t> zeilen(rgb.begin(), rgb.end());
      const std::vector<uint8_t> z = flate_zeilen(zeilen, breite, hoehe);
      const std::size_t zeile = std::size_t{breite} * 3;
      const auto gefiltert = zlib_ganz(z, (1 + zeile) * hoehe);
      if (!gefiltert || gefiltert->size() != (1 + zeile) * hoehe)
        falsch("flate_zeilen: zlib liest den Strom nicht");
      if (!std::equal(zeilen.begin(), zeilen.end(), gefiltert->begin(), gefiltert->end()))
        falsch("flate_zeilen: die Zeilen im Puffer sind nicht die komprimierten");
      const auto px = entfiltern(*gefiltert, zeile, hoehe, 3);
      if (!px) falsch("flate_zeilen: Filtertyp ausserhalb 0..4");
      if (!std::equal(px->begin(), px->end(), rgb.begin(), rgb.end()))
        falsch("flate_zeilen: andere Pixel zurueck");
      break;
    }
    case 4: {
      const std::size_t zeile = 1 + d[1];
      const auto hoehe = static_cast<uint32_t>(daten.size() / zeile);
      if (hoehe == 0) return 0;
      const bool stufen = d[2] & 1;
      const std::span<const uint8_t> zeilen = daten.first(zeile * hoehe);
      const IndexStrom s = flate_index(zeilen.data(), zeile, hoehe, stufen);
      const std::size_t hoechstens = (1 + zeile) * hoehe + zeilen.size() / 64 + 64;
      const auto roh = zlib_ganz(s.daten, hoechstens);
      if (!roh) falsch("flate_index: zlib liest den Strom nicht");
      std::optional<std::vector<uint8_t>> zurueck_;
      switch (s.art) {
        case IndexArt::zeilen: zurueck_ = *roh; break;
        case IndexArt::gefiltert:
          if (!stufen) falsch("flate_index: Filter ohne Stufen");
          if (roh->size() != (1 + zeile) * hoehe)
            falsch("flate_index: gefilterte Zeilen falscher Laenge");
          zurueck_ = entfiltern(*roh, zeile, hoehe, 1);
          break;
        case IndexArt::lauflaenge: zurueck_ = lauflaenge_dekodieren(*roh); break;
      }
      if (!zurueck_) falsch("flate_index: Daten nicht lesbar");
      if (!std::equal(zurueck_->begin(), zurueck_->end(), zeilen.begin(), zeilen.end()))
        falsch("flate_index: andere Zeilen zurueck");
      break;
    }
    case 6: {
      const std::vector<uint8_t> z = flate_lz77(daten.data(), daten.size());
      zurueck(z, daten, "flate_lz77: zlib liest den Strom nicht");
      if (flate_lz77_groesse(daten.data(), daten.size()) != z.size())
        falsch("flate_lz77_groesse passt nicht zum Strom");
      break;
    }
    case 5: {
      // Appends: what is in the vector before stays.
      std::vector<uint8_t> aus(d[1] % 4, 0xA5);
      const std::size_t vorher = aus.size();
      lauflaenge(daten.data(), daten.size(), aus);
      for (std::size_t i = 0; i < vorher; ++i)
        if (aus[i] != 0xA5) falsch("lauflaenge: ueberschreibt, was schon da war");
      const std::size_t m = aus.size() - vorher;
      if (m > daten.size() + (daten.size() + 127) / 128 + 2)
        falsch("lauflaenge: groesser als versprochen");
      const auto zurueck_ = lauflaenge_dekodieren(std::span<const uint8_t>(aus).subspan(vorher));
      if (!zurueck_) falsch("lauflaenge: RunLengthDecode liest die Daten nicht");
      if (!std::equal(zurueck_->begin(), zurueck_->end(), daten.begin(), daten.end()))
        falsch("lauflaenge: andere Bytes zurueck");
      break;
    }
  }
  return 0;
}
