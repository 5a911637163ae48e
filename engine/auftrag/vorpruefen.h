// The scan check of the JPEGs ahead of the one being loaded, on a few threads beside the job's:
// a job of dense photos otherwise spends most of its time checking each one's scan data, one
// after the other.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "formats/formats.h"
#include "system/platform.h"

namespace paginor {

// One job's checks ahead. The job calls vor_dem_laden(i) before it loads entry i; the checks of
// the next few entries then start, on at most one thread fewer than the processors the process
// may use, so that memory and open files stay bounded. What a check found is taken only by the
// load of its own entry, and only while the file is in the state it was checked in: so each
// entry still fails or passes exactly as it would alone, and in list order. The destructor
// waits for the checks under way: no thread outlives the job.
class Vorpruefung final : public JpegVorpruefung {
 public:
  explicit Vorpruefung(const std::vector<std::string>& files);
  ~Vorpruefung();
  Vorpruefung(const Vorpruefung&) = delete;
  Vorpruefung& operator=(const Vorpruefung&) = delete;

  // Entry `i` of the list loads next.
  void vor_dem_laden(std::size_t i);

  // The outcome for entry i's file if its check ran ahead on the state `quelle` has now. A check
  // under way is waited for; one not yet begun is left to the caller.
  std::optional<std::string> entropie_befund(const Quelle& quelle) override;

 private:
  enum class Zustand { wartet, laeuft, fertig };
  struct Eintrag {
    Zustand zustand = Zustand::wartet;
    std::optional<std::string> befund;  // nullopt: nothing to take (see jpeg_entropie_vorab)
    Dateistand stand;                   // the file's state all through the check
  };

  // A thread's loop: the first waiting entry checked, one after another.
  void arbeiten();
  // Checks the first waiting entry, `lk` released meanwhile.
  void pruefen(std::unique_lock<std::mutex>& lk);

  const std::vector<std::string>& files_;
  std::size_t voraus_ = 0;  // how many entries after the current one are checked ahead
  std::mutex m_;
  std::condition_variable arbeit_, fertig_;
  std::deque<std::size_t> warteschlange_;  // entries whose check has not begun, in list order
  std::map<std::size_t, Eintrag> eintraege_;
  std::size_t aktuell_ = 0, geplant_bis_ = 0;
  bool ohne_stand_ = false;  // the system tells no file state: nothing can be taken
  bool ende_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace paginor
