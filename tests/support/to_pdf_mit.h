// to_pdf with the engine's test points (paginor::Auftrag): for the engine's tests only, which
// see the engine's internal headers.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "auftrag/to_pdf_intern.h"

namespace test {

// Called with each PDF's chosen name (in collected mode the destination) just before it is
// published, so that a test can make a file appear at that name, rename the folder or stop the
// process meanwhile.
using VorDemVeroeffentlichen = std::function<void(const std::string& name)>;

// to_pdf, calling `vor` (unless empty) before each PDF is published; with `nur_benannte` every
// temporary file is a named one, as on systems without unnamed files, so that this way is
// tested on every machine.
inline std::vector<std::string> to_pdf_mit(const std::vector<std::string>& files,
                                           const std::string& out, bool single,
                                           VorDemVeroeffentlichen vor, bool nur_benannte = false) {
  class Auftrag : public paginor::Auftrag {
   public:
    Auftrag(VorDemVeroeffentlichen vor, bool nur_benannte)
        : vor_(std::move(vor)), nur_benannte_(nur_benannte) {}
    void vor_dem_veroeffentlichen(const std::string& name) const override {
      if (vor_) vor_(name);
    }
    paginor::Zwischendatei zwischendatei(const paginor::Zielordner& ordner, const std::string& ziel,
                                         bool namenlos_erlaubt) const override {
      return paginor::Zwischendatei(ordner, ziel, namenlos_erlaubt && !nur_benannte_);
    }

   private:
    VorDemVeroeffentlichen vor_;
    bool nur_benannte_;
  };
  return Auftrag(std::move(vor), nur_benannte).ausfuehren(files, out, single);
}

// to_pdf as a job whose pictures go to a scratch file as `a` says (auslagerung.h) instead of as
// the product's: lowered, small pictures take that way and make its windows move.
inline std::vector<std::string> to_pdf_ausgelagert(const std::vector<std::string>& files,
                                                   const std::string& out, bool single,
                                                   const paginor::Auslagerung& a) {
  return paginor::Auftrag(a).ausfuehren(files, out, single);
}

}  // namespace test
