// to_pdf with what only the engine's own tests pass in.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace paginor {

// Called with each PDF's chosen name (in collected mode the destination) just before it is
// published, so that a test can make a file appear at that name, rename the folder or stop the
// process meanwhile.
using VorDemVeroeffentlichen = std::function<void(const std::string& name)>;

// to_pdf (paginor_engine.h), calling `vor_dem_veroeffentlichen` unless it is empty.
// nur_benannte: every temporary file is a named one, as on systems without unnamed files, so
// that way is tested on every machine.
std::vector<std::string> _to_pdf(const std::vector<std::string>& files, const std::string& out,
                                 bool single,
                                 const VorDemVeroeffentlichen& vor_dem_veroeffentlichen,
                                 bool nur_benannte = false);

}  // namespace paginor
