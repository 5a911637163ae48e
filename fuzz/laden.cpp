// Fuzz target: the whole way of one file, as to_pdf takes it: _laden on a real path (so the
// sniffing decides the reader), the page, and the page written as a complete PDF.
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "formats/laden.h"
#include "formats/seitenpuffer.h"
#include "fuzz.h"
#include "pdf/pdf_schreiber.h"

#ifdef __linux__
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {

// One file that every run overwrites: a memory file on Linux, a temporary file elsewhere.
struct Eingabe {
  std::string pfad;
#ifdef __linux__
  int fd = -1;
  Eingabe() {
    fd = memfd_create("paginor-fuzz", MFD_CLOEXEC);
    if (fd < 0) paginor::fuzz::falsch("memfd_create");
    pfad = "/proc/self/fd/" + std::to_string(fd);
  }
  void setzen(const uint8_t* d, size_t n) {
    if (ftruncate(fd, 0) != 0) paginor::fuzz::falsch("ftruncate");
    size_t geschrieben = 0;
    while (geschrieben < n) {
      const ssize_t k = pwrite(fd, d + geschrieben, n - geschrieben, off_t(geschrieben));
      if (k <= 0) paginor::fuzz::falsch("pwrite");
      geschrieben += size_t(k);
    }
  }
#else
  Eingabe() { pfad = (std::filesystem::temp_directory_path() / "paginor-fuzz.bin").string(); }
  void setzen(const uint8_t* d, size_t n) {
    std::FILE* f = std::fopen(pfad.c_str(), "wb");
    if (f == nullptr || std::fwrite(d, 1, n, f) != n || std::fclose(f) != 0)
      paginor::fuzz::falsch("Eingabedatei");
  }
#endif
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* d, size_t n) {
  static Eingabe eingabe;
  static std::FILE* nirgendwo = std::fopen("/dev/null", "wb");
  eingabe.setzen(d, n);
  try {
    paginor::Bild b = test::laden(eingabe.pfad);
    paginor::fuzz::pruefen(b);
    if (uint64_t(b.kopf.breite) * b.kopf.hoehe > paginor::fuzz::max_seitenpixel) return 0;
    // A decoder that takes the job's RGB buffer as the page before left it must write every
    // byte of it: loaded into a buffer of noise, the file gives the same pixels as into zeros.
    if (const auto* rgb = std::get_if<paginor::Rgb>(&b.ablage)) {
      paginor::Farbwandler farben;
      paginor::Seitenpuffer laerm;
      laerm.zurueckgeben(std::vector<uint8_t>(rgb->daten.size() + b.kopf.hoehe, 0xA5));
      std::optional<paginor::Bild> c;
      try {
        c = paginor::_laden(eingabe.pfad, farben, laerm, paginor::Auslagerung{});
      } catch (const paginor::Fehler&) {
        paginor::fuzz::falsch("scheitert nur, wenn der Seitenpuffer nicht leer war");
      }
      const auto* wieder = std::get_if<paginor::Rgb>(&c->ablage);
      if (wieder == nullptr || wieder->daten != rgb->daten)
        paginor::fuzz::falsch("Pixel haengen davon ab, was im Seitenpuffer stand");
    }
    paginor::Seite s = test::seite_vorbereiten(eingabe.pfad, std::move(b));
    if (nirgendwo != nullptr) {
      paginor::PdfSchreiber pdf(nirgendwo, "fuzz.pdf");
      pdf.seite(s);
      pdf.abschliessen();
    }
  } catch (const paginor::Fehler& e) {
    // Every message names the file it is about.
    if (std::string(e.what()).find(eingabe.pfad) == std::string::npos &&
        std::string(e.what()).find("Arbeitsspeicher") == std::string::npos)
      paginor::fuzz::falsch(("Meldung ohne Dateinamen: " + std::string(e.what())).c_str());
  } catch (const std::bad_alloc&) {
  }
  return 0;
}
