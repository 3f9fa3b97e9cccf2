// The token header's text where C could go wrong: the accessor of each
// width, names that would become one C name, and a source named with
// characters a C comment cannot hold. Its C checks build the whole header.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "imagebuilder/token_header.h"

namespace cfgdb::image {
namespace {

const Guid kSpace = *Guid::Parse("3C6A1A48-8D2F-4B7E-9A51-6E0B1C2D3E4F");

std::string HeaderOf(const ImageBuilder &Builder, std::string_view Source = "board.toml") {
  auto Img = Builder.Build();
  EXPECT_FALSE(Img.IsError()) << (Img.IsError() ? Img.GetError().Message : "");
  if (Img.IsError()) return {};
  auto Text = TokenHeader(Img.Value(), Source, "tokens.h");
  return Text.IsError() ? "error: " + Text.GetError().Message : Text.Value();
}

TEST(TokenHeader, EachAccessorCallsTheMemberOfItsTokensType) {
  ImageBuilder B;
  B.Data16(5, "fan_speed");
  B.Data64(1, "long_count");
  B.Fixed(4, 0x00800000, 0, "port_base");
  const Token Mapped = B.Data8(2, "ratio");
  B.AddGuid(kSpace, "board");
  B.Map(Mapped, kSpace, 0x10);
  const std::string Text = HeaderOf(B);
  for (const char *Expected : {
           "static inline UINT16 CfgdbGetFanSpeed(const PEI_PCD_EXTENDED_PPI *Ppi) {\n"
           "  return Ppi->GetLocal16(CFGDB_TOKEN_FAN_SPEED);",
           "static inline EFI_STATUS CfgdbSetLongCount(const PEI_PCD_EXTENDED_PPI *Ppi, UINT64 Value) {\n"
           "  return Ppi->SetLocal64(CFGDB_TOKEN_LONG_COUNT, Value);",
           "static inline UINT32 CfgdbGetPortBase(",
           "static inline UINT8 CfgdbBoardGetRatio(const EFI_PEI_PCD_PPI *Ppi) {\n"
           "  const EFI_GUID Space = CFGDB_SPACE_BOARD_GUID;\n"
           "  return Ppi->Get8(&Space, CFGDB_EXTERNAL_BOARD_RATIO);",
       }) {
    EXPECT_NE(Text.find(Expected), std::string::npos) << Expected << "\nin\n" << Text;
  }
  EXPECT_EQ(Text.find("CfgdbSetPortBase"), std::string::npos) << "a fixed-address token has no setter";
}

TEST(TokenHeader, RefusesTwoNamesThatBecomeOneCName) {
  struct Case {
    const char *First, *Second, *Clash;
  } Cases[] = {
      {"boot_timeout", "boot__timeout", "CfgdbGetBootTimeout"},
      {"BootTimeout", "bootTimeout", "CFGDB_TOKEN_BOOTTIMEOUT"},
      {"board_get_x", "x", nullptr},  // CfgdbGetBoardGetX and CfgdbBoardGetX differ
  };
  for (const Case &C : Cases) {
    ImageBuilder B;
    B.Data8(1, C.First);
    B.Data8(2, C.Second);
    const std::string Text = HeaderOf(B);
    if (C.Clash == nullptr) {
      EXPECT_EQ(Text.rfind("error: ", 0), std::string::npos) << Text;
    } else {
      EXPECT_EQ(Text, fmt::format("error: token \"{}\" and token \"{}\" both become the C name {}", C.First, C.Second,
                                  C.Clash));
    }
  }
  // A mapped token's accessor can meet a plain token's.
  ImageBuilder B;
  B.Data8(1, "get_x");
  const Token X = B.Data8(2, "x");
  B.AddGuid(kSpace, "get");
  B.Map(X, kSpace, 1);
  EXPECT_EQ(HeaderOf(B), "error: token \"get_x\" and token \"x\" in guid \"get\" both become the C name CfgdbGetGetX");
}

TEST(TokenHeader, NamesTheSourceAsGivenInACommentThatStaysClosed) {
  ImageBuilder B;
  B.Data8(1, "x");
  const std::string Text = HeaderOf(B,
                                    "boards/*/a?"
                                    "?/b/*c\\\n.toml");
  EXPECT_NE(Text.find(" built from boards/\\*\\/a?\\?/b/\\*c\\\\\\x0a.toml by cfgdb compile."), std::string::npos)
      << Text;
  // The first comment ends where the header says it does.
  EXPECT_EQ(Text.find("*/"), Text.find(" */\n#ifndef") + 1);
}

}  // namespace
}  // namespace cfgdb::image
