// The list of operations that `cfgdb run --help` shows comes from the
// player's own table: every operation it names, with the arguments it
// shows, is a line the parser accepts.
#include <cfgdb_script/script.h>
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

void Append(VOID *Context, const CHAR8 *Text, UINTN Length) { static_cast<std::string *>(Context)->append(Text, Length); }

std::string ListOf(CFGDB_SCRIPT_OPERATIONS Which) {
  std::string Text;
  const CFGDB_SCRIPT_SINK Sink = {Append, &Text};
  CfgdbScriptWriteOperations(Which, &Sink);
  return Text;
}

// "Get8/16/Bool GUID|null TOKEN" or "A, B and C TOKEN" as script lines with
// a sample value for each argument.
std::vector<std::string> LinesOf(const std::string &Group) {
  static const std::map<std::string, std::string> kSample = {
      {"TOKEN", "1"},  {"ID", "0"},   {"VALUE", "1"}, {"GUID|null", "null"}, {"GUID", "00000000-0000-0000-0000-000000000001"},
      {"HEX", "00"},   {"SLOT", "0"}, {"N", "0"},     {"NAME", "n"}};
  std::vector<std::string> Names;
  std::string Arguments;
  std::istringstream Words(Group);
  for (std::string Word; Words >> Word;) {
    if (kSample.count(Word) != 0) {
      Arguments += " " + kSample.at(Word);
    } else if (Word != "and") {
      if (Word.back() == ',') {
        Word.pop_back();
      }
      const std::size_t Slash = Word.find('/');
      if (Slash == std::string::npos) {
        Names.push_back(Word);
        continue;
      }
      // Every shared list starts with a sized name: the stem is what comes
      // before its digits.
      std::size_t StemEnd = Slash;
      while (StemEnd > 0 && std::isdigit(static_cast<unsigned char>(Word[StemEnd - 1])) != 0) {
        --StemEnd;
      }
      const std::string Stem = Word.substr(0, StemEnd);
      std::istringstream Ends(Word.substr(StemEnd));
      for (std::string End; std::getline(Ends, End, '/');) {
        Names.push_back(Stem + End);
      }
    }
  }
  std::vector<std::string> Lines;
  for (const std::string &Name : Names) {
    Lines.push_back(Name + Arguments);
  }
  return Lines;
}

TEST(OperationList, NamesEveryMemberAndCommandAsTheParserAcceptsThem) {
  std::vector<std::string> Lines;
  for (const CFGDB_SCRIPT_OPERATIONS Which : {CfgdbScriptMembers, CfgdbScriptCommands}) {
    // A note in parentheses may hold a comma of its own.
    std::string List = ListOf(Which);
    for (std::size_t Open; (Open = List.find(" (")) != std::string::npos;) {
      List.erase(Open, List.find(')', Open) + 1 - Open);
    }
    std::istringstream Groups(List);
    for (std::string Group; std::getline(Groups, Group, Which == CfgdbScriptMembers ? ';' : ',');) {
      for (const std::string &Line : LinesOf(Group)) {
        Lines.push_back(Line);
      }
    }
  }
  // 31 members and 5 commands.
  ASSERT_EQ(Lines.size(), 36u);
  for (const std::string &Line : Lines) {
    std::vector<std::uint64_t> Arena(CfgdbScriptArenaBytes(Line.size()) / 8 + 1);
    std::string Errors;
    const CFGDB_SCRIPT_SINK Sink = {Append, &Errors};
    EXPECT_NE(CfgdbScriptParse(Line.data(), Line.size(), "help", Arena.data(), Arena.size() * 8, &Sink), nullptr)
        << Line << ": " << Errors;
  }
  EXPECT_NE(ListOf(CfgdbScriptMembers).find("GetLocal8/16/32/64/Bool/Ptr/Size TOKEN;"), std::string::npos);
  EXPECT_NE(ListOf(CfgdbScriptCommands).find("callback TOKEN SLOT N (recorder N, 0 empties the slot)"),
            std::string::npos);
}

}  // namespace
