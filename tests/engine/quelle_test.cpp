// Opening inputs: only regular files are images, nothing blocks on opening, the format is told
// from the first bytes before the rest is read, and a page whose stream is the input's own
// bytes reads them from the file when it is written, as they were when the file was checked.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "einzeln.h"
#include "bilder.h"
#include "formats/formats.h"
#include "paginor_engine.h"
#include "pdf/pdf_schreiber.h"
#include "pdf/seite.h"
#include "system/quelle.h"
#include "werkzeug.h"

namespace {

namespace fs = std::filesystem;

// A UNIX socket bound at `p`; closed (the name stays) on destruction.
class Socket {
 public:
  explicit Socket(const fs::path& p) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", p.c_str());
    ok_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return ok_; }

 private:
  int fd_ = -1;
  bool ok_ = false;
};

TEST(quelle_test, fifo_device_socket_and_folder_fail_at_once_with_a_message_naming_them) {
  test::TempOrdner t;
  const std::string fifo = t / "warten.jpg";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string ordner = t / "ordner.png";
  fs::create_directory(ordner);
  // A short path: socket names are limited to about 100 bytes.
  const std::string sock = "/tmp/paginor-sock-" + std::to_string(::getpid()) + ".jpg";
  ::unlink(sock.c_str());
  Socket s(sock);
  ASSERT_TRUE(s.ok());

  struct Fall {
    std::string datei;
    const char* ursache;
  } faelle[] = {
      {fifo, "ist eine Pipe (FIFO), keine Bilddatei"},
      {"/dev/null", "ist ein Geraet, keine Bilddatei"},
      {"/dev/zero", "ist ein Geraet, keine Bilddatei"},
      {sock, "ist ein Socket, keine Bilddatei"},
      {ordner, "ist ein Ordner, keine Datei"},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.datei);
    const std::string out = t / "aus.pdf";
    EXPECT_EQ(test::fehlermeldung({f.datei}, out), f.datei + ": " + f.ursache);
    EXPECT_EQ(test::fehlermeldung({f.datei}, t.pfad().string(), false), f.datei + ": " + f.ursache);
    EXPECT_FALSE(fs::exists(out));
  }
  ::unlink(sock.c_str());
  // The FIFO was never opened for reading in a way that waits: a writer opening it without
  // blocking finds no reader.
  const int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
  EXPECT_EQ(w, -1);
  if (w >= 0) ::close(w);
}

TEST(quelle_test, a_huge_file_that_is_no_image_is_refused_from_its_first_bytes) {
  // 3 GB, sparse: it takes no disk space, and reading it whole would take 3 GB of memory (the
  // benchmark's memory figures show that it is not read).
  test::TempOrdner t;
  const std::string gross = t / "gross.jpg";
  const int fd = ::open(gross.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "kein Bild", 9), 9);
  ASSERT_EQ(::ftruncate(fd, off_t{3} << 30), 0);
  ::close(fd);
  EXPECT_EQ(
      test::fehlermeldung({gross}, t / "aus.pdf"),
      gross + ": kein erkanntes Bildformat (erwartet JPEG, PNG, BMP, TIFF, WebP, HEIC oder AVIF)");
  EXPECT_FALSE(fs::exists(t / "aus.pdf"));
}

TEST(quelle_test, a_file_that_shrinks_after_opening_is_read_as_it_is_now) {
  test::TempOrdner t;
  const std::string f = t / "a.bin";
  std::vector<uint8_t> bytes(100000);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
  test::schreiben(f, bytes);
  paginor::Quelle q(f);
  EXPECT_EQ(q.groesse(), bytes.size());
  ASSERT_EQ(q.kopf().size(), 64u);
  EXPECT_EQ(std::memcmp(q.kopf().data(), bytes.data(), 64), 0);
  const paginor::Ausschnitt a = q.ausschnitt(1000, 50000);

  fs::resize_file(f, 30000);
  std::vector<uint8_t> jetzt(bytes.size());
  jetzt.resize(q.lesen(0, jetzt.data(), jetzt.size()));
  EXPECT_EQ(jetzt, std::vector<uint8_t>(bytes.begin(), bytes.begin() + 30000));
  uint8_t b[16];
  EXPECT_EQ(q.lesen(29990, b, sizeof b), 10u);
  a.lesen(0, b, sizeof b);  // still there
  EXPECT_EQ(std::memcmp(b, bytes.data() + 1000, sizeof b), 0);
  try {
    a.lesen(40000, b, sizeof b);
    ADD_FAILURE() << "no failure";
  } catch (const paginor::Fehler& e) {
    EXPECT_EQ(std::string(e.what()), f + ": wurde waehrend der Umwandlung verkuerzt");
  }
}

// The PDF the writer makes of one page.
std::string pdf_von(const paginor::Seite& s, const fs::path& p) {
  std::FILE* d = std::fopen(p.c_str(), "wb");
  paginor::PdfSchreiber w(d, p.string());
  w.seite(s);
  w.abschliessen();
  std::fclose(d);
  const std::vector<uint8_t> b = test::lesen(p);
  return std::string(b.begin(), b.end());
}

TEST(quelle_test, a_jpeg_streamed_from_its_file_gives_the_same_pdf_as_one_held_in_memory) {
  // Sizes around the writer's buffer and the hash's sampling steps: a last piece shorter than
  // a sample, one that is a whole number of buffers, small ones written at once.
  test::TempOrdner t;
  test::Raster r = test::muster(64, 48);
  const std::vector<uint8_t> jpeg = test::jpeg_bauen(r);
  for (std::size_t groesse :
       {jpeg.size(), std::size_t{65536}, std::size_t{65537}, std::size_t{1} << 20,
        (std::size_t{3} << 20) + 100, (std::size_t{2} << 20) + 65536 * 5 + 300}) {
    SCOPED_TRACE(groesse);
    // Bytes after EOI are allowed and pass through with the rest.
    std::vector<uint8_t> bytes = jpeg;
    for (std::size_t i = bytes.size(); i < groesse; ++i)
      bytes.push_back(static_cast<uint8_t>(i * 31 + i / 997));
    const std::string f = t / "x.jpg";
    test::schreiben(f, bytes);

    paginor::Quelle q(f);
    paginor::Bild b = test::jpeg_laden(q);
    const auto* jpeg = std::get_if<paginor::JpegDaten>(&b.ablage);
    ASSERT_NE(jpeg, nullptr);
    ASSERT_TRUE(std::holds_alternative<paginor::Ausschnitt>(jpeg->bytes));
    EXPECT_TRUE(std::get<paginor::Ausschnitt>(jpeg->bytes));
    paginor::Seite gestreamt = test::seite_vorbereiten(f, std::move(b));
    paginor::Seite im_speicher = gestreamt;
    im_speicher.strom_aus_datei = {};
    im_speicher.strom = bytes;

    const std::string a = pdf_von(gestreamt, t.pfad() / "a.pdf");
    const std::string c = pdf_von(im_speicher, t.pfad() / "b.pdf");
    EXPECT_TRUE(a == c);
    EXPECT_TRUE(test::qpdf_ok(t / "a.pdf"));
    EXPECT_EQ(test::bildstrom(t / "a.pdf"), bytes);
  }
}

TEST(quelle_test, a_jpeg_cut_short_between_loading_and_writing_fails_naming_it) {
  test::TempOrdner t;
  const std::vector<uint8_t> jpeg = test::jpeg_bauen(test::muster(640, 480));
  const std::string f = t / "x.jpg";
  test::schreiben(f, jpeg);
  paginor::Quelle q(f);
  paginor::Seite s = test::seite_vorbereiten(f, test::jpeg_laden(q));
  fs::resize_file(f, jpeg.size() / 2);
  try {
    pdf_von(s, t.pfad() / "a.pdf");
    ADD_FAILURE() << "no failure";
  } catch (const paginor::Fehler& e) {
    EXPECT_EQ(std::string(e.what()), f + ": wurde waehrend der Umwandlung verkuerzt");
  }
}

}  // namespace
