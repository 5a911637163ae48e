// paginor-cli's entry point where the arguments come as bytes: on POSIX systems they are the
// UTF-8 the engine takes.
#include <string>
#include <vector>

#include "cli.h"

int main(int argc, char** argv) {
  return paginor::cli(std::vector<std::string>(argv + 1, argv + argc));
}
