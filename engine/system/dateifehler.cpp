/*
 * Puts failed file operations into German words and throws them as Fehler. An errno gets its text
 * from a table, and a std::error_code is first brought to an errno where possible, so that both
 * kinds of error read the same. dateianfang shows the usual path: read, close the file, then pass
 * the cause's text to fehler, which adds the file name. Nothing here keeps state between calls.
 */
#include "system/dateifehler.h"

#include <cerrno>
#include <system_error>

#include "paginor_dateien.h"
#include "paginor_engine.h"
#include "system/platform.h"

namespace paginor {

// Takes a positive errno value. The constants under #ifdef are not defined on every system, and a
// code without a case, 0 included, falls to the default and is shown by number.
std::string ursache(int e) {
  // Our own words for every cause a user may meet; never the system's English text.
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
    case EIO: return "Ein-/Ausgabefehler des Datentraegers";
    // The limit of the process (EMFILE) and that of the whole system (ENFILE) share one text.
    case EMFILE:
    case ENFILE: return "zu viele offene Dateien";
    case ENOMEM: return "nicht genug Arbeitsspeicher";
#ifdef ELOOP
    case ELOOP: return "zu viele Ebenen symbolischer Verknuepfungen, etwa ein Verweis im Kreis";
#endif
    case EBUSY: return "Datei oder Geraet ist belegt";
    case EXDEV: return "Verschieben zwischen verschiedenen Datentraegern nicht moeglich";
#ifdef ETXTBSY
    case ETXTBSY: return "Datei wird gerade ausgefuehrt und ist belegt";
#endif
    case ENXIO: return "Geraet oder Adresse nicht vorhanden";
    case ENODEV: return "Geraet nicht vorhanden";
    case EFBIG: return "Datei zu gross fuer das Limit des Datentraegers oder des Prozesses";
    case EINVAL: return "ungueltiger Name oder ungueltige Angabe";
    case EEXIST: return "existiert bereits";
    case ENOTEMPTY: return "Ordner ist nicht leer";
    case EAGAIN: return "voruebergehend nicht verfuegbar, bitte erneut versuchen";
    case EINTR: return "unterbrochen";
    case EBADF: return "Datei nicht geoeffnet";
    case ESPIPE: return "kein wahlfreier Zugriff moeglich";
    case EPIPE: return "Verbindung zum Leser abgebrochen";
    case EOVERFLOW: return "Datei zu gross fuer diesen Zugriff";
    case ENOSYS:
#ifdef ENOTSUP
    case ENOTSUP:
#endif
#if defined(EOPNOTSUPP) && (!defined(ENOTSUP) || EOPNOTSUPP != ENOTSUP)
    // On Linux this has the same value as ENOTSUP, and two equal case labels don't compile; the
    // condition above admits it only where the two differ.
    case EOPNOTSUPP:
#endif
      return "vom Dateisystem nicht unterstuetzt";
    case EDEADLK: return "Dateisperre wuerde blockieren";
    case ENOLCK: return "keine Dateisperre verfuegbar";
    case ETIMEDOUT: return "Zeitueberschreitung";
#ifdef ESTALE
    case ESTALE: return "Netzwerkdatei nicht mehr gueltig (veraltet)";
#endif
#ifdef ENOLINK
    case ENOLINK: return "Verbindung zum Netzlaufwerk getrennt";
#endif
#ifdef ECONNREFUSED
    case ECONNREFUSED: return "Verbindung abgelehnt";
#endif
#ifdef ECONNRESET
    case ECONNRESET: return "Verbindung zurueckgesetzt";
#endif
#ifdef EHOSTDOWN
    case EHOSTDOWN: return "Rechner nicht erreichbar";
#endif
#ifdef ENOMEDIUM
    case ENOMEDIUM: return "kein Datentraeger eingelegt";
#endif
#ifdef EMEDIUMTYPE
    case EMEDIUMTYPE: return "falscher Datentraeger";
#endif
#ifdef EUCLEAN
    case EUCLEAN: return "Dateisystem beschaedigt";
#endif
    case EILSEQ: return "Name mit ungueltigen Zeichen";
    case EMLINK: return "zu viele Verknuepfungen";
    case ERANGE: return "Wert ausserhalb des Bereichs";
    case EDOM: return "Wert ausserhalb des Definitionsbereichs";
    case E2BIG: return "zu viele Angaben";
    case ECHILD: return "kein Kindprozess";
    case ESRCH: return "Prozess nicht gefunden";
    case ENOEXEC: return "kein ausfuehrbares Format";
    case ENOTTY: return "kein Terminal";
    case EFAULT: return "ungueltige Adresse";
#ifdef ECANCELED
    case ECANCELED: return "abgebrochen";
#endif
    default: return "Systemfehler Nummer " + std::to_string(e);
  }
}

// Tries three steps in order: the portable condition, the system's own code, the bare number. On
// POSIX, code 2 of the system category becomes the generic condition ENOENT and reads "Datei oder
// Ordner nicht gefunden".
std::string ursache(const std::error_code& ec) {
  // Causes that name a POSIX condition (also the system's own codes where they have one) get
  // the same words as an errno; anything else its number.
  const std::error_condition c = ec.default_error_condition();
  // The category must be checked before the value is used: the same number in another category
  // means something else.
  if (c.category() == std::generic_category()) return ursache(c.value());
  // The system's own codes that the library leaves unmapped (Windows has many).
  if (ec.category() == std::system_category())
    if (const int e = errno_von_systemfehler(ec.value())) return ursache(e);
  // Reached for other categories, and for system codes where errno_von_systemfehler gives 0. The
  // number shown is the original code's, not the condition's.
  return "Systemfehler Nummer " + std::to_string(ec.value());
}

// Returns the first `n` bytes, or fewer when the file is shorter; an empty file gives an empty
// string, not an error.
std::string dateianfang(const std::string& datei, std::size_t n) {
  uint64_t groesse = 0;
  const int fd = eingabe_oeffnen(datei, groesse);
  std::string anfang(n, '\0');
  std::size_t gelesen = 0;
  const int e = lesen_bei(fd, 0, anfang.data(), n, gelesen);
  // Closed before the result is looked at, because fehler throws and would leave the descriptor
  // open.
  eingabe_schliessen(fd);
  if (e != 0) fehler(datei, "kann nicht gelesen werden (" + ursache(e) + ")");
  // Cuts off the zero bytes the string was filled with beyond what was read: with `n` = 64 and a
  // file of 10 bytes, 10 remain.
  anfang.resize(gelesen);
  return anfang;
}

// Never returns, so callers need no return after it. For "a.jpg" and "Name zu lang" the message is
// "a.jpg: Name zu lang".
void fehler(const std::string& datei, const std::string& was) { throw Fehler(datei + ": " + was); }

}  // namespace paginor
