// The main of a fuzz target built without libFuzzer: runs the target once on every file named on
// the command line and on every regular file below a named folder, in sorted order, so that
// ctest replays the kept inputs in any build. A crash ends the run as it would in the fuzzer;
// a path that does not exist counts as an empty folder.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* d, size_t n);

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  std::vector<fs::path> dateien;
  for (int i = 1; i < argc; ++i) {
    const fs::path p = argv[i];
    std::error_code ec;
    if (fs::is_directory(p, ec)) {
      for (const auto& e : fs::recursive_directory_iterator(p))
        if (e.is_regular_file() && e.path().filename().string()[0] != '.')
          dateien.push_back(e.path());
    } else if (fs::exists(p, ec)) {
      dateien.push_back(p);
    }
  }
  std::sort(dateien.begin(), dateien.end());
  for (const fs::path& p : dateien) {
    std::ifstream in(p, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    if (!in.eof() && in.fail()) {
      std::fprintf(stderr, "%s: kann nicht gelesen werden\n", p.string().c_str());
      return 1;
    }
    std::fprintf(stderr, "%s\n", p.string().c_str());
    // A copy of exactly the file's size, so ASan catches a read one past the end.
    std::vector<uint8_t> genau(bytes);
    LLVMFuzzerTestOneInput(genau.empty() ? nullptr : genau.data(), genau.size());
  }
  std::printf("%zu Eingaben ohne Befund\n", dateien.size());
  return 0;
}
