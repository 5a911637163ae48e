// paginor-cli's program, apart from its entry point: the system's main (start_posix.cpp,
// start_windows.cpp; CMake builds one) hands it the arguments.
#pragma once

#include <string>
#include <vector>

namespace paginor {

// The program with the arguments after its name, as UTF-8; returns the exit status. Takes the
// arguments over: the images' names move into the job's list rather than being copied, so that
// thousands of them are held once.
int cli(std::vector<std::string> args);

}  // namespace paginor
