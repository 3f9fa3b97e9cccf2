// Replays a fuzz target's corpus without libFuzzer: every file named on the
// command line, or found directly in a named folder, is fed once through the
// target's entry function, in name order. A crash, a sanitizer report or an
// abort of the target fails the test; nothing depends on time.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *Data, std::size_t Size);

int main(int argc, char **argv) {
  std::vector<std::filesystem::path> Inputs;
  for (int Index = 1; Index < argc; ++Index) {
    const std::filesystem::path Named(argv[Index]);
    if (std::filesystem::is_directory(Named)) {
      for (const auto &Entry : std::filesystem::directory_iterator(Named)) {
        if (Entry.is_regular_file()) {
          Inputs.push_back(Entry.path());
        }
      }
    } else {
      Inputs.push_back(Named);
    }
  }
  // An empty or misnamed corpus would pass without testing anything.
  if (Inputs.empty()) {
    std::fprintf(stderr, "usage: %s CORPUS_FOLDER_OR_FILE...; no inputs found\n", argc > 0 ? argv[0] : "replay");
    return 1;
  }
  std::sort(Inputs.begin(), Inputs.end());
  for (const std::filesystem::path &Input : Inputs) {
    std::ifstream File(Input, std::ios::binary);
    if (!File) {
      std::fprintf(stderr, "%s: cannot be read\n", Input.c_str());
      return 1;
    }
    const std::vector<char> Bytes((std::istreambuf_iterator<char>(File)), std::istreambuf_iterator<char>());
    // A heap block of exactly the input's length, as libFuzzer passes, so
    // that a read past its end is caught; never NULL, even when empty.
    const std::unique_ptr<std::uint8_t[]> Exact(new std::uint8_t[Bytes.size()]);
    std::copy(Bytes.begin(), Bytes.end(), Exact.get());
    LLVMFuzzerTestOneInput(Exact.get(), Bytes.size());
  }
  std::printf("replayed %zu inputs\n", Inputs.size());
  return 0;
}
