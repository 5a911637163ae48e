// Output names for one PDF per image.
#pragma once

#include <map>
#include <set>
#include <string>

namespace paginor {

// The file name without its extension. The extension runs from the last dot, provided some
// character before that dot is not a dot: "scan.2024.jpg" -> "scan.2024", ".a.png" -> ".a",
// "a..png" -> "a.", while ".png" and "..png" have no extension and stay whole.
std::string _stamm(const std::string& name);

// Per folder and stem, the number of the first candidate _freier_name asks about: every one
// before it is in `belegt` already.
using Suchanfaenge = std::map<std::string, unsigned long long>;

// The first free name among outdir/base.pdf, outdir/base_2.pdf, outdir/base_3.pdf, ...: free
// means not in `belegt` (the file names taken in outdir, without the folder: one set for each
// outdir; exact text, asked first), no name the system keeps for a device (geraetename:
// Windows' NUL, CON, ...) and nothing at that path on disk (a path whose existence can't be
// determined counts as free). Its file name is added to `belegt`. An empty outdir
// gives a bare file name. A stem whose part before a dot is a device name gets its number there
// (aux.x: aux.x.pdf taken, then aux_2.x.pdf).
// `suchanfaenge`, when given (the same map for every call of one job), lets the search start
// after the names of a stem that are in `belegt` already: the same name comes out, with the same
// disk tests, but the n-th image of one stem costs no walk past n-1 names.
std::string _freier_name(const std::string& outdir, const std::string& base,
                         std::set<std::string>& belegt, Suchanfaenge* suchanfaenge = nullptr);

}  // namespace paginor
