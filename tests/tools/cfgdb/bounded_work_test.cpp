// Every read-back command on images built to make work explode: 2,047
// SKU-enabled variable tokens sharing one value head, 255 SKUs and one long
// variable name (a 64 KB image, and an 11.6 KB one with a short name), and
// a small image with a zero tail of 63,504 bytes. Each command must end
// within a hang guard far above what it takes, and output past the limit
// is cut, with exit status 1.
#include <cfgdb_format/le_bytes.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>

#include "cfgdb_imagecheck/check_image.h"
#include "cfgdb_readback/board.h"
#include "cfgdb_readback/diff.h"
#include "cfgdb_readback/report.h"
#include "cfgdb_readback/source_text.h"
#include "tools/cfgdb/check_command.h"
#include "tools/cfgdb/diff_command.h"
#include "tools/cfgdb/inspect_command.h"
#include "tools/cfgdb/run_command.h"

namespace cfgdb::readback {
namespace {

// Tokens typed u32 variable tokens, all with the descriptor of one
// SKU_VALUE_HEAD whose list holds SKU ids 0 to Skus - 1, every element
// naming one variable of NameUnits UTF-16 units and one default area.
Bytes SharedHeadImage(std::uint32_t Tokens, std::uint32_t Skus, std::uint32_t NameUnits) {
  const std::uint32_t Table = 64, Guid = Table + 4 * Tokens, Head = Guid + 16, List = Head + 8,
                      Values = List + 1 + Skus, Default = Values + 12 * Skus, Pool = Default + 4,
                      Length = Pool + 2 * (NameUnits + 1);
  Bytes Image(Length, 0);
  std::uint8_t *At = Image.data();
  WriteU32(At + 20, Length);
  WriteU32(At + 28, Table);
  WriteU32(At + 36, Guid);
  WriteU32(At + 40, Pool);
  WriteU16(At + 56, static_cast<std::uint16_t>(Tokens));
  WriteU16(At + 60, 1);
  for (std::uint32_t Token = 0; Token < Tokens; ++Token) WriteU32(At + Table + 4 * Token, 0xA4000000u | Head);
  for (std::uint32_t Byte = 0; Byte < 16; ++Byte) Image[Guid + Byte] = static_cast<std::uint8_t>(Byte + 1);
  WriteU32(At + Head, Values);
  WriteU32(At + Head + 4, List);
  Image[List] = static_cast<std::uint8_t>(Skus);
  for (std::uint32_t Sku = 0; Sku < Skus; ++Sku) {
    Image[List + 1 + Sku] = static_cast<std::uint8_t>(Sku);
    WriteU32(At + Values + 12 * Sku + 4, Default);
  }
  for (std::uint32_t Unit = 0; Unit < NameUnits; ++Unit) WriteU16(At + Pool + 2 * Unit, 'A' + Unit % 26);
  return Image;
}

std::string Write(const std::string &Name, const Bytes &Image) {
  const std::string Path =
      (std::filesystem::temp_directory_path() / (std::to_string(::getpid()) + "-" + Name)).string();
  std::ofstream(Path, std::ios::binary)
      .write(reinterpret_cast<const char *>(Image.data()), static_cast<std::streamsize>(Image.size()));
  return Path;
}

// Far above what any command takes on these images (two seconds at most
// plain; a machine busy with parallel builds was seen to stretch one past
// twenty), so that only a return of unbounded work (minutes plain, as
// before) fails.
// Under the sanitizers, which make each allocation costly, the output
// limit is lowered: the cut is the same code, at an eighth of the work.
#if defined(__SANITIZE_ADDRESS__)
constexpr double kHangGuardSeconds = 300;
constexpr std::size_t kLimit = 2u << 20;
#else
constexpr double kHangGuardSeconds = 60;
constexpr std::size_t kLimit = kMaxOutputBytes;
#endif

TEST(BoundedWork, PathologicalImagesEndAndCutTheirOutput) {
  Bytes ZeroTail = CompileBoard(
                       "[header]\nzero_init_length = 63504\n[[token]]\nname = \"a\"\nkind = \"data\"\ntype = \"u32\"\n"
                       "value = 1\n",
                       "tail.toml")
                       .Value()
                       .Image;
  struct Case {
    const char *Label;
    Bytes Image;
    bool Cut;    // the report passes the output limit
    int SkuCut;  // the report for one SKU does (1), does not (0), or does at the lowered limit only (-1)
  } Cases[] = {
      {"64 KB, one long name", SharedHeadImage(2047, 255, 26900), true, 1},
      {"11.6 KB, a short name", SharedHeadImage(2047, 255, 1), true, kLimit == kMaxOutputBytes ? 0 : -1},
      {"a zero tail of 63,504 bytes", ZeroTail, false, 0},
  };
  const std::string Script =
      (std::filesystem::temp_directory_path() / (std::to_string(::getpid()) + "-cfgdb-bounded.script")).string();
  std::ofstream(Script) << "SetSku 3\nGetLocal32 2047\nGetLocalSize 1\n";
  for (const Case &Each : Cases) {
    SCOPED_TRACE(Each.Label);
    ASSERT_FALSE(check::HasError(check::CheckImage(Each.Image)));
    const std::string Path = Write("cfgdb-bounded.bin", Each.Image);
    Bytes Other = Each.Image;
    Other[62] = 1;  // another current SKU, so that diff compares every token
    const std::string OtherPath = Write("cfgdb-bounded-other.bin", Other);
    const std::string Svg = Path + ".svg";
    const int Cut = Each.Cut ? 1 : 0;
    const struct {
      const char *Command;
      std::function<int()> Run;
      int Status;
    } Commands[] = {
        {"check", [&] { return cli::Check(Path); }, 0},
        {"inspect",
         [&] {
           return cli::Inspect({Path, {}, false, false, "", "", kLimit});
         },
         Cut},
        {"inspect --sku 3",
         [&] {
           return cli::Inspect({Path, 3u, false, false, "", "", kLimit});
         },
         Each.SkuCut},
        {"inspect --json",
         [&] {
           return cli::Inspect({Path, {}, true, false, "", "", kLimit});
         },
         Cut},
        {"inspect --toml",
         [&] {
           return cli::Inspect({Path, {}, false, true, "", "", kLimit});
         },
         0},
        {"inspect --svg",
         [&] {
           return cli::Inspect({Path, 0u, false, false, Svg, "", kLimit});
         },
         -1},
        {"diff", [&] { return cli::Diff(Path, OtherPath, "", kLimit); }, 1},
        {"run",
         [&] {
           cli::RunOptions Options;
           Options.Image = Path;
           Options.Script = Script;
           return cli::Run(Options);
         },
         0},
    };
    for (const auto &Command : Commands) {
      testing::internal::CaptureStdout();
      testing::internal::CaptureStderr();
      const auto Start = std::chrono::steady_clock::now();
      const int Status = Command.Run();
      const double Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
      const std::string Out = testing::internal::GetCapturedStdout();
      testing::internal::GetCapturedStderr();
      EXPECT_LT(Seconds, kHangGuardSeconds) << Command.Command;
      EXPECT_LE(Out.size(), kLimit + 256) << Command.Command;
      if (Command.Status >= 0) {
        EXPECT_EQ(Status, Command.Status) << Command.Command;
      }
      if (Command.Status == 1 && std::string(Command.Command) != "diff") {
        EXPECT_TRUE(Out.find("left out") != std::string::npos || Out.find("tokens_left_out") != std::string::npos)
            << Command.Command;
      }
    }
    std::filesystem::remove(Svg);
    std::filesystem::remove(Path);
    std::filesystem::remove(OtherPath);
  }
  std::filesystem::remove(Script);
}

// A report cut at a small limit says how many tokens it left out, and a
// diff of boards whose reports were cut says so instead of agreeing.
TEST(BoundedWork, CutReportsSaySo) {
  Board Read;
  Read.Path = "shared.bin";
  Read.Image = SharedHeadImage(40, 3, 2);
  const nlohmann::ordered_json Report = BoardReport(Read, std::nullopt, 4000);
  ASSERT_TRUE(Report.contains("cut"));
  EXPECT_EQ(Report["cut"]["tokens_left_out"].get<std::size_t>() + Report["tokens"].size(), 40u);
  EXPECT_NE(ReportText(Report).find("more tokens left out"), std::string::npos);
  Board Other = Read;
  Other.Image[62] = 1;
  const std::vector<std::string> Lines = DiffBoards(Read, Other, 4000);
  ASSERT_EQ(Lines.size(), 3u);
  EXPECT_NE(Lines[1].find("tokens not compared"), std::string::npos) << Lines[1];
}

}  // namespace
}  // namespace cfgdb::readback
