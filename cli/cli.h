// paginor-cli's program, apart from its entry point: the system's main (start_posix.cpp,
// start_windows.cpp; CMake builds one) hands it the arguments.
#pragma once

#include <string>
#include <vector>

namespace paginor {

// The program with the arguments after its name, as UTF-8; returns the exit status.
int cli(const std::vector<std::string>& args);

}  // namespace paginor
