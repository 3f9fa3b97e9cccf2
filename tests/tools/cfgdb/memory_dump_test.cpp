// The boot stub's COM3 memory stream saved as a dump: a stream whose memory
// would run past the top of the 32-bit address space is refused in words and
// leaves no dump behind; one that ends at the very top is saved.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "boot/dump_stream.h"
#include "tools/cfgdb/memory_dump.h"

namespace cfgdb::cli {
namespace {

void PutU32(std::vector<std::uint8_t> &Bytes, std::size_t At, std::uint32_t Value) {
  for (int I = 0; I < 4; ++I) {
    Bytes[At + I] = static_cast<std::uint8_t>(Value >> (8 * I));
  }
}

// A stream as the stub sends it: the head, then Length bytes taken from Base.
std::vector<std::uint8_t> Stream(std::uint32_t Base, std::uint32_t Length) {
  std::vector<std::uint8_t> Bytes(boot::kDumpHeadBytes + Length, 0);
  PutU32(Bytes, 0, boot::kDumpMagic);
  PutU32(Bytes, 4, boot::kDumpVersion);
  PutU32(Bytes, 8, Base);
  PutU32(Bytes, 12, Length);
  return Bytes;
}

struct StreamCase {
  const char *Name;
  std::uint32_t Base;
  std::uint32_t Length;
  bool Saved;
};

TEST(SaveDumpStream, RefusesMemoryPastFourGiB) {
  const StreamCase Cases[] = {
      {"ends at the top", 0xFFFFF000U, 0x1000, true},
      {"one byte past the top", 0xFFFFF001U, 0x1000, false},
      {"wraps to low memory", 0xFFFFF000U, 0x2000, false},
  };
  const std::filesystem::path Dir =
      std::filesystem::temp_directory_path() / ("cfgdb-dump-stream-" + std::to_string(getpid()));
  std::filesystem::create_directories(Dir);
  for (const StreamCase &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const std::string StreamPath = (Dir / "memory.stream").string();
    const std::string DumpPath = (Dir / "memory.bin").string();
    std::filesystem::remove(DumpPath);
    const std::vector<std::uint8_t> Bytes = Stream(Case.Base, Case.Length);
    std::ofstream(StreamPath, std::ios::binary).write(reinterpret_cast<const char *>(Bytes.data()), Bytes.size());
    const auto Saved = SaveDumpStream(StreamPath, DumpPath);
    EXPECT_EQ(!Saved.IsError(), Case.Saved);
    EXPECT_EQ(std::filesystem::exists(DumpPath), Case.Saved);
    if (Saved.IsError()) {
      EXPECT_NE(Saved.GetError().Message.find("past 4 GiB"), std::string::npos) << Saved.GetError().Message;
    }
  }
  std::filesystem::remove_all(Dir);
}

}  // namespace
}  // namespace cfgdb::cli
