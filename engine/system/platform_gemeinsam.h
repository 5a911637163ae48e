// What the POSIX and the Windows implementation of platform.h share: the random names of
// temporary files and the list of them that a signal handler removes. Included by posix.cpp and
// windows.cpp only.
#pragma once

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <new>
#include <random>
#include <vector>

namespace paginor {

// A random number for the names of temporary files.
inline unsigned zufallszahl() {
  static std::mutex schutz;
  static std::mt19937_64 zufall{std::random_device{}()};
  std::lock_guard<std::mutex> halten(schutz);
  return static_cast<unsigned>(zufall());
}

// ".paginor-XXXXXXXX.tmp" with a random number; the pattern tells the user whose file it is.
template <std::size_t N>
void zufallsname(char (&name)[N]) {
  static_assert(N >= 22);
  std::snprintf(name, N, ".paginor-%08x.tmp", zufallszahl());
}

// Creates something under one name after another: `naechster()` writes the next name into
// `name`, `anlegen(name)` tries it and returns 0 or errno; a name that is taken (EEXIST) means
// another try. Returns 0, the first other errno, or EEXIST when all `versuche` met a taken name
// (a folder flooded with them). `name` is "" on failure.
template <typename Naechster, typename Anlegen>
int mit_freiem_namen(int versuche, char* name, Naechster naechster, Anlegen anlegen) {
  for (int versuch = 0; versuch < versuche; ++versuch) {
    naechster();
    const int e = anlegen(static_cast<const char*>(name));
    if (e == 0) return 0;
    if (e != EEXIST) {
      name[0] = 0;
      return e;
    }
  }
  name[0] = 0;
  return EEXIST;
}

// The same under fresh random names.
template <std::size_t N, typename Anlegen>
int mit_zufallsnamen(char (&name)[N], Anlegen anlegen) {
  return mit_freiem_namen(
      100, name, [&] { zufallsname(name); }, anlegen);
}

// The list of named temporary files that a signal handler removes before the process ends.
// The handler only reads it: entries live in blocks that are never freed, and an entry is in
// use while its `ordner` holds a folder (POSIX: its descriptor; Windows: 1). Adding and taking
// out happens under a mutex, outside the handler. `Inhalt` is what the handler needs to remove
// the file.
template <typename Inhalt>
class Aufraeumliste {
 public:
  static constexpr int block_groesse = 128;
  struct Eintrag {
    std::atomic<int> ordner{-1};
    Inhalt inhalt{};
  };
  struct Block {
    Eintrag e[block_groesse];
    std::atomic<Block*> naechster{nullptr};
  };

  // Takes a free entry, fills it and makes it visible. Returns its number, or -1 when out of
  // memory.
  template <typename Fuellen>
  int eintragen(int ordner, Fuellen fuellen) {
    std::lock_guard<std::mutex> halten(schutz_);
    int nr;
    if (!frei_.empty()) {
      nr = frei_.back();
      frei_.pop_back();
    } else {
      nr = anzahl_;
      if (nr % block_groesse == 0 && nr > 0) {
        Block* neu = new (std::nothrow) Block;
        if (neu == nullptr) return -1;
        Block* letzter = bloecke_.back();
        try {
          bloecke_.push_back(neu);
        } catch (const std::bad_alloc&) {
          delete neu;
          return -1;
        }
        letzter->naechster.store(neu, std::memory_order_release);
      }
      ++anzahl_;
    }
    Eintrag& e = eintrag(nr);
    fuellen(e.inhalt);
    e.ordner.store(ordner, std::memory_order_release);
    return nr;
  }

  void austragen(int nr) {
    if (nr < 0) return;
    std::lock_guard<std::mutex> halten(schutz_);
    eintrag(nr).ordner.store(-1, std::memory_order_release);
    try {
      frei_.push_back(nr);
    } catch (const std::bad_alloc&) {
      // The entry is simply not used again.
    }
  }

  // For the signal handler: calls `weg` for every entry in use. Only atomic loads.
  template <typename Weg>
  void alle(Weg weg) {
    for (Block* b = &erster_; b != nullptr; b = b->naechster.load(std::memory_order_acquire))
      for (Eintrag& e : b->e) {
        const int ordner = e.ordner.load(std::memory_order_acquire);
        if (ordner >= 0) weg(ordner, e.inhalt);
      }
  }

 private:
  Eintrag& eintrag(int nr) { return bloecke_[nr / block_groesse]->e[nr % block_groesse]; }

  std::mutex schutz_;
  Block erster_;
  std::vector<Block*> bloecke_{&erster_};
  std::vector<int> frei_;
  int anzahl_ = 0;
};

}  // namespace paginor
