// The compile subcommand as the cfgdb program runs it: parsed by CLI11,
// writing the image, refusing bad input with status 2.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include <CLI/CLI.hpp>

#include "imagebuilder/image_source.h"
#include "tools/cfgdb/compile_command.h"

namespace {

// The same leaf gives the same path throughout one process, so a test can call this again instead
// of keeping the result.
std::string TempPath(const std::string &leaf) {
  return testing::TempDir() + "cfgdb_compile_" + std::to_string(::getpid()) + "_" + leaf;
}

void WriteFile(const std::string &path, const std::string &text) { std::ofstream(path) << text; }

// Stream buffer iterators copy each byte unchanged, including zeros and whitespace that formatted
// extraction would skip.
std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Parses the arguments with a fresh app and turns a thrown ParseError into its exit code; a parse
// that returns normally counts as 0. Nothing is printed here, so the text the tests capture comes
// from the command itself.
int RunCfgdb(std::vector<std::string> args) {
  CLI::App app{"cfgdb"};
  cfgdb::cli::AddCompileCommand(app);
  // The program name takes the argv[0] place. It must go in before the pointers are gathered,
  // because argv borrows the strings' storage and a later insert could move them.
  args.insert(args.begin(), "cfgdb");
  std::vector<const char *> argv;
  for (const std::string &arg : args) argv.push_back(arg.c_str());
  try {
    app.parse(static_cast<int>(argv.size()), argv.data());
  } catch (const CLI::ParseError &error) {
    return error.get_exit_code();
  }
  return 0;
}

const char kSource[] = "[[token]]\nname = \"a\"\nkind = \"data\"\ntype = \"u16\"\nvalue = 0x1234\n";

TEST(CompileCommand, WritesTheImageAndPrintsTheLayout) {
  const std::string source = TempPath("ok.toml"), image = TempPath("ok.bin");
  WriteFile(source, kSource);
  testing::internal::CaptureStdout();
  EXPECT_EQ(RunCfgdb({"compile", source, "-o", image, "--layout"}), 0);
  const std::string listing = testing::internal::GetCapturedStdout();
  EXPECT_NE(listing.find("token 1 a data"), std::string::npos) << listing;
  // The expected bytes come from compiling the same text directly, so the test checks that the
  // command writes out the library's result unchanged, whatever the format's details.
  auto expected = cfgdb::image::CompileSource(kSource, source);
  ASSERT_FALSE(expected.IsError());
  EXPECT_EQ(ReadFile(image), std::string(expected.Value().Bytes.begin(), expected.Value().Bytes.end()));
  std::remove(source.c_str());
  std::remove(image.c_str());
}

TEST(CompileCommand, BadInputIsStatusTwoWithAMessage) {
  const std::string source = TempPath("bad.toml");
  WriteFile(source, "[[token]]\nname = \"a\"\nkind = \"data\"\ntype = \"u9\"\n");
  testing::internal::CaptureStderr();
  EXPECT_EQ(RunCfgdb({"compile", source, "-o", TempPath("bad.bin")}), 2);
  const std::string message = testing::internal::GetCapturedStderr();
  EXPECT_NE(message.find(source + ":4:8: token \"a\": field \"type\""), std::string::npos) << message;

  testing::internal::CaptureStderr();
  EXPECT_EQ(RunCfgdb({"compile", TempPath("missing.toml"), "-o", TempPath("missing.bin")}), 2);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("cannot read '" + TempPath("missing.toml") +
                                                        "': No such file or directory"),
            std::string::npos);

  // The source is now valid, so the refusal can only come from the output path, whose directory
  // does not exist.
  WriteFile(source, kSource);
  testing::internal::CaptureStderr();
  EXPECT_EQ(RunCfgdb({"compile", source, "-o", "/nonexistent/dir/out.bin"}), 2);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("cannot write '/nonexistent/dir/out.bin': No such file"),
            std::string::npos);

  testing::internal::CaptureStderr();
  // Without -o or --layout even a valid source is refused.
  EXPECT_EQ(RunCfgdb({"compile", source}), 2);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("nothing to do"), std::string::npos);
  std::remove(source.c_str());
}

TEST(CompileCommand, DashWritesTheImageToStandardOutput) {
  const std::string source = TempPath("dash.toml");
  WriteFile(source, kSource);
  testing::internal::CaptureStdout();
  EXPECT_EQ(RunCfgdb({"compile", source, "-o", "-"}), 0);
  const std::string written = testing::internal::GetCapturedStdout();
  auto expected = cfgdb::image::CompileSource(kSource, source);
  ASSERT_FALSE(expected.IsError());
  // Comparing the whole output shows that no other text is mixed into the image bytes.
  EXPECT_EQ(written, std::string(expected.Value().Bytes.begin(), expected.Value().Bytes.end()));
  std::remove(source.c_str());
}

}  // namespace
