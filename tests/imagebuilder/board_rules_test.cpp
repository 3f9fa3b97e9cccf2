// Boards that the module would mis-serve or refuse at start: compile refuses
// each where it was written, naming the token, the field and, for a clash,
// both places. The opt-in of odd images lets the same descriptions through.
#include <gtest/gtest.h>

#include <string>

#include "imagebuilder/image_source.h"

namespace cfgdb::image {
namespace {

// Two tokens, a space and a vendor GUID that most cases build on (lines 1-20).
const std::string kBase = R"([[guid]]
name = "board"
guid = "6F1D2C3B-4A59-4E7D-8C1B-2A3F4E5D6C7B"
[[guid]]
name = "setup"
guid = "A1B2C3D4-E5F6-4789-9ABC-DEF012345678"
[[token]]
name = "a"
kind = "data"
type = "u8"
value = 1
[[token]]
name = "b"
kind = "data"
type = "u16"
value = 2
[[map]]
token = "b"
space = "board"
number = 1
)";

std::string Tokens(int count) {
  std::string text;
  for (int k = 0; k < count; ++k)
    text += "[[token]]\nname = \"t" + std::to_string(k) + "\"\nkind = \"data\"\ntype = \"u8\"\n";
  return text;
}

TEST(BoardRules, EveryBrokenBoardIsRefusedWhereItWasWritten) {
  struct Case {
    const char *what;
    std::string source;
    const char *expected;  // substring of the message
  };
  // Byte ranges in the messages include both ends: a u32 at 0x800000 covers up to 0x800003 and so
  // meets a u16 at 0x800002, and a u16 at value_offset 3 reads bytes 3 to 4 and shares byte 3 with
  // a u32 at 0. Several SKU cases differ in how SKU 0 comes to be known: it is current when the
  // header sets no current_sku, or another list names it, or skus declares it. In each of these a
  // list without SKU 0 is refused, as the module would serve another SKU's value for it.
  const Case cases[] = {
      {"same (space, number) twice", kBase + "[[map]]\ntoken = \"a\"\nspace = \"board\"\nnumber = 1\n",
       "board.toml:24:10: map entry 2 (token \"a\"): field \"number\": space \"board\" number 0x1 is already map entry "
       "1 "
       "at board.toml:17:1"},
      {"map number 0", kBase + "[[map]]\ntoken = \"a\"\nspace = \"board\"\nnumber = 0\n",
       "board.toml:24:10: map entry 2 (token \"a\"): field \"number\": 0 is no external token number"},
      {"one token mapped twice", kBase + "[[map]]\ntoken = \"b\"\nspace = \"setup\"\nnumber = 2\n",
       "board.toml:22:9: map entry 2 (token \"b\"): field \"token\": the token is already mapped by map entry 1 at "
       "board.toml:17:1"},
      {"external without a map entry",
       kBase + "[[token]]\nname = \"c\"\nkind = \"data\"\ntype = \"u8\"\nexternal = true\n",
       "board.toml:25:12: token \"c\": field \"external\": no [[map]] entry names the token"},
      {"one GUID under two names",
       kBase + "[[guid]]\nname = \"again\"\nguid = \"6F1D2C3B-4A59-4E7D-8C1B-2A3F4E5D6C7B\"\n",
       "board.toml:23:8: guid \"again\": field \"guid\": 6F1D2C3B-4A59-4E7D-8C1B-2A3F4E5D6C7B is already GUID-table "
       "entry 0 \"board\" at board.toml:3:8"},
      {"fixed without address", "[[token]]\nname = \"f\"\nkind = \"fixed\"\ntype = \"u32\"\n",
       "board.toml:1:1: token \"f\": field \"address\": missing"},
      {"fixed at address 0", "[[token]]\nname = \"f\"\nkind = \"fixed\"\ntype = \"u32\"\naddress = 0\n",
       "board.toml:5:11: token \"f\": field \"address\": a fixed-address value needs its address"},
      {"overlapping fixed addresses",
       "[[token]]\nname = \"f\"\nkind = \"fixed\"\ntype = \"u32\"\naddress = 0x800000\n"
       "[[token]]\nname = \"g\"\nkind = \"fixed\"\ntype = \"u16\"\naddress = 0x800002\n",
       "board.toml:10:11: token \"g\": field \"address\": bytes 0x800002 to 0x800003 overlap those of token \"f\" at "
       "board.toml:5:11 (0x800000 to 0x800003)"},
      {"overlapping variable fields",
       kBase +
           "[[token]]\nname = \"v\"\nkind = \"variable\"\ntype = \"u32\"\nvendor = \"setup\"\nvariable = \"Setup\"\n"
           "[[token]]\nname = \"w\"\nkind = \"variable\"\ntype = \"u16\"\nvendor = \"setup\"\nvariable = \"Setup\"\n"
           "value_offset = 3\n",
       "board.toml:33:16: token \"w\": field \"value_offset\": bytes 3 to 4 of its variable overlap those that token "
       "\"v\" "
       "at board.toml:21:1 reads (0 to 3)"},
      {"empty variable name",
       kBase + "[[token]]\nname = \"v\"\nkind = \"variable\"\ntype = \"u8\"\nvendor = \"setup\"\nvariable = \"\"\n",
       "board.toml:26:12: token \"v\": field \"variable\": an empty name finds no variable"},
      {"bool given 2", "[[token]]\nname = \"f\"\nkind = \"data\"\ntype = \"bool\"\nvalue = 2\n",
       "board.toml:5:9: token \"f\": field \"value\": 2 is no bool"},
      {"non-ASCII ascii", "[[token]]\nname = \"s\"\nkind = \"string\"\nascii = \"caf\xC3\xA9\"\n",
       "board.toml:4:9: token \"s\": field \"ascii\": byte 3 of the text is not ASCII"},
      {"SKU id listed twice",
       "[[token]]\nname = \"s\"\nkind = \"data\"\ntype = \"u8\"\nsku = [ { id = 0, value = 1 },\n"
       "  { id = 0, value = 2 } ]\n",
       "board.toml:6:10: token \"s\": field \"sku.id\": SKU id 0 is listed twice (first at board.toml:5:16)"},
      {"empty SKU list", "[[token]]\nname = \"s\"\nkind = \"data\"\ntype = \"u8\"\nsku = []\n",
       "board.toml:5:7: token \"s\": field \"sku\": the list is empty"},
      {"SKU id not declared",
       "[header]\nskus = [0, 2]\n[[token]]\nname = \"s\"\nkind = \"data\"\ntype = \"u8\"\n"
       "sku = [ { id = 0, value = 1 }, { id = 12, value = 2 } ]\n",
       "board.toml:7:39: token \"s\": field \"sku.id\": SKU id 12 is not one of the declared skus [0, 2]"},
      {"current SKU not declared", "[header]\nskus = [0, 2]\ncurrent_sku = 3\n",
       "board.toml:2:8: header: field \"skus\": the current SKU id 3 is not declared in [0, 2]"},
      {"list without SKU 0 that misses a known SKU",
       "[[token]]\nname = \"s\"\nkind = \"data\"\ntype = \"u8\"\nsku = [ { id = 1, value = 1 } ]\n"
       "[[token]]\nname = \"t\"\nkind = \"data\"\ntype = \"u8\"\nsku = [ { id = 0, value = 1 }, { id = 2, value = 2 } "
       "]\n",
       "board.toml:5:7: token \"s\": field \"sku\": the list holds neither SKU 0 nor SKU id 2"},
      // SKU 0 known but missing: once an internal error naming the check's finding.
      {"list without SKU 0 where SKU 0 is current",
       "[[token]]\nname = \"s\"\nkind = \"data\"\ntype = \"u8\"\nsku = [ { id = 1, value = 1 } ]\n",
       "board.toml:5:7: token \"s\": field \"sku\": the list lacks SKU 0, which the header makes current; the module "
       "would serve SKU 1's value for it"},
      {"list without SKU 0 that another list names",
       "[header]\ncurrent_sku = 1\n[[token]]\nname = \"t\"\nkind = \"data\"\ntype = \"u8\"\n"
       "sku = [ { id = 0, value = 1 }, { id = 1, value = 2 } ]\n"
       "[[token]]\nname = \"s\"\nkind = \"data\"\ntype = \"u8\"\nsku = [ { id = 1, value = 1 } ]\n",
       "board.toml:12:7: token \"s\": field \"sku\": the list lacks SKU 0, which another list names"},
      {"list without SKU 0 on a board that declares it",
       "[header]\nskus = [0, 1]\ncurrent_sku = 1\n[[token]]\nname = \"s\"\nkind = \"data\"\ntype = \"u8\"\n"
       "sku = [ { id = 1, value = 1 } ]\n",
       "board.toml:8:7: token \"s\": field \"sku\": the list lacks SKU 0, which the board declares"},
      {"a buffer beyond one HOB", "[[token]]\nname = \"big\"\nkind = \"string\"\nmax_size = 65500\nascii = \"x\"\n",
       "board.toml:4:12: token \"big\": field \"max_size\": the working database would take"},
      {"a zero tail beyond one HOB", "[header]\nzero_init_length = 65500\n",
       "board.toml:2:20: header: field \"zero_init_length\": the working database would take"},
      {"more tokens than the callback table holds", Tokens(2100),
       "board.toml:8189:1: token \"t2047\": token number 2048 is one too many"},
      {"odd field without the opt-in",
       "[[token]]\nname = \"a\"\nkind = \"data\"\ntype = \"u8\"\nkind_bits = 0xC0000000\n",
       "board.toml:5:13: token \"a\": field \"kind_bits\": builds an odd image, for tests only; allowed with [test] "
       "allow_odd = true"},
      {"header override without the opt-in", "[header]\ntoken_count = 3\n",
       "board.toml:2:15: header: field \"token_count\": builds an odd image"},
      {"raw token without the opt-in", "[[token]]\nname = \"r\"\nkind = \"raw\"\ndescriptor = 0\n",
       "board.toml:3:8: token \"r\": field \"kind\": builds an odd image"},
  };
  for (const Case &c : cases) {
    auto result = CompileSource(c.source, "board.toml");
    // Reading the error needs a failed result, so a source that compiles ends the whole test here
    // and the cases after it do not run; the later checks only record a mismatch and go on.
    ASSERT_TRUE(result.IsError()) << c.what;
    // A substring is enough because some cases leave out the tail, such as whatever follows "the
    // working database would take".
    EXPECT_NE(result.GetError().Message.find(c.expected), std::string::npos)
        << c.what << "\n  got: " << result.GetError().Message;
    // The expected text could also turn up inside an internal error, which would mean the board
    // got past the rules meant to refuse it, so that wording is ruled out separately.
    EXPECT_EQ(result.GetError().Message.find("internal error"), std::string::npos)
        << c.what << ": " << result.GetError().Message;
  }
}

// Takes two faults from the table above, a (space, number) pair mapped twice and a raw token, and
// shows that allow_odd = true lets a source with both compile.
TEST(BoardRules, TheOptInLetsOddBoardsThrough) {
  const std::string odd = "[test]\nallow_odd = true\n" + kBase +
                          "[[map]]\ntoken = \"a\"\nspace = \"board\"\nnumber = 1\n"
                          "[[token]]\nname = \"r\"\nkind = \"raw\"\ndescriptor = 0\n";
  auto result = CompileSource(odd, "odd.toml");
  ASSERT_FALSE(result.IsError()) << result.GetError().Message;
  // Both entries for number 1 of "board" are kept, the one in kBase and the added one; accepting
  // the source must not mean dropping the clash.
  EXPECT_EQ(result.Value().Map.size(), 2u);
}

// The known SKUs here are 1 and 2, declared in skus with 1 current, and the list holds both, so no
// known id needs a fallback. SKU 0 is not known to this board, hence its absence is reported but
// not refused. Because the list puts id 2 first, the warning has to name the SKU at position 0,
// not the lowest id.
TEST(BoardRules, AListWithoutSkuZeroThatHoldsEveryKnownSkuIsAWarning) {
  auto result = CompileSource(
      "[header]\nskus = [1, 2]\ncurrent_sku = 1\n[[token]]\nname = \"s\"\nkind = \"data\"\n"
      "type = \"u8\"\nsku = [ { id = 2, value = 1 }, { id = 1, value = 2 } ]\n",
      "board.toml");
  ASSERT_FALSE(result.IsError()) << result.GetError().Message;
  // Checked with ASSERT because the next line indexes the first warning; it also shows that
  // nothing else is warned about.
  ASSERT_EQ(result.Value().Warnings.size(), 1u);
  EXPECT_EQ(result.Value().Warnings[0],
            "board.toml:8:7: token \"s\": field \"sku\": the list has no SKU 0; an unknown SKU id is served list "
            "position 0 (SKU 2)");
}

}  // namespace
}  // namespace cfgdb::image
