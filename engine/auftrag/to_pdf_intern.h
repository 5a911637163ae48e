// The job behind to_pdf, with the points where the engine's own tests step in.
#pragma once

#include <string>
#include <vector>

#include "auftrag/zwischendatei.h"
#include "codec/auslagerung.h"

namespace paginor {

// One to_pdf job. to_pdf runs it as it is; a test derives from it to act at a point of the job
// that no input can reach: a file appearing at a name, the folder renamed or the process
// stopped just before publishing, or named temporary files as on systems without unnamed ones.
// A test may also give the job other bounds for its scratch file.
class Auftrag {
 public:
  Auftrag() = default;
  explicit Auftrag(const Auslagerung& auslagerung) : auslagerung_(auslagerung) {}
  virtual ~Auftrag() = default;

  // to_pdf (paginor_engine.h).
  std::vector<std::string> ausfuehren(const std::vector<std::string>& files, const std::string& out,
                                      bool single) const;

  // Called with each PDF's chosen name (in collected mode the destination) just before it is
  // published, once its data is durable. The job itself does nothing here.
  virtual void vor_dem_veroeffentlichen(const std::string& name) const;

  // A temporary file for the PDF `ziel` in `ordner`, unnamed if `namenlos_erlaubt` and the
  // system can (see Zwischendatei).
  virtual Zwischendatei zwischendatei(const Zielordner& ordner, const std::string& ziel,
                                      bool namenlos_erlaubt) const;

  // When a picture's working data goes to a scratch file (auslagerung.h): Auslagerung{} for
  // to_pdf.
  const Auslagerung& auslagerung() const { return auslagerung_; }

 private:
  Auslagerung auslagerung_;
};

}  // namespace paginor
