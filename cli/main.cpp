// paginor-cli: the engine for scripts and benchmarks, a thin main over to_pdf. Options follow
// the usual conventions (POSIX utility syntax with GNU long options): options and operands in
// any order until "--", short options may be grouped ("-0o OUT"), a long option's value may
// follow "=" or come as the next word.
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "cli.h"
#include "optionen.h"
#include "paginor_dateien.h"
#include "paginor_engine.h"

namespace {

const char* const usage_text =
    "Aufruf: paginor-cli [-0] -o AUSGABE.pdf BILD...\n"
    "        paginor-cli [-0] --per-image ZIELORDNER BILD...\n";

const char* const help_text =
    "Wandelt Bilder (JPEG, PNG, BMP, TIFF, WebP, HEIC, AVIF) in PDF um; ein mehrseitiges TIFF\n"
    "gibt jede seiner Seiten.\n"
    "\n"
    "  -o, --output AUSGABE.pdf    ein Sammel-PDF mit einer Seite je Bild, in der Reihenfolge der\n"
    "                              Bilder; eine vorhandene Datei wird nur ersetzt, wenn sie ein\n"
    "                              PDF ist (oder leer)\n"
    "      --per-image ZIELORDNER  je Bild ein PDF im Ordner, benannt nach dem Bild; ersetzt nie\n"
    "                              eine vorhandene Datei\n"
    "  -0, --null                  jeden geschriebenen Pfad mit NUL statt Zeilenende abschliessen\n"
    "  -h, --help                  diese Hilfe zeigen\n"
    "  -V, --version               die Version zeigen\n"
    "      --                      alles Weitere sind Bilder, auch wenn es mit - beginnt\n"
    "\n"
    "Seiten (ohne diese Optionen hat jede Seite die Groesse, die ihr Bild angibt):\n"
    "      --pagesize GROESSE      alle Seiten in dieser Groesse: A3, A4, A5, B5, Letter, Legal\n"
    "                              oder BREITExHOEHE mit Einheit mm, cm, in oder pt (210x297mm,\n"
    "                              8.5inx11in); ^T dahinter dreht sie quer (A4^T)\n"
    "      --landscape             die Seite quer (die laengere Seite waagerecht)\n"
    "      --auto-orient           die Seite quer fuer Bilder im Querformat, hoch fuer die "
    "anderen\n"
    "      --border RAND[:RAND]    freier Rand: einer fuer alle Seiten, oder "
    "oben/unten:links/rechts\n"
    "                              (--border 1cm, --border 15mm:1cm); ohne --pagesize waechst die\n"
    "                              Seite um den Rand\n"
    "      --fit ART               wie das Bild in die Flaeche innerhalb des Randes kommt: into\n"
    "                              (ganz hinein, Voreinstellung), fill (fuellt sie, was "
    "uebersteht\n"
    "                              wird abgeschnitten), exact (genau, auch verzerrt), shrink (nur\n"
    "                              groessere Bilder verkleinert), enlarge (nur kleinere "
    "vergroessert).\n"
    "                              Das Bild wird nur platziert: kein Pixel aendert sich, "
    "JPEG-Daten\n"
    "                              bleiben Byte fuer Byte, wie sie sind.\n"
    "      --all-frames            jedes Bild einer WebP-Animation eine Seite (sonst das erste)\n"
    "      --max-dpi N             kleinere Dateien, mit Verlust: ein Bild mit mehr als N dpi auf\n"
    "                              seiner Seite wird auf N dpi verkleinert (Flaechenmittel) und "
    "als\n"
    "                              JPEG gespeichert, das mindestens 38 dB PSNR haelt; Bilder bis "
    "N\n"
    "                              dpi bleiben Byte fuer Byte, die Seiten behalten ihre Groesse\n"
    "\n"
    "Dokument:\n"
    "      --title TEXT            Titel des PDFs\n"
    "      --author TEXT           Autor\n"
    "      --subject TEXT          Thema\n"
    "      --keywords TEXT         Stichwoerter\n"
    "      --sort name|date        die Bilder nach Namen ordnen (natuerlich: bild2 vor bild10,\n"
    "                              Gross-/Kleinschreibung egal) oder nach Aufnahmezeit (EXIF),\n"
    "                              dann Namen; sonst in der angegebenen Reihenfolge\n"
    "\n"
    "Gibt jeden geschriebenen Pfad auf einer eigenen Zeile aus.\n"
    "Auch wenn ein Fehler die Umwandlung beendet, stehen die trotzdem geschriebenen Pfade dort.\n"
    "Exit-Status: 0 erfolgreich, 1 Fehler (Meldung auf stderr), 2 falscher Aufruf.\n"
    "Die aeltere Form \"paginor-cli AUSGABE.pdf BILD...\" gilt weiter wie -o AUSGABE.pdf.\n"
    "\n"
    "Beispiele:\n"
    "  paginor-cli -o scans.pdf --pagesize A4 --border 1cm --sort name scan*.png\n"
    "  paginor-cli -o fotos.pdf --pagesize A4^T --fit fill --title \"Urlaub 2026\" *.jpg\n"
    "  paginor-cli -o album.pdf --pagesize Letter --auto-orient --sort date fotos/*.jpg\n"
    "  paginor-cli -o mail.pdf --pagesize A4 --max-dpi 150 fotos/*.jpg\n";

struct Arguments {
  std::optional<std::string> output;     // -o
  std::optional<std::string> per_image;  // --per-image
  bool null = false;
  bool help = false;
  bool version = false;
  std::vector<std::string> operands;
  paginor::Zusatzoptionen zusatz;  // pages, document information, order
};

// Thrown for wrong usage; main prints it with the usage lines and exits 2.
struct Usage {
  std::string message;
};

void set_once(std::optional<std::string>& slot, const std::string& value, const char* name) {
  if (slot) throw Usage{std::string("Option ") + name + " mehrfach angegeben"};
  slot = value;
}

// Takes the arguments over (by value): each operand moves into the result.
Arguments parse(std::vector<std::string> args) {
  Arguments a;
  bool options = true;
  const std::size_t n = args.size();
  for (std::size_t i = 0; i < n; ++i) {
    std::string& arg = args[i];
    if (!options || arg.size() < 2 || arg[0] != '-') {
      a.operands.push_back(std::move(arg));  // "-" alone is an operand too
      continue;
    }
    if (arg == "--") {
      options = false;
      continue;
    }
    if (arg.rfind("--", 0) == 0) {
      const std::size_t eq = arg.find('=');
      const std::string name = arg.substr(0, eq);
      const paginor::ZusatzArt zusatz = paginor::zusatz_art(name);
      const bool takes_value =
          name == "--output" || name == "--per-image" || zusatz == paginor::ZusatzArt::mit_wert;
      if (!takes_value && eq != std::string::npos)
        throw Usage{"Option " + name + " nimmt keinen Wert"};
      std::string value;
      if (takes_value) {
        if (eq != std::string::npos)
          value = arg.substr(eq + 1);
        else if (i + 1 < n)
          value = args[++i];
        else
          throw Usage{"Option " + name + " braucht einen Wert"};
      }
      if (name == "--output")
        set_once(a.output, value, "-o/--output");
      else if (name == "--per-image")
        set_once(a.per_image, value, "--per-image");
      else if (name == "--null")
        a.null = true;
      else if (name == "--help")
        a.help = true;
      else if (name == "--version")
        a.version = true;
      else if (zusatz == paginor::ZusatzArt::keine)
        throw Usage{"unbekannte Option " + name};
      else if (std::string e = paginor::zusatz_nehmen(a.zusatz, name, value); !e.empty())
        throw Usage{e};
      continue;
    }
    // A group of short options; -o takes the rest of the word, or else the next word.
    for (std::size_t k = 1; k < arg.size(); ++k) {
      const char c = arg[k];
      if (c == 'o') {
        std::string value;
        if (k + 1 < arg.size())
          value = arg.substr(k + 1);
        else if (i + 1 < n)
          value = args[++i];
        else
          throw Usage{"Option -o braucht einen Wert"};
        set_once(a.output, value, "-o/--output");
        break;
      }
      if (c == '0')
        a.null = true;
      else if (c == 'h')
        a.help = true;
      else if (c == 'V')
        a.version = true;
      else
        throw Usage{std::string("unbekannte Option -") + c};
    }
  }
  return a;
}

// Prints each written path, ended by `end`.
void ausgeben(const std::vector<std::string>& pfade, char end) {
  for (const std::string& p : pfade) {
    std::fwrite(p.data(), 1, p.size(), stdout);
    std::fputc(end, stdout);
  }
}

// The collected PDF replaces what is at its destination. Only a PDF (or an empty file) may be
// replaced, so that a mistaken call such as "paginor-cli foto1.jpg foto2.jpg" cannot destroy
// foto1.jpg. Throws Usage for anything else that is there, and the engine's Fehler when what is
// there can't be read (no wrong call, but a failure of the disk or of access).
void check_destination(const std::string& out) {
  const std::filesystem::path p = paginor::pfad(out);
  std::error_code ec;
  const std::filesystem::file_status st = std::filesystem::status(p, ec);
  if (!std::filesystem::exists(st)) return;  // nothing there (or a dangling link): nothing lost
  if (!std::filesystem::is_regular_file(st))
    throw Usage{out + ": vorhanden und keine Datei, wird nicht ersetzt"};
  if (std::filesystem::file_size(p, ec) == 0 && !ec) return;
  // Read through the engine, so that the cause is told in its words (on Windows a file open in
  // another program is in use, not a missing permission).
  std::string head;
  try {
    head = paginor::dateianfang(out, 5);
  } catch (const paginor::Fehler& e) {
    throw paginor::Fehler(std::string(e.what()) +
                          "; vorhanden und nicht lesbar, wird nicht ersetzt");
  }
  if (head != "%PDF-") throw Usage{out + ": vorhanden und kein PDF, wird nicht ersetzt"};
}

}  // namespace

int paginor::cli(std::vector<std::string> args) {
  Arguments a;
  std::string out;
  bool single = true;
  try {
    a = parse(std::move(args));
    if (a.help || a.version) {
      if (a.help) {
        std::fputs(usage_text, stdout);
        std::fputs(help_text, stdout);
      } else {
        std::puts("paginor-cli " PAGINOR_VERSION);
      }
      return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
    }
    if (a.output && a.per_image) throw Usage{"-o und --per-image schliessen einander aus"};
    if (a.per_image) {
      out = *a.per_image;
      single = false;
    } else if (a.output) {
      out = *a.output;
    } else if (!a.operands.empty()) {
      out = a.operands.front();  // the older form: the destination first
      a.operands.erase(a.operands.begin());
    }
    if (out.empty()) throw Usage{"kein Ziel angegeben (-o AUSGABE.pdf oder --per-image ORDNER)"};
    if (a.operands.empty()) throw Usage{"keine Bilder angegeben"};
    if (std::string e = paginor::zusatz_pruefen(a.zusatz); !e.empty()) throw Usage{e};
    if (single) check_destination(out);
  } catch (const Usage& u) {
    std::fprintf(stderr, "paginor-cli: %s\n%sMehr mit: paginor-cli --help\n", u.message.c_str(),
                 usage_text);
    return 2;
  } catch (const paginor::Fehler& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }

  const char end = a.null ? '\0' : '\n';
  try {
    paginor::sortieren(a.operands, a.zusatz.sortierung);
    // An animation is no document: its first frame is taken, and the user hears of the rest.
    a.zusatz.engine.ein_bild_von = [](const std::string& datei, uint32_t bilder) {
      std::fprintf(stderr,
                   "%s hat %u Bilder; nur das erste uebernommen (--all-frames nimmt alle)\n",
                   datei.c_str(), static_cast<unsigned>(bilder));
    };
    ausgeben(paginor::to_pdf(a.operands, out, single, a.zusatz.engine), end);
  } catch (const paginor::TeilweiseGeschrieben& e) {
    // What is on disk despite the failure is listed as on success, for a script to pick up.
    ausgeben(e.geschrieben(), end);
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  } catch (const std::exception& e) {  // Fehler, and whatever else the library lets through
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  // The list of written files is the result for a script: a lost one must not look like success.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fputs("paginor-cli: die Liste der geschriebenen Dateien kann nicht ausgegeben werden\n",
               stderr);
    return 1;
  }
  return 0;
}
