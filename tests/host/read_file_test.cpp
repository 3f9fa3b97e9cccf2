// The bounded whole-file read: the bytes of a file up to the limit, and a
// refusal naming the file for anything else.
#include <cfgdb_host/read_file.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>
#include <unistd.h>

namespace cfgdb::host {
namespace {

std::string WriteScratch(const std::string &Name, std::size_t Length) {
  const std::string Path =
      (std::filesystem::temp_directory_path() / (std::to_string(::getpid()) + "-" + Name)).string();
  std::FILE *File = std::fopen(Path.c_str(), "wb");
  for (std::size_t At = 0; At < Length; ++At) {
    std::fputc(static_cast<int>(At & 0xFF), File);
  }
  std::fclose(File);
  return Path;
}

TEST(ReadFileBytes, AnswersTheBytesUpToTheLimitAndNamesTheFileOtherwise) {
  // Larger than one read chunk, so the limit is met across chunks.
  constexpr std::size_t kLength = 70000;
  const std::string Path = WriteScratch("cfgdb-read-file-test.bin", kLength);

  const ErrorOr<std::vector<std::uint8_t>> Whole = ReadFileBytes(Path, kLength);
  ASSERT_FALSE(Whole.IsError()) << Whole.GetError().Message;
  ASSERT_EQ(Whole.Value().size(), kLength);
  EXPECT_EQ(Whole.Value()[kLength - 1], (kLength - 1) & 0xFF);

  const struct {
    std::string Path;
    std::size_t Limit;
    std::string Message;
  } Refused[] = {
      {Path, kLength - 1, "'" + Path + "' is larger than " + std::to_string(kLength - 1) + " bytes"},
      {"/nonexistent/cfgdb.bin", kLength, "cannot read '/nonexistent/cfgdb.bin': No such file or directory"},
      {"/", kLength, "cannot read '/': Is a directory"},
  };
  for (const auto &Case : Refused) {
    const ErrorOr<std::vector<std::uint8_t>> Read = ReadFileBytes(Case.Path, Case.Limit);
    ASSERT_TRUE(Read.IsError()) << Case.Message;
    EXPECT_EQ(Read.GetError().Message, Case.Message);
  }
  std::filesystem::remove(Path);
}

TEST(ReadFileBytes, TakesADashForAFileName) {
  // Only the lower read with DashPath::StandardInput reads standard input;
  // a tool's whole-file read of "-" looks for a file of that name.
  const ErrorOr<std::vector<std::uint8_t>> Read = ReadFileBytes("-", 16);
  ASSERT_TRUE(Read.IsError());
  EXPECT_EQ(Read.GetError().Message, "cannot read '-': No such file or directory");
}

}  // namespace
}  // namespace cfgdb::host
