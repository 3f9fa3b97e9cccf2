// Fuzz target: the option values of `cfgdb run`, through cfgdb::cli::Run,
// which checks them before anything starts and then applies them to the
// simulated foundation. One option a line, as it would be written on the
// command line with one space after the option name:
//
//   --hobs-before N
//   --pool BYTES
//   --no-variable-service
//   --var GUID:NAME=HEX
//   --fixed ADDR=HEX
//
// Other lines are ignored. The image is the fuzz board and the script a few
// reads that the options change, both written to a private folder once.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_board.h"
#include "tools/cfgdb/run_command.h"

namespace {

// Reads of the board that --var, --no-variable-service, --pool and
// --hobs-before change. The fixed tokens are not read: the options need
// not place their bytes, and the module reads a fixed address unchecked.
constexpr char kScript[] =
    "GetLocal32 10\n"
    "GetLocalPtr 11\n"
    "GetLocalSize 11\n"
    "GetLocalPtr 12\n"
    "GetLocal8 16\n"
    "GetLocalPtr 8\n"
    "pool\n";

struct Files {
  std::string Folder;
  std::string Image;
  std::string Script;

  Files() {
    char Template[] = "/tmp/cfgdb-fuzz-run-XXXXXX";
    if (mkdtemp(Template) == nullptr) {
      std::perror("run options target: mkdtemp");
      std::abort();
    }
    Folder = Template;
    Image = Folder + "/board.bin";
    Script = Folder + "/script";
    const std::vector<std::uint8_t> &Bytes = cfgdb::fuzz::BoardImage();
    Write(Image, Bytes.data(), Bytes.size());
    Write(Script, kScript, sizeof(kScript) - 1);
  }
  ~Files() {
    unlink(Image.c_str());
    unlink(Script.c_str());
    rmdir(Folder.c_str());
  }

  static void Write(const std::string &Path, const void *Data, std::size_t Size) {
    std::FILE *File = std::fopen(Path.c_str(), "wb");
    if (File == nullptr || std::fwrite(Data, 1, Size, File) != Size || std::fclose(File) != 0) {
      std::perror("run options target: writing its files");
      std::abort();
    }
  }
};

const Files &TheFiles() {
  static const Files Made;
  return Made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *Data, std::size_t Size) {
  cfgdb::cli::RunOptions Options;
  Options.Image = TheFiles().Image;
  Options.Script = TheFiles().Script;
  const std::string_view Text(reinterpret_cast<const char *>(Data), Size);
  std::size_t Start = 0;
  while (Start < Text.size()) {
    std::size_t End = Text.find('\n', Start);
    if (End == std::string_view::npos) {
      End = Text.size();
    }
    const std::string_view Line = Text.substr(Start, End - Start);
    Start = End + 1;
    const std::size_t Space = Line.find(' ');
    const std::string_view Name = Line.substr(0, Space);
    const std::string Value(Space == std::string_view::npos ? std::string_view() : Line.substr(Space + 1));
    if (Name == "--hobs-before") {
      Options.HobsBefore = Value;
    } else if (Name == "--pool") {
      Options.Pool = Value;
    } else if (Name == "--no-variable-service") {
      Options.NoVariableService = true;
    } else if (Name == "--var") {
      Options.Variables.push_back(Value);
    } else if (Name == "--fixed") {
      Options.Fixed.push_back(Value);
    }
  }
  const int Status = cfgdb::cli::Run(Options);
  if (Status != 0 && Status != 2) {
    std::fprintf(stderr, "run options target: Run answered %d\n", Status);
    std::abort();
  }
  return 0;
}
