// Names of a source in cfgdb run's script and options.
#include <gtest/gtest.h>

#include "cfgdb_readback/board.h"
#include "cfgdb_readback/name_pass.h"

namespace cfgdb::readback {
namespace {

// Checks how the names a board source gives to tokens and token spaces become the numbers and
// GUIDs that scripts and command options carry. Four of the tests load examples/board.toml through
// Example, so their expected numbers, such as 4 for fan_level, hold for that file's tokens and
// change with it. NameScript takes a whole script as one text, while NameVariables, NameFixed and
// VariablesOfTokens take lists of options. The last test compiles a small board of its own, where
// two tokens lie in one variable.
const std::string kBoard = "6F1D2C3B-4A59-4E7D-8C1B-2A3F4E5D6C7B";
const std::string kSetup = "A1B2C3D4-E5F6-4789-9ABC-DEF012345678";

Board Example() {
  // A failed load marks the test as failed and yields an empty Board, so no value is taken out of
  // an error.
  ErrorOr<Board> Read = LoadBoard(CFGDB_SOURCE_DIR "/examples/board.toml");
  EXPECT_FALSE(Read.IsError());
  return Read.IsError() ? Board{} : Read.ReleaseValue();
}

TEST(NamePass, ScriptLinesKeepTheirPlaceAndComments) {
  const Board Named = Example();
  // The operation decides what a name becomes: fan_level after SetLocal8 is its token number 4,
  // while cpu_ratio after Get8 is 16, its external number in the space named before it. With null
  // for the space, oem_string becomes its plain token number 8. MemorySpeed stays, because var-set
  // takes a variable's own name there.
  const struct {
    std::string Line;
    std::string Named;
  } Cases[] = {
      {"GetLocal32 boot_timeout", "GetLocal32 1"},
      {"  SetLocal8\tfan_level 3   # a comment naming boot_timeout",
       "  SetLocal8\t4 3   # a comment naming boot_timeout"},
      {"Get8 board cpu_ratio", "Get8 " + kBoard + " 16"},
      {"x.Set8 board 0x10 1", "x.Set8 " + kBoard + " 0x10 1"},
      {"GetSize null oem_string", "GetSize null 8"},
      {"GetNextToken board 0", "GetNextToken " + kBoard + " 0"},
      {"GetNextTokenSpace board", "GetNextTokenSpace " + kBoard},
      {"var-set setup MemorySpeed 6009", "var-set " + kSetup + " MemorySpeed 6009"},
      {"callback board_name 0 1", "callback 3 0 1"},
      {"SetSku 3", "SetSku 3"},
      {"Get8 " + kBoard + " cpu_ratio", "Get8 " + kBoard + " 16"},
  };
  for (const auto &Case : Cases) {
    const ErrorOr<std::string> Text = NameScript(Named, Case.Line, "script");
    ASSERT_FALSE(Text.IsError()) << Case.Line << ": " << Text.GetError().Message;
    EXPECT_EQ(Text.Value(), Case.Named);
  }
  const ErrorOr<std::string> Lines = NameScript(Named, "# head\n\nGetLocal8 fan_level\n", "script");
  EXPECT_EQ(Lines.Value(), "# head\n\nGetLocal8 4\n");
}

// The pass reads lines as the script parser does, so names work, and
// faults are numbered, whatever the script's line ends.
TEST(NamePass, ByteOrderMarkAndEveryLineEnd) {
  const Board Named = Example();
  // CR LF is one line end but LF CR is two, so the line numbers in the messages depend on the
  // pairing. A script that starts with a letter from a to f needs its literal split after \xBF, or
  // the hex escape takes that letter in.
  const struct {
    std::string Script;
    std::string Named;  // or the message, when it starts "script:"
  } Cases[] = {
      {"\xEF\xBB\xBFGetLocal16 boot_timeout\n", "\xEF\xBB\xBFGetLocal16 1\n"},
      {"SetSku 0\rGetLocal8 fan_level\r\rGetLocal8 1", "SetSku 0\rGetLocal8 4\r\rGetLocal8 1"},
      {"SetSku 0\r\nGetLocal8 fan_level\r\n", "SetSku 0\r\nGetLocal8 4\r\n"},
      {"SetSku 0\n\rGetLocal8 fan_level", "SetSku 0\n\rGetLocal8 4"},
      {"\xEF\xBB\xBF\rSetSku 0\rGetLocal8 fan_levels\r", "script:3: no token named 'fan_levels'"},
      {"SetSku 0\r\n\r\nGet8 nowhere 1\r\n", "script:3: no token space named 'nowhere'"},
  };
  for (const auto &Case : Cases) {
    const ErrorOr<std::string> Text = NameScript(Named, Case.Script, "script");
    EXPECT_EQ(Text.IsError() ? Text.GetError().Message : Text.Value(), Case.Named);
  }
}

TEST(NamePass, UnknownNamesAreReportedOnTheirLine) {
  const Board Named = Example();
  const struct {
    const char *Script;
    const char *Message;
  } Cases[] = {
      {"SetSku 0\nGetLocal8 fan_levels\n", "script:2: no token named 'fan_levels'"},
      {"\n\nGet8 nowhere 1\n", "script:3: no token space named 'nowhere'"},
      {"Get8 board boot_timeout", "script:1: token 'boot_timeout' has no external number in space "},
  };
  for (const auto &Case : Cases) {
    const ErrorOr<std::string> Text = NameScript(Named, Case.Script, "script");
    ASSERT_TRUE(Text.IsError()) << Case.Script;
    // rfind from position 0 is a prefix test: the third message goes on with the space after the
    // text given here.
    EXPECT_EQ(Text.GetError().Message.rfind(Case.Message, 0), 0u) << Text.GetError().Message;
  }
}

TEST(NamePass, OptionsByName) {
  const Board Named = Example();
  EXPECT_EQ(NameVariables(Named, {"setup:MemorySpeed=6009", kBoard + ":X="}).Value(),
            (std::vector<std::string>{kSetup + ":MemorySpeed=6009", kBoard + ":X="}));
  EXPECT_TRUE(NameVariables(Named, {"nowhere:X=00"}).IsError());
  // A fixed-address token's name becomes its address, and a word that is already an address passes
  // through; boot_timeout has no address, so it is refused below.
  EXPECT_EQ(NameFixed(Named, {"serial_port=3412", "0x00900000=01"}).Value(),
            (std::vector<std::string>{"0x00800000=3412", "0x00900000=01"}));
  EXPECT_TRUE(NameFixed(Named, {"boot_timeout=01"}).IsError());
  // The value comes out as hex bytes, low byte first: 3200 is 0x0c80, hence 800c. The variable
  // holds two bytes, so 70000, above 65535, is refused further down.
  EXPECT_EQ(VariablesOfTokens(Named, {"memory_speed=3200"}).Value(),
            (std::vector<std::string>{kSetup + ":MemorySpeed=800c"}));
  // A word that begins with a digit is a token number, as in a script line.
  EXPECT_EQ(VariablesOfTokens(Named, {"6=3200"}).Value(), (std::vector<std::string>{kSetup + ":MemorySpeed=800c"}));
  const ErrorOr<std::vector<std::string>> Wrong = VariablesOfTokens(Named, {"boot_timeout=1"});
  ASSERT_TRUE(Wrong.IsError());
  EXPECT_EQ(Wrong.GetError().Message, "--var-token 'boot_timeout=1': no variable-backed token named 'boot_timeout'");
  EXPECT_TRUE(VariablesOfTokens(Named, {"memory_speed=70000"}).IsError());
}

TEST(NamePass, TokensOfOneVariableShareIt) {
  ErrorOr<Board> Read = CompileBoard(R"(
[[guid]]
name = "setup"
guid = "A1B2C3D4-E5F6-4789-9ABC-DEF012345678"
[[token]]
name = "low"
kind = "variable"
type = "u8"
vendor = "setup"
variable = "Setup"
value_offset = 1
[[token]]
name = "high"
kind = "variable"
type = "u16"
vendor = "setup"
variable = "Setup"
value_offset = 4
[[token]]
name = "mode"
kind = "variable"
type = "u8"
sku = [ { id = 0, vendor = "setup", variable = "Mode0" }, { id = 3, vendor = "setup", variable = "Mode3" } ]
)",
                                     "v.toml");
  ASSERT_FALSE(Read.IsError()) << Read.GetError().Message;
  // Both values land in one six-byte variable, whatever the order of the options: 0xaa at offset
  // 1, 0x0201 as 01 02 at offsets 4 and 5, and zeros in the bytes no token covers.
  EXPECT_EQ(VariablesOfTokens(Read.Value(), {"high=0x0201", "low=0xaa"}).Value(),
            (std::vector<std::string>{kSetup + ":Setup=00aa00000102"}));
  // @SKU fills the variable behind that SKU's element; without it, the
  // current SKU's.
  EXPECT_EQ(VariablesOfTokens(Read.Value(), {"mode=1", "mode@3=2"}).Value(),
            (std::vector<std::string>{kSetup + ":Mode0=01", kSetup + ":Mode3=02"}));
  const ErrorOr<std::vector<std::string>> Plain = VariablesOfTokens(Read.Value(), {"low@3=1"});
  ASSERT_TRUE(Plain.IsError());
  EXPECT_EQ(Plain.GetError().Message, "--var-token 'low@3=1': token 1 (low) has one value for every SKU; drop @3");
}

}  // namespace
}  // namespace cfgdb::readback
