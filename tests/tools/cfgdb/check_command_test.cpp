// `cfgdb check`'s exit statuses and lines.
#include "tools/cfgdb/check_command.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "imagebuilder/image_builder.h"

namespace cfgdb::cli {
namespace {

// The process id keeps parallel runs apart. The unnamed stream closes at the end of its statement,
// so the file is complete before the path is handed to Check.
std::string Write(const std::string &Name, const image::Bytes &Bytes) {
  const std::string Path =
      (std::filesystem::temp_directory_path() / (std::to_string(::getpid()) + "-" + Name)).string();
  std::ofstream(Path, std::ios::binary).write(reinterpret_cast<const char *>(Bytes.data()), Bytes.size());
  return Path;
}

TEST(CheckCommand, SummaryViolationLinesAndUnreadableFile) {
  image::ImageBuilder B;
  // One local token, which is why the summary below counts 1 token, 0 external and 0 GUIDs.
  B.Data32(1);
  auto Built = B.Build();
  ASSERT_FALSE(Built.IsError());
  const std::string Sound = Write("cfgdb-check-sound.bin", Built.Value().Bytes);
  testing::internal::CaptureStdout();
  EXPECT_EQ(Check(Sound), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), Sound + ": sound: 1 tokens (0 external), 0 GUIDs, " +
                                                        std::to_string(Built.Value().Bytes.size()) +
                                                        " image bytes + 0 zero bytes\n");

  image::Bytes Broken = Built.Value().Bytes;
  // Only the file shrinks: the header still holds the old ImageLength, now one more than the bytes
  // present, so exactly one error is expected.
  Broken.resize(Broken.size() - 1);
  const std::string Short = Write("cfgdb-check-short.bin", Broken);
  testing::internal::CaptureStdout();
  EXPECT_EQ(Check(Short), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            Short + ": error: image, ImageLength at 0x00000014: ImageLength " +
                std::to_string(Built.Value().Bytes.size()) + " is beyond the image's " + std::to_string(Broken.size()) +
                " bytes\n" + Short + ": breaks the format: 1 error, 0 warnings\n");

  // An unreadable file gives status 2 and a message on standard error, apart from status 1 for an
  // image that was read but breaks the format.
  testing::internal::CaptureStderr();
  EXPECT_EQ(Check("no-such-image.bin"), 2);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "cfgdb check: cannot read 'no-such-image.bin': No such file or directory\n");
  // On Linux a directory can be opened for reading and fails only when read, so this reaches a
  // later failure than the missing file.
  testing::internal::CaptureStderr();
  EXPECT_EQ(Check("."), 2);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "cfgdb check: cannot read '.': Is a directory\n");
  std::filesystem::remove(Sound);
  std::filesystem::remove(Short);
}

}  // namespace
}  // namespace cfgdb::cli
