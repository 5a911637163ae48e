// The scan checks run ahead of loading (auftrag/vorpruefen.h): what one found is taken only for
// the file in the state it was checked in.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "auftrag/vorpruefen.h"
#include "bilder.h"
#include "system/platform.h"
#include "system/quelle.h"
#include "werkzeug.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Entry 1 written over in place after its check ran ahead (same size, its old modification
// time put back) is not taken from the check; entry 2, untouched, is.
TEST(vorpruefen_test, a_file_written_after_its_check_is_checked_again_at_its_load) {
  if (paginor::rechenkerne() < 2) GTEST_SKIP() << "one processor: nothing runs ahead";
  if (paginor::nebenbei_deskriptoren() == 0) GTEST_SKIP() << "this system runs no checks ahead";
  const Bytes jpeg = test::jpeg_bauen(test::muster(64, 48));
  test::TempOrdner t;
  const std::vector<std::string> files = {t / "a.jpg", t / "b.jpg", t / "c.jpg"};
  for (const std::string& f : files) test::schreiben(f, jpeg);
  // A check ahead has to have run for the case to say anything: waited for, a little longer
  // each round on a busy machine.
  bool gelaufen = false;
  for (int runde = 1; runde <= 20 && !gelaufen; ++runde) {
    paginor::Vorpruefung v(files);
    v.vor_dem_laden(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(20 * runde));
    const auto zeit = std::filesystem::last_write_time(files[1]);
    Bytes anders = jpeg;
    anders[anders.size() - 10] ^= 0x5A;
    test::schreiben(files[1], anders);
    std::filesystem::last_write_time(files[1], zeit);
    v.vor_dem_laden(1);
    {
      paginor::Quelle q(files[1]);
      EXPECT_EQ(v.entropie_befund(q), std::nullopt);
    }
    v.vor_dem_laden(2);
    paginor::Quelle q(files[2]);
    const std::optional<std::string> befund = v.entropie_befund(q);
    if (befund) {
      EXPECT_EQ(*befund, "");
    }
    gelaufen = befund.has_value();
    test::schreiben(files[1], jpeg);
  }
  EXPECT_TRUE(gelaufen);
}

}  // namespace
