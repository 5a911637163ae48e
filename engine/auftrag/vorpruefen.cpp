#include "auftrag/vorpruefen.h"

#include <algorithm>
#include <chrono>

#include "system/quelle.h"

namespace paginor {

namespace {

// Threads at most, each checking one entry: each check holds one open file, a read buffer and,
// for a progressive JPEG, one bit per coefficient.
constexpr std::size_t hoechstens_threads = 8;

// How long the job's thread waits for a check under way before it checks a later entry itself
// (entropie_befund): longer than a small JPEG's check, short beside a photo's (bench/notes.md).
constexpr std::chrono::microseconds geduld{1000};

}  // namespace

Vorpruefung::Vorpruefung(const std::vector<std::string>& files) : files_(files) {
  const unsigned kerne = rechenkerne();
  // Each check holds a file open: the job's thread helping (entropie_befund) one of them.
  const std::size_t dateien = nebenbei_deskriptoren();
  if (files.size() < 2 || kerne < 2 || dateien < 2) return;
  // Twice as many entries ahead as threads, and one more: while the job's thread checks one
  // itself (waiting for the next one's check), the threads go on with the entries after it
  // instead of running out of them. What waits holds no file, only its place in the queue.
  const std::size_t threads =
      std::min<std::size_t>({kerne - 1, hoechstens_threads, files.size() - 1, dateien - 1});
  voraus_ = 2 * threads + 1;
  threads_.reserve(threads);
  try {
    for (std::size_t t = 0; t < threads; ++t)
      threads_.push_back(nebenthread([this] { arbeiten(); }));
  } catch (...) {
    // Fewer threads than asked for (or none): the job checks the rest itself.
    if (threads_.empty()) voraus_ = 0;
  }
}

Vorpruefung::~Vorpruefung() {
  {
    std::lock_guard<std::mutex> lk(m_);
    ende_ = true;
  }
  arbeit_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void Vorpruefung::vor_dem_laden(std::size_t i) {
  if (voraus_ == 0) return;
  std::size_t neu = 0;
  {
    std::lock_guard<std::mutex> lk(m_);
    aktuell_ = i;
    // What earlier entries found is no use any more; a check of one still under way ends alone.
    eintraege_.erase(eintraege_.begin(), eintraege_.lower_bound(i));
    while (!warteschlange_.empty() && warteschlange_.front() < i) warteschlange_.pop_front();
    if (ohne_stand_) return;
    const std::size_t bis = std::min(files_.size(), i + 1 + voraus_);
    for (std::size_t j = std::max(geplant_bis_, i + 1); j < bis; ++j) {
      eintraege_[j] = Eintrag{};
      warteschlange_.push_back(j);
      ++neu;
    }
    geplant_bis_ = std::max(geplant_bis_, bis);
  }
  // As many threads woken as there are new entries: mostly one, as the job moves on by one.
  if (neu == 1)
    arbeit_.notify_one();
  else if (neu > 1)
    arbeit_.notify_all();
}

std::optional<std::string> Vorpruefung::entropie_befund(const Quelle& quelle) {
  if (voraus_ == 0) return std::nullopt;
  std::unique_lock<std::mutex> lk(m_);
  const auto it = eintraege_.find(aktuell_);
  if (it == eintraege_.end() || files_[aktuell_] != quelle.name()) return std::nullopt;
  Eintrag& e = it->second;
  if (e.zustand == Zustand::wartet) {
    // Not begun: the caller checks it now rather than wait for a thread to be free.
    warteschlange_.erase(std::find(warteschlange_.begin(), warteschlange_.end(), aktuell_));
    eintraege_.erase(it);
    return std::nullopt;
  }
  // Under way on a thread: meanwhile the job's thread checks an entry further on itself rather
  // than wait idle, once the wait is longer than a small file's check takes. With more than one
  // thread it waits that long first: where files are small, the threads keep ahead of it and a
  // check it took on would hold it up past the end of the one it waits for; where they are
  // large, it is one checker more.
  const auto frist = std::chrono::steady_clock::now() + geduld;
  bool helfen = threads_.size() == 1;
  while (e.zustand != Zustand::fertig) {
    if (helfen && !warteschlange_.empty())
      pruefen(lk);
    else if (helfen)
      fertig_.wait(lk);
    else
      helfen = fertig_.wait_until(lk, frist) == std::cv_status::timeout;
  }
  std::optional<std::string> befund = std::move(e.befund);
  const Dateistand vorher = e.stand;
  eintraege_.erase(it);
  lk.unlock();
  // A file written, replaced or touched since its check is checked again.
  Dateistand jetzt;
  if (!befund || !quelle.stand(jetzt) || jetzt != vorher) return std::nullopt;
  return befund;
}

void Vorpruefung::pruefen(std::unique_lock<std::mutex>& lk) {
  const std::size_t i = warteschlange_.front();
  warteschlange_.pop_front();
  eintraege_[i].zustand = Zustand::laeuft;
  const std::string& datei = files_[i];
  lk.unlock();
  Eintrag fund;
  bool stand_bekannt = true;
  try {
    Quelle quelle(datei);
    Dateistand vorher, nachher;
    if (!quelle.stand(vorher)) {
      stand_bekannt = false;
    } else if (ist_jpeg(quelle.kopf())) {
      std::optional<std::string> befund = jpeg_entropie_vorab(quelle);
      if (quelle.stand(nachher) && nachher == vorher) {
        fund.befund = std::move(befund);
        fund.stand = vorher;
      }
    }
  } catch (...) {
    // Whatever fails here fails the load again, in its turn, with its own message.
    fund.befund.reset();
  }
  lk.lock();
  if (!stand_bekannt) ohne_stand_ = true;
  // The job may have gone past this entry meanwhile; then nobody wants what it found.
  if (const auto it = eintraege_.find(i); it != eintraege_.end()) {
    it->second.befund = std::move(fund.befund);
    it->second.stand = fund.stand;
    it->second.zustand = Zustand::fertig;
  }
  fertig_.notify_all();
}

void Vorpruefung::arbeiten() {
  std::unique_lock<std::mutex> lk(m_);
  for (;;) {
    arbeit_.wait(lk, [&] { return ende_ || !warteschlange_.empty(); });
    if (ende_) return;
    pruefen(lk);
  }
}

}  // namespace paginor
