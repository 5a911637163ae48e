// to_pdf with what only the engine's own tests pass in.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace paginor {

// Called in per-image mode with each PDF's chosen name just before it is published, so that a
// test can make a file appear at that name meanwhile.
using VorDemVeroeffentlichen = std::function<void(const std::string& name)>;

// to_pdf (paginor_engine.h), calling `vor_dem_veroeffentlichen` unless it is empty.
std::vector<std::string> _to_pdf(const std::vector<std::string>& files, const std::string& out,
                                 bool single,
                                 const VorDemVeroeffentlichen& vor_dem_veroeffentlichen);

}  // namespace paginor
