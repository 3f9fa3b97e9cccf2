// The name pass and the script parser read a script through one line and
// word reader: one table of scripts, every line end and a byte-order mark,
// read by both, with names that look like numbers.
#include <cfgdb_script/lines.h>
#include <cfgdb_script/script.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cfgdb_readback/board.h"
#include "cfgdb_readback/name_pass.h"
#include "tests/readback/compiled_board.h"

namespace cfgdb::readback {
namespace {

const std::string kSpace = "6F1D2C3B-4A59-4E7D-8C1B-2A3F4E5D6C7B";

// Token names a number reader could take for hex or an exponent.
Board Named() {
  return CompiledBoard(R"(
[[guid]]
name = "space"
guid = "6F1D2C3B-4A59-4E7D-8C1B-2A3F4E5D6C7B"
[[token]]
name = "ff"
kind = "data"
type = "u8"
value = 1
[[token]]
name = "e10"
kind = "data"
type = "u16"
value = 2
[[token]]
name = "buf"
kind = "string"
max_size = 4
ascii = "ab"
)",
                       "lines.toml");
}

using LineWords = std::vector<std::vector<std::string>>;

// Every line's words as the reader gives them.
LineWords WordsOf(const std::string &Text) {
  LineWords Lines;
  script::ForEachLine(Text.data(), Text.size(), [&](script::Span Line, UINT32 Number) {
    EXPECT_EQ(Number, Lines.size() + 1);
    const script::Words Found = script::SplitLine(Line);
    Lines.emplace_back();
    for (UINTN Index = 0; Index < Found.Count && Index < script::Words::kKept; ++Index) {
      Lines.back().emplace_back(Found.Word[Index].Data, Found.Word[Index].Length);
    }
    return true;
  });
  return Lines;
}

void Append(VOID *Context, const CHAR8 *Text, UINTN Length) {
  static_cast<std::string *>(Context)->append(Text, Length);
}

// What the parser reports about Text ("" when it takes every line).
std::string ParserFaults(const std::string &Text) {
  std::vector<std::uint64_t> Arena(CfgdbScriptArenaBytes(Text.size()) / 8 + 1);
  std::string Errors;
  const CFGDB_SCRIPT_SINK Sink = {Append, &Errors};
  CfgdbScriptParse(Text.data(), Text.size(), "s", Arena.data(), Arena.size() * 8, &Sink);
  return Errors;
}

TEST(ScriptLines, TheNamePassAndTheParserReadTheSameLinesAndWords) {
  const Board Board = Named();
  const struct {
    const char *What;
    std::string Script;  // each line ended as the case says
    LineWords Words;     // of the script with its names replaced
  } Cases[] = {
      {"LF", "SetSku 0\nGetLocal8 ff\n", {{"SetSku", "0"}, {"GetLocal8", "1"}}},
      {"CR, an empty line between",
       "GetLocal8 ff\r\rSetLocalPtr buf ff\r",
       {{"GetLocal8", "1"}, {}, {"SetLocalPtr", "3", "ff"}}},
      {"CR LF, a comment", "GetLocal16\te10  # e10 stays in the comment\r\n\r\n", {{"GetLocal16", "2"}, {}}},
      {"LF then CR: two line ends", "GetLocal8 0x1\n\rGetLocal8 ff\n", {{"GetLocal8", "0x1"}, {}, {"GetLocal8", "1"}}},
      {"a byte-order mark, not part of the first word", "\xEF\xBB\xBFGetLocal8 ff\n", {{"GetLocal8", "1"}}},
      // Only a TOKEN or GUID word of the operation is a name; the same
      // letters as NAME or HEX stay, and a word that begins with a digit is
      // a number.
      {"names that look like numbers",
       "var-set space ff ff\nx.Get16 null e10\nGetLocal8 0xff\n",
       {{"var-set", kSpace, "ff", "ff"}, {"x.Get16", "null", "2"}, {"GetLocal8", "0xff"}}},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.What);
    const ErrorOr<std::string> Text = NameScript(Board, Case.Script, "s");
    ASSERT_FALSE(Text.IsError()) << Text.GetError().Message;
    EXPECT_EQ(WordsOf(Text.Value()), Case.Words);
    EXPECT_EQ(ParserFaults(Text.Value()), "");

    // A line after them is numbered alike by both.
    const std::string Line = std::to_string(Case.Words.size() + 1);
    const ErrorOr<std::string> Unknown = NameScript(Board, Case.Script + "GetLocal8 nosuch", "s");
    ASSERT_TRUE(Unknown.IsError());
    EXPECT_EQ(Unknown.GetError().Message, "s:" + Line + ": no token named 'nosuch'");
    EXPECT_EQ(ParserFaults(Text.Value() + "GetLocal8 nosuch"), "s:" + Line + ": TOKEN 'nosuch' is not a number\n");
  }
}

// A line the parser does not take is left as it is, for the parser to say
// why: the pass never names a word by a guess at the operation.
TEST(ScriptLines, ALineOfNoOperationKeepsItsWords) {
  const Board Board = Named();
  for (const std::string Line : {"GetLocal9 ff", "x.GetLocal8 ff", "x.callback ff 0 1", "Getlocal8 ff"}) {
    const ErrorOr<std::string> Text = NameScript(Board, Line, "s");
    ASSERT_FALSE(Text.IsError()) << Line << ": " << Text.GetError().Message;
    EXPECT_EQ(Text.Value(), Line);
    EXPECT_EQ(ParserFaults(Text.Value()).rfind("s:1: unknown member or command '", 0), 0u) << Line;
  }
}

}  // namespace
}  // namespace cfgdb::readback
