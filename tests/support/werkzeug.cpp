/*
 * Gives the tests temporary folders, runs the engine and outside PDF tools, and turns what they
 * report into values to compare. A typical test passes a picture to umwandeln, which converts it
 * with output captured, then has qpdf, pdfinfo and pdfimages examine the PDF. The renderers write
 * a PPM into a temporary folder and hand it back as a Raster. The tool calls go through
 * ausfuehren, with paths quoted by q; both exist once for Windows under Wine and once for POSIX.
 */
#include "werkzeug.h"

#include <gtest/gtest.h>

#include "paginor_dateien.h"
#include "paginor_engine.h"

#ifdef _WIN32
#include <windows.h>
#include <psapi.h>
#else
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace test {

// create_directory returns false when the name is already taken, so the loop draws another number
// until this object has a folder of its own. Other failures throw.
TempOrdner::TempOrdner() {
  std::random_device zufall;
  for (;;) {
    pfad_ = fs::temp_directory_path() / ("paginor-test-" + std::to_string(zufall()));
    if (fs::create_directory(pfad_)) break;
  }
}

// With PAGINOR_TEST_PDFS set to a folder, every PDF a test leaves in its temporary folders is
// copied there first, under the test's name: two builds' copies compared byte for byte show
// whether a change of code changed any output (scripts/gleiche_ausgabe.sh does it for the corpus).
static void pdfs_behalten(const fs::path& ordner) {
  const char* ziel = std::getenv("PAGINOR_TEST_PDFS");
  if (!ziel || !*ziel) return;
  // Counts the folders copied in this process, so that two folders of one test holding the same
  // file name don't overwrite each other's copies.
  static int nummer = 0;
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "ohne-test";
  // Names of parameterised tests contain slashes, which would otherwise become nested folders.
  for (char& c : name)
    if (c == '/' || c == '\\') c = '_';
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(ordner, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (!it->is_regular_file(ec) || it->path().extension() != ".pdf") continue;
    std::string rel = fs::relative(it->path(), ordner, ec).generic_string();
    // Flattens the path below the folder: "a/b.pdf" in the fourth folder is copied as "3-a_b.pdf".
    for (char& c : rel)
      if (c == '/') c = '_';
    const fs::path nach = fs::path(ziel) / name / (std::to_string(nummer) + "-" + rel);
    fs::create_directories(nach.parent_path(), ec);
    fs::copy_file(it->path(), nach, fs::copy_options::overwrite_existing, ec);
  }
  ++nummer;
}

// The copies are made first, while the files still exist. The filesystem calls take an error_code
// because an exception leaving a destructor would end the test program.
TempOrdner::~TempOrdner() {
  pdfs_behalten(pfad_);
  std::error_code ec;
  // Tests may take write permission away; give it back so everything can go.
  for (auto it = fs::recursive_directory_iterator(pfad_, ec); !ec && it != fs::end(it);
       it.increment(ec))
    if (it->is_directory(ec))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  // The iterator yields only what lies below pfad_, so the folder itself needs its own call;
  // without write permission on it, its entries couldn't be deleted.
  fs::permissions(pfad_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(pfad_, ec);
}

std::string TempOrdner::operator/(const std::string& name) const {
  // make_preferred: "a/b" names the same file as "a\\b" on Windows, and is spelled like the
  // paths the engine itself joins.
  return paginor::text((pfad_ / paginor::pfad(name)).make_preferred());
}

// The peak since the process started. It never falls, so a test can measure a step only by how far
// it raises the value. Windows reports bytes, hence the division; Linux already reports kilobytes.
// A failed query on Windows gives 0.
long spitzenspeicher_kb() {
#ifdef _WIN32
  PROCESS_MEMORY_COUNTERS c{};
  c.cb = sizeof c;
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &c, sizeof c)) return 0;
  return static_cast<long>(c.PeakWorkingSetSize / 1024);
#else
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  return r.ru_maxrss;
#endif
}

#ifdef _WIN32
// Under Wine the readers (qpdf, poppler, mupdf) are the Linux programs: a Windows process can
// start a Unix one, but cannot wait for it or read its exit status. So the command runs in the
// Linux shell from a script that leaves its output and status in files, and the status file
// appearing is the sign that it has finished. Paths handed to q() are turned into Unix paths.
namespace {

std::string unix_pfad(const std::string& windows) {
  using Umwandler = char*(CDECL*)(LPCWSTR);
  // Wine's kernel32 exports this function and the real one doesn't, so it is looked up at run
  // time, once, and null means that the program isn't running under Wine.
  static const auto umwandeln = reinterpret_cast<Umwandler>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (umwandeln == nullptr) throw std::runtime_error("Tests mit Lesern laufen nur unter Wine");
  const std::wstring w = paginor::pfad(windows).wstring();
  char* u = umwandeln(w.c_str());
  if (u == nullptr) throw std::runtime_error("kein Unix-Pfad fuer " + windows);
  std::string r(u);
  // Wine allocates the returned string on the process heap and leaves it to the caller to free.
  HeapFree(GetProcessHeap(), 0, u);
  return r;
}

// True for a drive letter, a colon and a separator: "C:\x" and "C:/x" pass, while "ppm:" and a
// bare "C:" don't.
bool windows_pfad(const std::string& s) {
  return s.size() >= 3 && std::isalpha(static_cast<unsigned char>(s[0])) && s[1] == ':' &&
         (s[2] == '\\' || s[2] == '/');
}

}  // namespace

Lauf ausfuehren(const std::string& befehl) {
  Lauf l;
  TempOrdner t;
  const std::string skript = t / "lauf.sh", ausgabe = t / "ausgabe", status = t / "status";
  // The status is written under another name and then moved, so the file named status appears only
  // when complete. Written directly, it could be seen by the waiting loop while still empty.
  schreiben(paginor::pfad(skript), "(" + befehl + ") </dev/null >" + q(ausgabe) +
                                       " 2>&1\necho $? >" + q(status + ".neu") + "\nmv " +
                                       q(status + ".neu") + " " + q(status) + "\n");
  std::wstring zeile = L"/bin/sh " + fs::path(unix_pfad(skript)).wstring();
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // CreateProcessW may modify its command line, so it gets the writable buffer of zeile and not a
  // literal.
  if (!CreateProcessW(nullptr, zeile.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                      &pi))
    return l;
  if (pi.hProcess) CloseHandle(pi.hProcess);
  if (pi.hThread) CloseHandle(pi.hThread);
  std::error_code ec;
  // Looks every 2 ms and gives up after 600000 ms of sleeping, ten minutes. The status file is
  // then absent, lesen returns nothing, and l.status keeps its initial value.
  for (int ms = 0; !fs::exists(paginor::pfad(status), ec) && ms < 600000; ms += 2) Sleep(2);
  const std::vector<uint8_t> st = lesen(paginor::pfad(status));
  const std::vector<uint8_t> aus = lesen(paginor::pfad(ausgabe));
  // Windows programs end their lines with CR LF; the tests compare lines.
  for (std::size_t i = 0; i < aus.size(); ++i)
    if (!(aus[i] == '\r' && i + 1 < aus.size() && aus[i + 1] == '\n'))
      l.ausgabe += static_cast<char>(aus[i]);
  if (!st.empty()) l.status = std::atoi(std::string(st.begin(), st.end()).c_str());
  return l;
}

std::string q(const std::string& s) {
  // A Windows path, alone or after a prefix such as ImageMagick's "ppm:".
  std::string u = s;
  // Tests the whole string, then the rest after each colon. For "ppm:C:\a.ppm" the start fails,
  // the rest from index 4 is a drive path, and only that part is translated; "ppm:" stays in
  // front.
  for (std::size_t i = 0; i < s.size();
       i = s.find(':', i) == std::string::npos ? s.size() : s.find(':', i) + 1)
    if (windows_pfad(s.substr(i))) {
      u = s.substr(0, i) + unix_pfad(s.substr(i));
      break;
    }
  std::string r = "'";
  for (char c : u) {
    // Nothing can be escaped inside single quotes, so a quote closes the string, adds an escaped
    // quote and opens it again: it's becomes 'it'\''s'.
    if (c == '\'')
      r += "'\\''";
    else
      r += c;
  }
  return r + "'";
}

#else

Lauf ausfuehren(const std::string& befehl) {
  Lauf l;
  // The parentheses make the redirections cover the whole command, even a chain with &&. Empty
  // standard input keeps a tool from waiting for the terminal, and stderr joins stdout in one
  // text.
  const std::string voll = "(" + befehl + ") </dev/null 2>&1";
  FILE* p = ::popen(voll.c_str(), "r");
  if (p == nullptr) return l;
  std::array<char, 4096> b;
  std::size_t n;
  while ((n = std::fread(b.data(), 1, b.size(), p)) > 0) l.ausgabe.append(b.data(), n);
  const int st = ::pclose(p);
  // -1 stands for a shell that did not exit normally, for example one ended by a signal.
  l.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return l;
}

std::string q(const std::string& s) {
  std::string r = "'";
  for (char c : s) {
    if (c == '\'')
      r += "'\\''";
    else
      r += c;
  }
  return r + "'";
}

#endif

// Runs the command inside the folder and keeps stdout and stderr apart. The added redirection
// binds to the last simple command of befehl only; what earlier commands of a pipe or chain print
// to stderr ends up in the output text.
Ergebnis im_ordner(const TempOrdner& t, const std::string& befehl, bool schraegstriche) {
  const Lauf l = ausfuehren("cd " + q(t.pfad().string()) + " && " + befehl + " 2>.err");
  const std::vector<uint8_t> err = lesen(t.pfad() / ".err");
  // Removed so that a later listing of the folder shows only what the command itself left there.
  fs::remove(t.pfad() / ".err");
  std::string out = l.ausgabe;
#ifdef _WIN32
  if (schraegstriche) std::replace(out.begin(), out.end(), '\\', '/');
#else
  (void)schraegstriche;  // the separator is '/' already
#endif
  return {l.status, out, std::string(err.begin(), err.end())};
}

// An empty result means the conversion succeeded. Only paginor::Fehler is caught; other exceptions
// reach the test.
std::string fehlermeldung(const std::vector<std::string>& files, const std::string& out,
                          bool single) {
  try {
    paginor::to_pdf(files, out, single);
  } catch (const paginor::Fehler& e) {
    return e.what();
  }
  return "";
}

std::vector<std::string> inhalt(const fs::path& ordner) {
  std::vector<std::string> namen;
  for (const auto& e : fs::directory_iterator(ordner)) {
    namen.push_back(paginor::text(e.path().filename()));
  }
  // directory_iterator promises no order, so sorting is what lets tests compare against a fixed
  // list. Subfolders are listed by name but not entered.
  std::sort(namen.begin(), namen.end());
  return namen;
}

#ifndef _WIN32
// Runs auftrag in a forked child and returns its string through a pipe, so that what the job does
// to its process, such as its memory peak or limits, doesn't touch the test program.
std::string im_kind(const std::function<std::string()>& auftrag) {
  int rohr[2];
  if (::pipe(rohr) != 0) {
    ADD_FAILURE() << "pipe failed";
    return {};
  }
  const pid_t kind = ::fork();
  if (kind < 0) {
    ADD_FAILURE() << "fork failed";
    return {};
  }
  // The child leaves through _exit on each path. A normal exit would run the exit handlers
  // inherited from the parent and flush its copied stdio buffers a second time. Code 2 means
  // auftrag threw, 4 that the answer wasn't written whole.
  if (kind == 0) {
    ::close(rohr[0]);
    std::string antwort;
    try {
      antwort = auftrag();
    } catch (...) {
      ::_exit(2);
    }
    if (::write(rohr[1], antwort.data(), antwort.size()) != ssize_t(antwort.size())) ::_exit(4);
    ::_exit(0);
  }
  ::close(rohr[1]);
  std::string antwort;
  char puffer[4096];
  // Reads to the end before waiting. An answer larger than the pipe's buffer blocks the child in
  // write until someone reads, so calling waitpid first would hang both. The end is seen only
  // because the parent has closed its own write end.
  for (ssize_t k; (k = ::read(rohr[0], puffer, sizeof puffer)) > 0;) antwort.append(puffer, k);
  ::close(rohr[0]);
  int status = 0;
  ::waitpid(kind, &status, 0);
  // The raw wait status is printed, not the exit code: on Linux, code 2 shows as 512.
  if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0))
    ADD_FAILURE() << "the child ended with status " << status;
  return antwort;
}
#endif

namespace {

// While it lives, stdout and stderr (the file descriptors, so the libraries' output too) go to
// a temporary file; text() is what was written.
class Mitschrift {
 public:
  Mitschrift() : datei_(std::tmpfile()) {
    // Text still buffered from before must go to the old destination, so it is flushed before the
    // descriptors are switched.
    std::fflush(nullptr);
    if (datei_ == nullptr) return;
    for (int fd : {1, 2}) {
      alt_[fd - 1] = ::dup(fd);
      ::dup2(::fileno(datei_), fd);
    }
  }
  ~Mitschrift() {
    beenden();
    if (datei_ != nullptr) std::fclose(datei_);
  }
  // Ends the capture before reading; what is printed afterwards goes to the old destination again.
  // Without a temporary file the result is empty.
  std::string text() {
    beenden();
    std::string t;
    if (datei_ == nullptr) return t;
    // The duplicated descriptors share one file position, which stands behind the last output.
    std::rewind(datei_);
    char b[4096];
    std::size_t n;
    while ((n = std::fread(b, 1, sizeof b, datei_)) > 0) t.append(b, n);
    return t;
  }

 private:
  // Flushes first, so that text held in stdio buffers still lands in the temporary file, then
  // points both descriptors back.
  void beenden() {
    std::fflush(nullptr);
    for (int fd : {1, 2})
      if (alt_[fd - 1] >= 0) {
        ::dup2(alt_[fd - 1], fd);
        ::close(alt_[fd - 1]);
        // Marks the descriptor as restored, which makes the second call, from the destructor after
        // text(), do nothing here.
        alt_[fd - 1] = -1;
      }
  }
  std::FILE* datei_;
  int alt_[2] = {-1, -1};
};

}  // namespace

// The PDF is placed in t under the input's stem: "bild.tif" gives "bild.pdf". An empty wandler
// means the engine's own to_pdf.
Umwandlung umwandeln(const TempOrdner& t, const std::string& datei, Scheitern s,
                     const Wandler& wandler) {
  Umwandlung u;
  u.pdf = t / (paginor::text(paginor::pfad(datei).stem()) + ".pdf");
  {
    // The capture is confined to this block, so test failures reported below reach the real
    // output. If something other than Fehler is thrown, the destructor still restores the
    // descriptors.
    Mitschrift m;
    try {
      if (wandler)
        wandler(datei, u.pdf);
      else
        paginor::to_pdf({datei}, u.pdf);
    } catch (const paginor::Fehler& e) {
      u.fehler = e.what();
    }
    u.ausgabe = m.text();
  }
  // A failure counts against the test only with muss_gelingen; otherwise the caller finds the
  // message in u.fehler. In both cases no PDF may be left behind, and u.pdf is emptied.
  if (!u.fehler.empty()) {
    if (s == muss_gelingen) ADD_FAILURE() << u.fehler;
    EXPECT_FALSE(fs::exists(paginor::pfad(u.pdf))) << "a failed conversion leaves no PDF";
    u.pdf.clear();
    return u;
  }
  std::string bericht;
  EXPECT_TRUE(qpdf_ok(u.pdf, &bericht)) << datei << "\n" << bericht;
  u.info = pdfinfo(u.pdf);
  u.bilder = pdfimages(u.pdf);
  return u;
}

Umwandlung umwandeln(const TempOrdner& t, const std::vector<uint8_t>& bild, const std::string& name,
                     Scheitern s, const Wandler& wandler) {
  const std::string datei = t / name;
  schreiben(paginor::pfad(datei), bild);
  return umwandeln(t, datei, s, wandler);
}

fs::path korpus() {
  const fs::path p = PAGINOR_CORPUS;
  std::error_code ec;
  // An empty path tells the caller that there is no corpus folder on this machine.
  return fs::is_directory(p, ec) ? fs::canonical(p, ec) : fs::path();
}

// Each matching file must either convert into a PDF that qpdf accepts, with the page count from
// seitenzahl, or be refused with a message naming it. Returns how many converted. The entries of
// endungen must be lower case with the dot, such as ".tif", since only the file's extension is
// lowered.
int korpus_umwandeln(const std::vector<std::string>& endungen) {
  int gelesen = 0;
  // The corpus must be present: the iterator throws on the empty path korpus() gives otherwise.
  for (const auto& e : fs::recursive_directory_iterator(korpus())) {
    std::string ext = e.path().extension().string();
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (std::find(endungen.begin(), endungen.end(), ext) == endungen.end()) continue;
    SCOPED_TRACE(e.path().string());
    TempOrdner t;
    const std::string pdf = t / "k.pdf";
    const std::string m = fehlermeldung({e.path().string()}, pdf);
    if (!m.empty()) {
      EXPECT_NE(m.find(e.path().string()), std::string::npos) << m;
      continue;
    }
    EXPECT_TRUE(qpdf_ok(pdf));
    EXPECT_EQ(pdfinfo(pdf).seiten, seitenzahl(e.path()));
    ++gelesen;
  }
  return gelesen;
}

// A file that can't be opened gives an empty vector, not an error; ausfuehren on Windows relies on
// this when the status file never appeared.
std::vector<uint8_t> lesen(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void schreiben(const fs::path& p, const std::vector<uint8_t>& bytes) {
  std::ofstream o(p, std::ios::binary);
  o.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void schreiben(const fs::path& p, const std::string& text) {
  // Binary mode keeps Windows from writing LF as CR LF, which the shell script of ausfuehren
  // couldn't bear.
  std::ofstream o(p, std::ios::binary);
  o << text;
}

namespace {

// Parses a binary PPM (P6, maxval 255).
Raster ppm_lesen(const fs::path& p) {
  const std::vector<uint8_t> d = lesen(p);
  Raster r;
  std::size_t i = 0;
  // Skips white space and comments running from # to the line's end, then collects up to the next
  // white space and leaves i standing on it.
  auto token = [&]() {
    while (i < d.size() && (std::isspace(d[i]) || d[i] == '#')) {
      if (d[i] == '#')
        while (i < d.size() && d[i] != '\n') ++i;
      else
        ++i;
    }
    std::string t;
    while (i < d.size() && !std::isspace(d[i])) t += static_cast<char>(d[i++]);
    return t;
  };
  if (token() != "P6") throw std::runtime_error("kein P6: " + p.string());
  r.breite = std::stoi(token());
  r.hoehe = std::stoi(token());
  if (std::stoi(token()) != 255) throw std::runtime_error("maxval != 255: " + p.string());
  // Exactly one white-space byte separates the maxval from the pixels. Skipping more would swallow
  // samples whose value happens to be 10 or 32.
  ++i;
  const std::size_t n = std::size_t(r.breite) * r.hoehe * 3;
  if (d.size() < i + n) throw std::runtime_error("PPM zu kurz: " + p.string());
  r.rgb.assign(d.begin() + static_cast<long>(i), d.begin() + static_cast<long>(i + n));
  return r;
}

std::string zahl(double v) {
  std::ostringstream o;
  o << v;
  return o.str();
}

}  // namespace

// poppler's nearest-neighbour image drawing at exactly 1:1 drops and doubles single rows and
// columns (a rounding matter of the renderer, not of the file). At an integer upscale it
// replicates every pixel, so small pages are rendered 4x and sampled at the pixel centres.
static Raster mitten(const Raster& gross, int f) {
  if (f == 1) return gross;
  Raster r;
  r.breite = gross.breite / f;
  r.hoehe = gross.hoehe / f;
  r.rgb.resize(std::size_t(r.breite) * r.hoehe * 3);
  for (int y = 0; y < r.hoehe; ++y)
    for (int x = 0; x < r.breite; ++x) {
      // With f = 4, pixel (3, 1) is taken from (14, 6), well inside its 4 x 4 block and away from
      // edges where rounding could show a neighbour.
      const uint8_t* s = gross.px(x * f + f / 2, y * f + f / 2);
      std::copy(s, s + 3, &r.rgb[(std::size_t(y) * r.breite + x) * 3]);
    }
  return r;
}

// The limit is 1048576 pixels: a 1024 x 1024 page is still rendered at 4096 x 4096, a larger one
// at its own size, to bound time and memory.
static int faktor(double pixel) { return pixel <= 1 << 20 ? 4 : 1; }

Raster poppler_rendern(const std::string& pdf, int seite, double dpi) {
  const PdfInfo info = pdfinfo(pdf);
  const auto [w, h] = info.groessen.at(static_cast<std::size_t>(seite - 1));
  // Page sizes are in points, 72 to the inch. A page of 595 x 842 points has 500990 pixels at 72
  // dpi and is enlarged 4 times; at 144 dpi it has 2003960 and is not.
  const int f = faktor(w * h * dpi * dpi / (72.0 * 72.0));
  TempOrdner t;
  // With -singlefile pdftoppm adds just ".ppm" to this name and no page number, so the result can
  // be found without knowing how numbers are padded.
  const std::string ziel = t / "seite";
  const Lauf l =
      ausfuehren("pdftoppm -r " + zahl(dpi * f) + " -f " + std::to_string(seite) + " -l " +
                 std::to_string(seite) + " -singlefile " + q(pdf) + " " + q(ziel));
  if (l.status != 0) throw std::runtime_error("pdftoppm: " + l.ausgabe);
  return mitten(ppm_lesen(ziel + ".ppm"), f);
}

Raster mupdf_rendern(const std::string& pdf, int seite, double dpi) {
  TempOrdner t;
  const std::string ziel = t / "seite.ppm";
  const Lauf l = ausfuehren("mutool draw -q -r " + zahl(dpi) + " -c rgb -o " + q(ziel) + " " +
                            q(pdf) + " " + std::to_string(seite));
  if (l.status != 0) throw std::runtime_error("mutool: " + l.ausgabe);
  return ppm_lesen(ziel);
}

Raster poppler_rendern_auf(const std::string& pdf, int seite, int breite, int hoehe,
                           std::string* meldungen) {
  const int f = faktor(double(breite) * hoehe);
  TempOrdner t;
  const std::string ziel = t / "seite";
  const Lauf l = ausfuehren("pdftoppm -scale-to-x " + std::to_string(breite * f) + " -scale-to-y " +
                            std::to_string(hoehe * f) + " -f " + std::to_string(seite) + " -l " +
                            std::to_string(seite) + " -singlefile " + q(pdf) + " " + q(ziel));
  if (l.status != 0) throw std::runtime_error("pdftoppm: " + l.ausgabe);
  // The picture goes to a file, so the captured output holds nothing but the tool's messages.
  if (meldungen) *meldungen = l.ausgabe;
  return mitten(ppm_lesen(ziel + ".ppm"), f);
}

Raster mupdf_rendern_auf(const std::string& pdf, int seite, int breite, int hoehe,
                         std::string* meldungen) {
  TempOrdner t;
  const std::string ziel = t / "seite.ppm";
  const Lauf l =
      ausfuehren("mutool draw -q -w " + std::to_string(breite) + " -h " + std::to_string(hoehe) +
                 " -c rgb -o " + q(ziel) + " " + q(pdf) + " " + std::to_string(seite));
  if (l.status != 0) throw std::runtime_error("mutool: " + l.ausgabe);
  if (meldungen) *meldungen = l.ausgabe;
  return ppm_lesen(ziel);
}

Raster ppm_datei(const fs::path& p) { return ppm_lesen(p); }

int max_abweichung(const Raster& a, const Raster& b) {
  // 256 is more than two bytes can differ, so rasters of unequal size fail any sensible tolerance.
  if (a.breite != b.breite || a.hoehe != b.hoehe) return 256;
  int m = 0;
  for (std::size_t i = 0; i < a.rgb.size(); ++i) m = std::max(m, std::abs(a.rgb[i] - b.rgb[i]));
  return m;
}

double mittlere_abweichung(const Raster& a, const Raster& b) {
  // Empty rasters also count as different here, which avoids dividing by zero; max_abweichung
  // gives 0 for two empty ones.
  if (a.breite != b.breite || a.hoehe != b.hoehe || a.rgb.empty()) return 256;
  double s = 0;
  for (std::size_t i = 0; i < a.rgb.size(); ++i) s += std::abs(a.rgb[i] - b.rgb[i]);
  return s / static_cast<double>(a.rgb.size());
}

// Moves each stored pixel to where orientation o shows it. With o = 6, a 3 x 2 raster becomes 2 x
// 3: stored (0, 0) lands at (1, 0) and (2, 1) at (0, 2).
Raster aufrichten(const Raster& r, int o) {
  const bool quer = o >= 5 && o <= 8;
  Raster u;
  u.breite = quer ? r.hoehe : r.breite;
  u.hoehe = quer ? r.breite : r.hoehe;
  u.rgb.resize(r.rgb.size());
  const int W = r.breite, H = r.hoehe;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      int ux = x, uy = y;  // where stored (x, y) is seen (EXIF 2.32, tag 0x0112)
      switch (o) {
        case 2: ux = W - 1 - x; break;
        case 3:
          ux = W - 1 - x;
          uy = H - 1 - y;
          break;
        case 4: uy = H - 1 - y; break;
        case 5:
          ux = y;
          uy = x;
          break;
        case 6:
          ux = H - 1 - y;
          uy = x;
          break;
        case 7:
          ux = H - 1 - y;
          uy = W - 1 - x;
          break;
        case 8:
          ux = y;
          uy = W - 1 - x;
          break;
        // Orientation 1 and values outside 1 to 8 leave the raster as stored.
        default: break;
      }
      const uint8_t* s = r.px(x, y);
      // The row length is that of the turned raster, which for 5 to 8 is the stored height.
      uint8_t* d = &u.rgb[(std::size_t(uy) * u.breite + ux) * 3];
      d[0] = s[0];
      d[1] = s[1];
      d[2] = s[2];
    }
  return u;
}

PdfInfo pdfinfo(const std::string& pdf) {
  PdfInfo info;
  // Without a page range pdfinfo prints one size only; with it, each page gets a line, so page n
  // is found at groessen[n - 1].
  const Lauf l = ausfuehren("pdfinfo -f 1 -l 100000 " + q(pdf));
  if (l.status != 0) throw std::runtime_error("pdfinfo: " + l.ausgabe);
  std::istringstream in(l.ausgabe);
  std::string zeile;
  while (std::getline(in, zeile)) {
    if (zeile.rfind("Pages:", 0) == 0) info.seiten = std::stoi(zeile.substr(6));
    double w, h;
    int n;
    // A blank in the format matches any run of spaces, so padded page numbers are read too. The
    // "Pages:" line fails at the number and is not taken for a size.
    if (std::sscanf(zeile.c_str(), "Page %d size: %lf x %lf", &n, &w, &h) == 3)
      info.groessen.emplace_back(w, h);
  }
  return info;
}

std::vector<PdfBild> pdfimages(const std::string& pdf) {
  std::vector<PdfBild> bilder;
  const Lauf l = ausfuehren("pdfimages -list " + q(pdf));
  if (l.status != 0) throw std::runtime_error("pdfimages: " + l.ausgabe);
  std::istringstream in(l.ausgabe);
  std::string zeile;
  // The first two lines are the column titles and a rule of dashes.
  std::getline(in, zeile);
  std::getline(in, zeile);
  while (std::getline(in, zeile)) {
    std::istringstream z(zeile);
    PdfBild b;
    int num;
    std::string typ, interp;
    z >> b.seite >> num >> typ >> b.breite >> b.hoehe >> b.farbe >> b.komponenten >> b.bpc >> b.enc;
    // A line with too few columns or a word where a number belongs leaves the stream failed and is
    // dropped.
    if (z) bilder.push_back(b);
  }
  return bilder;
}

// Strict: qpdf exits with 3 when it has only warnings, and that counts as not ok too.
bool qpdf_ok(const std::string& pdf, std::string* ausgabe) {
  const Lauf l = ausfuehren("qpdf --check " + q(pdf));
  if (ausgabe) *ausgabe = l.ausgabe;
  return l.status == 0;
}

// n counts from 0 over the whole document in the order of the list, in which soft masks have lines
// of their own. An n past the end gives an empty vector.
std::vector<uint8_t> bildstrom(const std::string& pdf, int n) {
  // poppler's pdfimages has no raw output; it lists each image's object, qpdf prints the
  // object's stream data exactly as stored.
  const Lauf liste = ausfuehren("pdfimages -list " + q(pdf));
  if (liste.status != 0) throw std::runtime_error("pdfimages: " + liste.ausgabe);
  std::istringstream in(liste.ausgabe);
  std::string zeile;
  std::getline(in, zeile);
  std::getline(in, zeile);
  for (int i = 0; std::getline(in, zeile); ++i) {
    if (i != n) continue;
    std::istringstream z(zeile);
    // The eleventh field is the object number; the generation after it stays unread, and qpdf
    // takes a missing one as 0.
    std::string feld[11];
    for (auto& f : feld) z >> f;  // page num type width height color comp bpc enc interp object
    if (!z) break;
    TempOrdner t;
    const std::string ziel = t / "strom";
    // The stream goes to a file because ausfuehren would mix messages into it and, on Windows,
    // drop each CR byte before an LF.
    const Lauf l = ausfuehren("qpdf --show-object=" + feld[10] + " --raw-stream-data " + q(pdf) +
                              " > " + q(ziel));
    if (l.status != 0) throw std::runtime_error("qpdf --raw-stream-data: " + l.ausgabe);
    return lesen(ziel);
  }
  return {};
}

}  // namespace test
