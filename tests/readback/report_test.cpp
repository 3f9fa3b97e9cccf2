// The inspect document: the example board against its expected file, text
// decoding of buffers, and violations in place of values that cannot be read.
#include <gtest/gtest.h>

#include <cfgdb/config_database.h>

#include <fstream>
#include <map>
#include <sstream>

#include "cfgdb_readback/board.h"
#include "cfgdb_readback/byte_map.h"
#include "cfgdb_readback/report.h"
#include "imagebuilder/image_builder.h"

namespace cfgdb::readback {
namespace {

Board Load(const std::string &Path) {
  ErrorOr<Board> Read = LoadBoard(Path);
  EXPECT_FALSE(Read.IsError()) << Read.GetError().Message;
  return Read.IsError() ? Board{} : Read.ReleaseValue();
}

std::string FileText(const std::string &Path) {
  std::ifstream In(Path);
  std::stringstream Text;
  Text << In.rdbuf();
  return Text.str();
}

// Regenerate with (from the source folder, after checking the difference by eye):
//   cfgdb inspect --json examples/board.toml > tests/readback/expected/board.json
//   cfgdb inspect --json --sku 3 examples/board.toml > tests/readback/expected/board-sku3.json
TEST(Report, ExampleBoardMatchesItsExpectedDocuments) {
  Board Read = Load(CFGDB_SOURCE_DIR "/examples/board.toml");
  Read.Path = "examples/board.toml";
  const struct {
    std::optional<std::uint8_t> Sku;
    const char *Expected;
  } Cases[] = {{std::nullopt, "board.json"}, {3, "board-sku3.json"}};
  for (const auto &Case : Cases) {
    EXPECT_EQ(BoardReport(Read, Case.Sku).dump(2) + "\n",
              FileText(std::string(CFGDB_SOURCE_DIR "/tests/readback/expected/") + Case.Expected))
        << Case.Expected;
  }
  // One SKU's values: the SKU-enabled token shows only the element serving it;
  // an id outside the list falls back to SKU 0's element, as the module does.
  const nlohmann::ordered_json Sku3 = BoardReport(Read, 3);
  const nlohmann::ordered_json &Fan = Sku3["tokens"][3];
  ASSERT_EQ(Fan["elements"].size(), 1u);
  EXPECT_EQ(Fan["elements"][0]["value"]["integer"], 5);
  EXPECT_EQ(BoardReport(Read, 9)["tokens"][3]["elements"][0]["sku"], 0);
}

TEST(Report, BuffersReadAsTextOnlyWhenPrintable) {
  image::ImageBuilder B;
  B.String(image::Ascii("boot", true), 8, "ascii");
  B.String(image::Utf16("Ab", true), 8, "wide");
  B.String({0x01, 0xFF, 0x41}, 4, "binary");
  B.Buffer({}, 4, "empty");
  const auto Built = B.Build();
  ASSERT_FALSE(Built.IsError()) << Built.GetError().Message;
  const nlohmann::ordered_json Report = BoardReport(Board{"b.bin", Built.Value().Bytes, {}, {}});
  const struct {
    std::size_t Token;
    const char *Text;
  } Cases[] = {{0, "\"boot\""}, {1, "L\"Ab\""}, {2, "01 ff 41"}, {3, "(empty)"}};
  for (const auto &Case : Cases) {
    EXPECT_EQ(ValueText(Report["tokens"][Case.Token]["elements"][0]["value"]), Case.Text) << Case.Token;
  }
}

TEST(Report, ViolationsStandInPlaceOfUnreadableValues) {
  image::ImageBuilder B;
  B.Data16(5, "fine");
  B.Raw(TOKEN_KIND_DATA | (4u << TOKEN_SIZE_SHIFT) | 0xFFF0u);  // a value far outside the database
  const auto Built = B.Build();
  ASSERT_FALSE(Built.IsError()) << Built.GetError().Message;
  const nlohmann::ordered_json Report = BoardReport(Board{"b.bin", Built.Value().Bytes, {}, {}});
  EXPECT_FALSE(Report["violations"].empty());
  EXPECT_EQ(Report["tokens"][0]["elements"][0]["value"]["integer"], 5);
  const nlohmann::ordered_json &Bad = Report["tokens"][1];
  EXPECT_TRUE(Bad["elements"][0]["value"].contains("unreadable"));
  EXPECT_FALSE(Bad["violations"].empty());
  const std::string Text = ReportText(Report);
  EXPECT_NE(Text.find("unreadable: 4 bytes at 0xfff0 lie outside the working database"), std::string::npos) << Text;
  EXPECT_NE(Text.find("check: "), std::string::npos);

  // An image shorter than its ImageLength, which the module never starts on:
  // its tokens are not read as if the missing bytes were there.
  image::Bytes Cut = Built.Value().Bytes;
  Cut.pop_back();
  const nlohmann::ordered_json Truncated = BoardReport(Board{"cut.bin", Cut, {}, {}});
  EXPECT_TRUE(Truncated["tokens"].empty());
  EXPECT_NE(ReportText(Truncated).find("tokens and tables not read"), std::string::npos);

  // Bytes too short for a header: nothing decoded, nothing read past them.
  const nlohmann::ordered_json Short = BoardReport(Board{"s.bin", {1, 2, 3}, {}, {}});
  EXPECT_FALSE(Short.contains("tokens"));
  EXPECT_EQ(ReportText(Short).rfind("s.bin: 3 bytes hold no database header\n", 0), 0u);
}

TEST(ByteMap, EveryRegionLabelledToScale) {
  const Board Read = Load(CFGDB_SOURCE_DIR "/examples/board.toml");
  const std::vector<Region> Regions = BoardRegions(Read);
  std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> ByLabel;
  for (const Region &Each : Regions) {
    ByLabel[Each.Label] = {Each.Offset, Each.Length};
  }
  // Where the compiler put them (cfgdb compile --layout), 253 image bytes and 16 zero bytes.
  const std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> Expected = {
      {"header", {0, 63}},
      {"token table", {0x40, 32}},
      {"external map", {0x60, 16}},
      {"GUID table", {0x70, 32}},
      {"size table", {0x90, 8}},
      {"string pool", {0xc5, 56}},
      {"zero tail", {253, 16}},
      {"boot_timeout", {0x98, 4}},
      {"fan_level (sku 3)", {0xad, 1}},
      {"board_name", {0xc5, 24}},
      {"memory_speed head", {0xb2, 12}},
      {"memory_speed", {0xbe, 2}},
      {"oem_string", {0xf5, 8}},
      {"memory_speed variable name", {0xdd, 24}},
  };
  for (const auto &[Label, Where] : Expected) {
    EXPECT_EQ(ByLabel[Label], Where) << Label;
  }
  const std::string Svg = ByteMapSvg(Read);
  for (const Region &Each : Regions) {
    EXPECT_NE(Svg.find(">" + Each.Label + "</text>"), std::string::npos) << Each.Label;
  }
  // 269 bytes, 32 a row: 9 rows of 20-pixel bytes, 18 pixels high, below a 30-pixel title.
  EXPECT_NE(Svg.find("height=\"192\""), std::string::npos);
}

}  // namespace
}  // namespace cfgdb::readback
