// Whole-script validation: every malformed line is reported before anything
// runs, and the arena bound the player promises holds for dense scripts.
#include <cfgdb_script/script.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Feeds script text to CfgdbScriptParse and checks two outcomes, whether a script came back and
// what the error sink received. Each test hands its text and an empty arena vector to Parse, which
// sizes the arena, connects Append to the error string and returns both outcomes as one Parsed.
// The arena belongs to the test, so it outlives the call and is still there when Script is
// checked.
struct Parsed {
  const CFGDB_SCRIPT *Script;
  std::string Errors;
};

// Context is the std::string that the sink was built with; Length alone bounds Text, so no
// terminating null is relied on.
void Append(VOID *Context, const CHAR8 *Text, UINTN Length) { static_cast<std::string *>(Context)->append(Text, Length); }

// Parses with an arena of exactly ArenaBytes (the promised bound when 0).
Parsed Parse(const std::string &Text, std::vector<std::uint64_t> &Arena, UINTN ArenaBytes = 0) {
  // Zero selects the promised bound, so a test cannot ask for an arena of no bytes.
  if (ArenaBytes == 0) {
    ArenaBytes = CfgdbScriptArenaBytes(Text.size());
  }
  // The division rounds down, so one extra word keeps the storage at least ArenaBytes long: 64
  // bytes give 9 words. The parser is still told 64.
  Arena.assign(ArenaBytes / 8 + 1, 0);
  Parsed Result;
  const CFGDB_SCRIPT_SINK Sink = {Append, &Result.Errors};
  Result.Script = CfgdbScriptParse(Text.data(), Text.size(), "s", Arena.data(), ArenaBytes, &Sink);
  return Result;
}

TEST(ScriptParse, ReportsEveryMalformedLineWithItsNumber) {
  std::vector<std::uint64_t> Arena;
  const Parsed Result = Parse(
      "GetLocal32 1\n"
      "Frobnicate 1\n"
      "# a comment\n"
      "\n"
      "SetLocal8 1 256\n"
      "dump\n"
      "Get32 01F34D25-4DE2-23AD-3FF3-36353FF323F1\n"
      "SetLocalPtr 1 abc\n",
      Arena);
  EXPECT_EQ(Result.Script, nullptr);
  EXPECT_EQ(Result.Errors,
            "s:2: unknown member or command 'Frobnicate'\n"
            "s:5: VALUE '256' is out of range (8 bits)\n"
            "s:7: wrong number of words: Get32 takes GUID|null TOKEN, the line has 1 argument\n"
            "s:8: HEX 'abc' has an odd number of digits\n");
}

TEST(ScriptParse, BlanksTabsCommentsAndLineEndsOfEitherKindAreAccepted) {
  std::vector<std::uint64_t> Arena;
  // The last line has no line end, and a comment may follow an operation or fill a line.
  const Parsed Result = Parse("\t GetLocal32\t1 # why\r\n#only a comment\r\n\r\n  pool", Arena);
  EXPECT_NE(Result.Script, nullptr);
  EXPECT_EQ(Result.Errors, "");
}

TEST(ScriptParse, LineEndsOfEveryKindAndAByteOrderMarkNumberLinesAlike) {
  // Line 3 is the faulty one however the lines end; a byte-order mark
  // before the first line is not part of it.
  for (const std::string &End : {std::string("\n"), std::string("\r"), std::string("\r\n")}) {
    for (const std::string &Lead : {std::string(), std::string("\xEF\xBB\xBF")}) {
      std::vector<std::uint64_t> Arena;
      const Parsed Result = Parse(Lead + "GetLocal32 1" + End + End + "Frobnicate" + End + "pool" + End, Arena);
      EXPECT_EQ(Result.Errors, "s:3: unknown member or command 'Frobnicate'\n") << Lead.size() << " " << End.size();
    }
  }
  std::vector<std::uint64_t> Arena;
  const Parsed Marked = Parse("\xEF\xBB\xBFpool\rdump\r", Arena);
  ASSERT_NE(Marked.Script, nullptr) << Marked.Errors;
}

TEST(ScriptParse, StopsWritingAfterAHundredFaultsAndCountsTheRest) {
  std::string Text;
  for (int Index = 0; Index < 250; ++Index) Text += "Frobnicate\n";
  std::vector<std::uint64_t> Arena;
  const Parsed Result = Parse(Text, Arena);
  EXPECT_EQ(Result.Script, nullptr);
  std::size_t Lines = 0;
  for (const char Character : Result.Errors) Lines += Character == '\n';
  // One hundred fault lines plus the closing line that counts the other 150.
  EXPECT_EQ(Lines, 101u);
  EXPECT_NE(Result.Errors.find("s:100: unknown member"), std::string::npos);
  EXPECT_EQ(Result.Errors.find("s:101:"), std::string::npos);
  EXPECT_NE(Result.Errors.find("s: 150 more faults not shown after the first 100\n"), std::string::npos);
}

TEST(ScriptParse, TheArenaBoundHoldsForTheDensestScripts) {
  // Shortest lines with content, and lines that take two arena pieces.
  const std::string Dense[] = {
      [] {
        std::string Lines;
        for (int Index = 0; Index < 2000; ++Index) Lines += "pool\n";
        return Lines;
      }(),
      [] {
        std::string Lines;
        // Here "-" stands for no bytes and "00" for a single byte.
        for (int Index = 0; Index < 2000; ++Index) Lines += "SetLocalPtr 1 -\nSetLocalPtr 1 00\n";
        return Lines;
      }(),
      [] {
        std::string Lines;
        for (int Index = 0; Index < 500; ++Index) Lines += "var-set 01F34D25-4DE2-23AD-3FF3-36353FF323F1 a 00\n";
        return Lines;
      }(),
  };
  for (const std::string &Text : Dense) {
    std::vector<std::uint64_t> Arena;
    const Parsed Result = Parse(Text, Arena);
    EXPECT_NE(Result.Script, nullptr) << Result.Errors;
  }
}

TEST(ScriptParse, AnArenaTooSmallIsReportedNotOverrun) {
  std::vector<std::uint64_t> Arena;
  // The message names the whole script and the size passed in, without a line number.
  const Parsed Result = Parse("SetLocalPtr 1 00112233445566778899\n", Arena, 64);
  EXPECT_EQ(Result.Script, nullptr);
  EXPECT_EQ(Result.Errors, "s: the script does not fit the player's arena of 64 bytes\n");
}

}  // namespace
