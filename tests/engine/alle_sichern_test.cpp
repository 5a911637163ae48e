// The per-image job's files synced together: every file of a job larger than one round of the
// ring, unnamed and named ones mixed, and the first failing file in list order reported with
// its cause, whichever way the system syncs them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "system/platform.h"
#include "werkzeug.h"

namespace {

using paginor::Ordner;
using paginor::Zwischen;

struct Dateien {
  Ordner o;
  std::vector<Zwischen> z;
  explicit Dateien(const std::filesystem::path& p, std::size_t n) {
    EXPECT_EQ(paginor::ordner_oeffnen(p, o), 0);
    for (std::size_t i = 0; i < n; ++i) {
      Zwischen d;
      EXPECT_EQ(paginor::zwischen_anlegen(o, i % 3 != 0, d), 0);
      EXPECT_EQ(::write(d.fd, "%PDF", 4), 4);
      if (d.name[0] != 0) EXPECT_EQ(paginor::zwischen_zumachen(d), 0);
      z.push_back(d);
    }
  }
  ~Dateien() {
    for (Zwischen& d : z)
      if (d.fd >= 0 || d.name[0] != 0) paginor::zwischen_entfernen(o, d);
    paginor::ordner_schliessen(o);
  }
};

TEST(alle_sichern_test, every_file_is_synced_and_the_first_failure_in_list_order_is_reported) {
  test::TempOrdner t;
  Dateien d(t.pfad(), 600);  // more than two rounds of 256
  std::size_t fehlerhaft = 12345;
  EXPECT_EQ(paginor::zwischen_alle_sichern(d.o, d.z.data(), d.z.size(), fehlerhaft), 0);
  EXPECT_EQ(fehlerhaft, 12345u);

  // A descriptor that is no longer open fails with EBADF; the file after it (unnamed) would
  // too, but the first one decides. Then a named file gone from the folder: ENOENT.
  const std::size_t unbenannt = 301, danach = 302;  // i % 3 != 0: unnamed
  ASSERT_LT(d.z[unbenannt].fd, 1 << 20);
  const int fd1 = d.z[unbenannt].fd, fd2 = d.z[danach].fd;
  ASSERT_GE(fd1, 0);
  ASSERT_GE(fd2, 0);
  d.z[unbenannt].fd = 1 << 20;
  d.z[danach].fd = (1 << 20) + 1;
  EXPECT_EQ(paginor::zwischen_alle_sichern(d.o, d.z.data(), d.z.size(), fehlerhaft), EBADF);
  EXPECT_EQ(fehlerhaft, unbenannt);
  d.z[unbenannt].fd = fd1;
  d.z[danach].fd = fd2;

  const std::size_t benannt = 300;  // i % 3 == 0: named, unless the file system can't do unnamed
  if (d.z[benannt].name[0] != 0 && d.z[0].name[0] != 0) {
    Zwischen weg = d.z[benannt];
    paginor::zwischen_entfernen(d.o, weg);
    EXPECT_EQ(paginor::zwischen_alle_sichern(d.o, d.z.data(), d.z.size(), fehlerhaft), ENOENT);
    EXPECT_EQ(fehlerhaft, benannt);
    d.z[benannt] = Zwischen();
  }
}

}  // namespace
