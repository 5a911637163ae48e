/*
 * Loads an input file whole into memory and turns what stops it into one exception text, the
 * file's name first, then the cause in German. The cause comes from the system's error number,
 * with strerror for numbers outside the table. A separate check holds an image's width and height
 * to the pixel limit and reports through the same exception.
 */
#include "datei.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "grenzen.h"
#include "paginor_engine.h"
#include "paginor_dateien.h"

namespace paginor {

std::string ursache(int e) {
  switch (e) {
    case ENOENT: return "Datei oder Ordner nicht gefunden";
    case EACCES:
    case EPERM: return "keine Berechtigung";
    case EISDIR: return "ist ein Ordner, keine Datei";
    case ENOTDIR: return "ein Teil des Pfades ist kein Ordner";
    case ENOSPC: return "kein Platz mehr auf dem Datentraeger";
#ifdef EDQUOT
    case EDQUOT: return "Speicherkontingent erschoepft";
#endif
    case EROFS: return "Datentraeger ist schreibgeschuetzt";
    case ENAMETOOLONG: return "Name zu lang";
    case EIO: return "Ein-/Ausgabefehler";
    case EMFILE:
    case ENFILE: return "zu viele offene Dateien";
    case ENOMEM: return "nicht genug Arbeitsspeicher";
    default: return std::strerror(e);
  }
}

void fehler(const std::string& datei, const std::string& was) { throw Fehler(datei + ": " + was); }

std::vector<uint8_t> datei_lesen(const std::string& datei) {
  namespace fs = std::filesystem;
  const fs::path p = pfad(datei);
  std::error_code ec;
  // On Linux a folder can open as a stream and fail only at the read, so it is caught first.
  if (fs::is_directory(p, ec)) fehler(datei, ursache(EISDIR));

  std::ifstream in(p, std::ios::binary);
  if (!in) {
    // Copied before the message is built, since allocating strings may change errno.
    const int e = errno;
    fehler(datei, "kann nicht geoeffnet werden (" + ursache(e ? e : ENOENT) + ")");
  }
  in.seekg(0, std::ios::end);
  const std::streamoff n = in.tellg();
  // tellg gives -1 after a failed seek, which the cast below would turn into a huge size.
  if (n < 0) fehler(datei, "kann nicht gelesen werden");
  in.seekg(0, std::ios::beg);
  std::vector<uint8_t> bytes(static_cast<std::size_t>(n));
  if (n > 0 && !in.read(reinterpret_cast<char*>(bytes.data()), n))
    fehler(datei, "kann nicht gelesen werden (" + ursache(errno ? errno : EIO) + ")");
  return bytes;
}

void pruefe_groesse(const std::string& datei, uint64_t breite, uint64_t hoehe) {
  if (breite == 0 || hoehe == 0)
    fehler(datei, "ungueltige Bildgroesse " + std::to_string(breite) + " x " +
                      std::to_string(hoehe) + " Pixel");
  // The sides are tested before their product, which can wrap: 2^32 x 2^32 gives 0 in 64 bits.
  if (breite > max_pixel || hoehe > max_pixel || breite * hoehe > max_pixel)
    fehler(datei, "Bild zu gross (" + std::to_string(breite) + " x " + std::to_string(hoehe) +
                      " Pixel; hoechstens " + std::to_string(max_pixel / 1'000'000) +
                      " Megapixel)");
}

}  // namespace paginor
