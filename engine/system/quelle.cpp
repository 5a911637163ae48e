#include "system/quelle.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "system/dateifehler.h"
#include "system/platform.h"

namespace paginor {

// What a Quelle and its Ausschnitte share: closed when the last of them is gone.
struct QuellInhalt {
  int fd = -1;                    // open file, or -1 for a source in memory
  std::vector<uint8_t> speicher;  // the bytes of a source in memory

  ~QuellInhalt() {
    if (fd >= 0) eingabe_schliessen(fd);
  }

  // Up to `n` bytes at `pos`; fewer only at the end of the file. Short reads (signals, network
  // file systems) are continued. Throws Fehler naming `name`.
  std::size_t lesen(const std::string& name, uint64_t pos, void* ziel, std::size_t n) const {
    if (fd < 0) {
      if (pos >= speicher.size()) return 0;
      const std::size_t k = std::min<std::size_t>(n, speicher.size() - pos);
      std::memcpy(ziel, speicher.data() + pos, k);
      return k;
    }
    std::size_t gelesen = 0;
    if (const int e = lesen_bei(fd, pos, ziel, n, gelesen))
      fehler(name, "kann nicht gelesen werden (" + ursache(e) + ")");
    return gelesen;
  }
};

Quelle::Quelle(const std::string& datei) : name_(datei), inhalt_(std::make_shared<QuellInhalt>()) {
  inhalt_->fd = eingabe_oeffnen(datei, groesse_);
  kopf_.resize(static_cast<std::size_t>(std::min<uint64_t>(groesse_, 64)));
  kopf_.resize(lesen(0, kopf_.data(), kopf_.size()));
}

Quelle::Quelle(const std::string& datei, std::vector<uint8_t> bytes)
    : name_(datei), groesse_(bytes.size()), inhalt_(std::make_shared<QuellInhalt>()) {
  inhalt_->speicher = std::move(bytes);
  const std::vector<uint8_t>& s = inhalt_->speicher;
  kopf_.assign(s.begin(), s.begin() + std::min<std::size_t>(s.size(), 64));
}

Quelle::~Quelle() = default;

std::unique_ptr<Quelle> Quelle::teilen() const {
  auto q = std::make_unique<Quelle>(name_, std::vector<uint8_t>());
  q->groesse_ = groesse_;
  q->kopf_ = kopf_;
  q->inhalt_ = inhalt_;
  return q;
}

bool Quelle::stand(Dateistand& s) const {
  return inhalt_->fd >= 0 && eingabe_stand(inhalt_->fd, s) == 0;
}

std::size_t Quelle::lesen(uint64_t pos, void* ziel, std::size_t n) {
  return inhalt_->lesen(name_, pos, ziel, n);
}

Ausschnitt Quelle::ausschnitt(uint64_t von, uint64_t laenge) const {
  Ausschnitt a;
  a.inhalt_ = inhalt_;
  a.name_ = name_;
  a.von_ = von;
  a.laenge_ = laenge;
  return a;
}

void Ausschnitt::lesen(uint64_t pos, void* ziel, std::size_t n) const {
  if (pos > laenge_ || n > laenge_ - pos || inhalt_->lesen(name_, von_ + pos, ziel, n) != n)
    fehler(name_, "wurde waehrend der Umwandlung verkuerzt");
}

}  // namespace paginor
