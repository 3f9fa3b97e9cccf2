// cfgdb set on every kind, read back by inspect; its refusals; diff of two
// SKUs' edits; the commands' exit statuses.
#include <gtest/gtest.h>

#include <cfgdb/config_database.h>
#include <cfgdb_format/le_bytes.h>
#include <cfgdb_imagecheck/check_image.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "cfgdb_readback/board.h"
#include "cfgdb_readback/diff.h"
#include "cfgdb_readback/report.h"
#include "cfgdb_readback/set_values.h"
#include "tests/readback/compiled_board.h"
#include "tools/cfgdb/diff_command.h"
#include "tools/cfgdb/inspect_command.h"
#include "tools/cfgdb/set_command.h"

namespace cfgdb::readback {
namespace {

// Edits a compiled board's image with SetValues, then reads the result back through the inspect
// report or compares it with another image through DiffBoards. Source compiles the text below, and
// since tokens are numbered from 1 in the order they stand here, count is 1 and flag is 11;
// inserting or moving one shifts the numbers in the tables and messages of the tests. SetValues
// returns new image bytes, which a test puts into a copy of the board before it reads them. The
// last test runs the set, diff and inspect commands on files and checks their exit statuses.
const char kSource[] = R"(
[[guid]]
name = "setup"
guid = "A1B2C3D4-E5F6-4789-9ABC-DEF012345678"

[[token]]
name = "count"
kind = "data"
type = "u16"
value = 5

[[token]]
name = "wide"
kind = "data"
type = "u64"
value = 1

[[token]]
name = "blob"
kind = "data"
type = "buffer"
max_size = 4
hex = "01 02 03"

[[token]]
name = "title"
kind = "string"
max_size = 8
ascii = "old"

[[token]]
name = "level"
kind = "data"
type = "u8"
sku = [ { id = 0, value = 1 }, { id = 3, value = 2 } ]

[[token]]
name = "label"
kind = "string"
max_size = 6
sku = [ { id = 0, ascii = "a" }, { id = 3, ascii = "b" } ]

[[token]]
name = "speed"
kind = "variable"
type = "u16"
vendor = "setup"
variable = "Speed"
value = 100

[[token]]
name = "owner"
kind = "variable_string"
max_size = 8
vendor = "setup"
variable = "Owner"
utf16 = "x"

[[token]]
name = "port"
kind = "fixed"
type = "u16"
address = 0x00800000

[[token]]
name = "late"
kind = "data"
type = "u32"
zero_tail = true

[[token]]
name = "flag"
kind = "data"
type = "bool"
value = false
)";

Board Source() { return CompiledBoard(kSource, "set.toml"); }

// The value text of a token's element, as inspect shows it.
std::string Shown(const Board &Read, unsigned Token, unsigned Element = 0) {
  // Token counts from 1 as in the messages, but the report's array counts from 0. Element is a
  // position in the SKU list, not a SKU id: for level, element 1 is the one of SKU 3.
  return ValueText(BoardReport(Read)["tokens"][Token - 1]["elements"][Element]["value"]);
}

// Covers plain data, buffers, strings, SKU lists and variables. For a variable token the edit
// changes the default held in the image, which is why speed and owner are shown with the word
// default. A token can be given by name or number, as 2 for wide, whose value here is the largest
// a u64 holds.
TEST(Set, EveryKindReadsBackAsWritten) {
  const Board Read = Source();
  const struct {
    const char *Assignment;
    unsigned Token, Element;
    const char *Shown;
  } Cases[] = {
      {"count=0x1234", 1, 0, "0x1234 (4660)"},
      {"2=18446744073709551615", 2, 0, "0xffffffffffffffff (18446744073709551615)"},
      {"blob=aa bb", 3, 0, "aa bb"},
      {"title=\"new\"", 4, 0, "\"new\""},
      {"level@3=9", 5, 1, "0x09 (9)"},
      {"label@0=\"zz\"", 6, 0, "\"zz\""},
      {"speed=200", 7, 0, "variable setup Speed +0, default 0x00c8 (200)"},
      {"owner=L\"hey\"", 8, 0, "variable setup Owner +0, default L\"hey\""},
      {"flag=true", 11, 0, "0x01 (1)"},
      {"flag=1", 11, 0, "0x01 (1)"},
      {"count=true", 1, 0, "0x0001 (1)"},
  };
  for (const auto &Case : Cases) {
    // Each case starts from the unedited Read, so no case depends on the one before it.
    const ErrorOr<Bytes> Edited = SetValues(Read, {Case.Assignment});
    ASSERT_FALSE(Edited.IsError()) << Case.Assignment << ": " << Edited.GetError().Message;
    Board After = Read;
    After.Image = Edited.Value();
    EXPECT_EQ(Shown(After, Case.Token, Case.Element), Case.Shown) << Case.Assignment;
    // An empty list means no warnings either, not just no errors. The size check after it holds
    // because an edit writes inside areas the compiler has already laid out.
    EXPECT_TRUE(check::CheckImage(After.Image).empty()) << Case.Assignment;
    EXPECT_EQ(After.Image.size(), Read.Image.size());
  }
  // A SKU's edit leaves the other SKU's element; without @SKU every element changes.
  Board Both = Read;
  Both.Image = SetValues(Read, {"level@3=9"}).Value();
  EXPECT_EQ(Shown(Both, 5, 0), "0x01 (1)");
  // This edit starts from Read again, so the 7 in both elements comes from this one assignment and
  // not from the 9 written above.
  Both.Image = SetValues(Read, {"level=7"}).Value();
  EXPECT_EQ(Shown(Both, 5, 0), "0x07 (7)");
  EXPECT_EQ(Shown(Both, 5, 1), "0x07 (7)");
  // A shorter buffer value sets the current size and clears the rest of the area.
  Both.Image = SetValues(Read, {"blob=ff", "blob=01 02 03 04", "blob=\"\""}).Value();
  EXPECT_EQ(BoardReport(Both)["tokens"][2]["elements"][0]["current_size"], 0);
  EXPECT_EQ(Shown(Both, 3), "(empty)");
}

TEST(Set, RefusesWhatDoesNotFitOrWouldMoveTheLayout) {
  const Board Read = Source();
  // The value rules are compile's own, worded alike.
  const struct {
    // The first two values lie one past the limit: 65536 for a u16 and 2 to the 64th for a u64.
    // Byte 3 in the message about the non-ASCII title counts from 0, after c, a and f. SKU 2 is
    // refused because set takes just the ids in the list, whereas the report falls back to SKU 0's
    // element for an id outside it.
    const char *Assignment;
    const char *Message;
  } Cases[] = {
      {"count=65536", "'count=65536': 0x10000 exceeds the largest value 0xffff"},
      {"wide=0x10000000000000000",
       "'wide=0x10000000000000000': 0x10000000000000000 exceeds the largest value "
       "0xffffffffffffffff"},
      {"count=-1", "'count=-1': \"-1\" is not a number"},
      {"count=0x", "'count=0x': \"0x\" is not a number"},
      {"count=\"5\"", "'count=\"5\"': a typed token takes a number, true or false, not text (\"5\")"},
      {"count=L\"5\"", "'count=L\"5\"': a typed token takes a number, true or false, not text (L\"5\")"},
      {"flag=2", "'flag=2': 2 is no bool: a bool takes true, false, 1 or 0"},
      {"flag=yes", "'flag=yes': a bool takes true, false, 1 or 0, not yes"},
      {"blob=0102030405", "'blob=0102030405': 5 bytes exceed the maximum size 4"},
      {"title=\"too long!!\"", "'title=\"too long!!\"': 10 bytes exceed the maximum size 8"},
      {"title=\"caf\xc3\xa9\"",
       "'title=\"caf\xc3\xa9\"': byte 3 of the text is not ASCII (use utf16 or hex for "
       "other characters)"},
      {"blob=xyz", "'blob=xyz': a buffer's value is hex bytes, \"text\" or L\"text\", not xyz"},
      {"level@2=1", "'level@2=1': SKU 2 is not in token 5's SKU list (holds 0 3)"},
      {"count@0=1", "'count@0=1': token 1 has one value for every SKU; drop @0"},
      {"level@256=1", "'level@256=1': SKU \"256\" is not a number from 0 to 255"},
      {"port=1", "'port=1': token 9 (port) is fixed-address: its value is not in the image"},
      {"late=1",
       "'late=1': token 10 (late)'s value at 0x117 lies in the zero tail (from 0x117 on), which the module "
       "makes at start: the file holds no byte of it to change"},
      {"nothing=1", "'nothing=1': no token nothing (the image holds tokens 1 to 11)"},
      {"12=1", "'12=1': no token 12 (the image holds tokens 1 to 11)"},
      {"count", "'count': expected TOKEN[@SKU]=VALUE"},
  };
  for (const auto &Case : Cases) {
    // A valid assignment goes first, so the case also shows that one refusal fails the whole call:
    // the caller gets an error, not an image with half the edits.
    const ErrorOr<Bytes> Edited = SetValues(Read, {"count=1", Case.Assignment});
    ASSERT_TRUE(Edited.IsError()) << Case.Assignment;
    EXPECT_EQ(Edited.GetError().Message, Case.Message) << Case.Assignment;
  }
  // One byte less leaves the file shorter than its ImageLength, and then even an assignment that
  // is valid on the whole image is refused.
  Board Broken = Read;
  Broken.Image.pop_back();
  ASSERT_TRUE(SetValues(Broken, {"count=1"}).IsError());
}

// The board with its last Count bytes, all zero, moved into the zero tail:
// the module starts on the same working database, but the file ends
// Count bytes earlier.
Board IntoZeroTail(Board Read, std::uint32_t Count) {
  // Points into the by-value copy, so the caller's board keeps its image.
  std::uint8_t *Header = Read.Image.data();
  const std::uint32_t Length = ReadU32(Header + offsetof(CONFIG_DATABASE_HEADER, ImageLength)) - Count;
  WriteU32(Header + offsetof(CONFIG_DATABASE_HEADER, ImageLength), Length);
  // What ImageLength loses, ZeroInitLength gains, so their sum and the offsets in the token
  // entries still hold. With Count 4, a 72-byte image becomes 68 bytes with four more zero bytes
  // after it.
  WriteU32(Header + offsetof(CONFIG_DATABASE_HEADER, ZeroInitLength),
           ReadU32(Header + offsetof(CONFIG_DATABASE_HEADER, ZeroInitLength)) + Count);
  // The bytes have to go from the file too, or they would remain as a tail after ImageLength.
  Read.Image.resize(Length);
  return Read;
}

// An edit of bytes that lie in the zero tail is refused: the file holds no
// byte there, and the area the module makes at start is always zero.
TEST(Set, RefusesAreasInTheZeroTail) {
  const struct {
    const char *Token;  // one [[token]]'s fields
    // How many bytes move out of the file. The last case moves 2 of a u32's 4 bytes: the value
    // starts at 0x44, still in the file, but the tail starts at 0x46, and a value that is partly
    // in the tail is refused as well.
    std::uint32_t Moved;
    const char *Assignment;
    const char *Message;
  } Cases[] = {
      // The 68-byte image whose SIZE_TABLE lies wholly in the zero tail.
      {"kind = \"data\"\ntype = \"buffer\"\nmax_size = 0\n", 4, "1=\"\"",
       "'1=\"\"': token 1 (t)'s current-size entry at 0x46 lies in the zero tail (from 0x44 on)"},
      {"kind = \"data\"\ntype = \"buffer\"\nmax_size = 4\n", 4, "t=01",
       "'t=01': token 1 (t)'s value at 0x48 lies in the zero tail (from 0x48 on)"},
      {"kind = \"string\"\nmax_size = 4\n", 4, "t=\"a\"",
       "'t=\"a\"': token 1 (t)'s string area at 0x4c lies in the zero tail (from 0x4c on)"},
      {"kind = \"data\"\ntype = \"u32\"\n", 2, "t=1",
       "'t=1': token 1 (t)'s value at 0x44 lies in the zero tail (from 0x46 on)"},
  };
  for (const auto &Case : Cases) {
    const ErrorOr<Board> Compiled = CompileBoard(std::string("[[token]]\nname = \"t\"\n") + Case.Token, "tail.toml");
    ASSERT_FALSE(Compiled.IsError()) << Compiled.GetError().Message;
    const Board Moved = IntoZeroTail(Compiled.Value(), Case.Moved);
    // A finding here would mean that SetValues could refuse the image as broken, and the case
    // would no longer test the zero tail.
    ASSERT_TRUE(check::CheckImage(Moved.Image).empty()) << Case.Assignment << ": the fixture is a sound image";
    const ErrorOr<Bytes> Edited = SetValues(Moved, {Case.Assignment});
    ASSERT_TRUE(Edited.IsError()) << Case.Assignment;
    EXPECT_EQ(Edited.GetError().Message,
              std::string(Case.Message) + ", which the module makes at start: the file holds no byte of it to change");
  }
}

// An image that breaks the format is refused for its error, also when a
// warning stands before it among the checker's findings.
TEST(Set, RefusesABrokenImageNamingItsError) {
  // Token a lists SKU id 0 twice, which gives the checker something to report on token 1 before it
  // comes to the error made in token 2 below.
  ErrorOr<Board> Compiled = CompileBoard(R"([test]
allow_odd = true

[[token]]
name = "a"
kind = "data"
type = "u8"
sku = [ { id = 0, value = 1 }, { id = 0, value = 2 } ]

[[token]]
name = "b"
kind = "data"
type = "u8"
value = 5
)",
                                         "odd.toml");
  ASSERT_FALSE(Compiled.IsError()) << Compiled.GetError().Message;
  Board Broken = Compiled.ReleaseValue();
  // Token 2's value moved far past the working database.
  std::uint8_t *Entry = Broken.Image.data() + ReadU32(Broken.Image.data() + 28) + 4;
  // Keeps the entry's top byte and replaces the 24 bits below it. The expected message shows
  // 0x00EFFFF0, which is 0x100000 less than the number written here, so the two constants have to
  // change together.
  WriteU32(Entry, (ReadU32(Entry) & 0xFF000000u) | 0x00FFFFF0u);
  const ErrorOr<Bytes> Edited = SetValues(Broken, {"b=1"});
  ASSERT_TRUE(Edited.IsError());
  // Looks for token 2's finding by its position, so a message that named the earlier finding on
  // token 1 would fail.
  EXPECT_NE(Edited.GetError().Message.find("(token 2, value at 0x00EFFFF0: "), std::string::npos)
      << Edited.GetError().Message;
}

TEST(Diff, TwoSkusEditsShowPerSkuAndNothingElse) {
  const Board Read = Source();
  EXPECT_TRUE(DiffBoards(Read, Read).empty());
  Board Sku0 = Read;
  Sku0.Image = SetValues(Read, {"level@0=4"}).Value();
  Board Sku3 = Read;
  Sku3.Image = SetValues(Read, {"level@3=6", "label@3=\"bc\""}).Value();
  // Both boards come from Read, so an edit made on the left side alone shows as a change back: SKU
  // 0's level goes from 4 to the original 1. Lines follow token, then element, then field.
  EXPECT_EQ(DiffBoards(Sku0, Sku3), (std::vector<std::string>{
                                        "token 5 level, sku 0, value.integer: 4 -> 1",
                                        "token 5 level, sku 3, value.integer: 2 -> 6",
                                        "token 6 label, sku 3, current_size: 1 -> 2",
                                        "token 6 label, sku 3, value.bytes: \"62\" -> \"62 63\"",
                                        "token 6 label, sku 3, value.ascii: \"b\" -> \"bc\"",
                                    }));
  // A field only one side has stands among its token's lines, in order.
  Board Wide = Read;
  Wide.Image = SetValues(Read, {"title=L\"ab\"", "level@0=4"}).Value();
  // L"ab" is stored as four bytes, two per character, so the size grows from 3 to 4 and the text
  // moves from the ascii field to the utf16 field.
  EXPECT_EQ(DiffBoards(Read, Wide), (std::vector<std::string>{
                                        "token 4 title, current_size: 3 -> 4",
                                        "token 4 title, value.bytes: \"6f 6c 64\" -> \"61 00 62 00\"",
                                        "token 4 title, value.ascii: \"old\" -> (none)",
                                        "token 4 title, value.utf16: (none) -> \"ab\"",
                                        "token 5 level, sku 0, value.integer: 1 -> 4",
                                    }));
  // With the sides swapped, ascii is the field the right side alone has, and its line comes
  // fourth, after those for the size, the bytes and utf16.
  EXPECT_EQ(DiffBoards(Wide, Read)[3], "token 4 title, value.ascii: (none) -> \"old\"");
  // An image without names against its source: names are not compared.
  Board Unnamed{"set.bin", Read.Image, {}, {}};
  EXPECT_TRUE(DiffBoards(Read, Unnamed).empty());
}

std::string Write(const std::string &Name, const Bytes &Data) {
  const std::string Path =
      (std::filesystem::temp_directory_path() / (std::to_string(::getpid()) + "-" + Name)).string();
  // The stream is a temporary, so it is flushed and closed at the end of this statement and the
  // file is complete before its path is returned. The process id in the name keeps parallel runs
  // apart, and the caller removes the file.
  std::ofstream(Path, std::ios::binary).write(reinterpret_cast<const char *>(Data.data()), Data.size());
  return Path;
}

// Status 0 means done or equal, 1 means that diff found differences or inspect read a broken
// image, and 2 means the request could not be carried out. The order matters: the first Set writes
// the Edited file that the later calls read.
TEST(Commands, ExitStatuses) {
  const std::string Example = CFGDB_SOURCE_DIR "/examples/board.toml";
  const std::string Edited =
      (std::filesystem::temp_directory_path() / (std::to_string(::getpid()) + "-cfgdb-readback-set.bin")).string();
  testing::internal::CaptureStderr();
  EXPECT_EQ(cli::Set({Example, {"fan_level@3=7"}, Edited, ""}), 0);
  // 256 does not fit the one-byte fan_level, and a refused edit must leave no output file behind.
  EXPECT_EQ(cli::Set({Example, {"fan_level@3=256"}, Edited + ".not", ""}), 2);
  EXPECT_FALSE(std::filesystem::exists(Edited + ".not"));
  // Names from a source that is not the image's would name other tokens.
  const std::string OtherText = "[[token]]\nname = \"x\"\nkind = \"data\"\ntype = \"u8\"\n";
  const std::string Other = Write("cfgdb-readback-other.toml", Bytes(OtherText.begin(), OtherText.end()));
  EXPECT_EQ(cli::Set({Edited, {"x=1"}, Edited + ".not", Other}), 2);
  // Edited already differs from Example in SKU 3's fan_level, yet Example is accepted as its
  // source of names: changed values do not make it another image's source.
  EXPECT_EQ(cli::Set({Edited, {"fan_level=1"}, Edited + ".also", Example}), 0);
  std::filesystem::remove(Edited + ".also");
  std::filesystem::remove(Other);
  EXPECT_EQ(cli::Diff(Example, "no-such-image.bin"), 2);
  EXPECT_EQ(cli::Inspect({"no-such-image.bin", {}, false, false, ""}), 2);
  EXPECT_EQ(cli::Inspect({Example, 256u, false, false, ""}), 2);
  // GoogleTest allows one capture of a stream at a time, so this one has to end before stderr is
  // captured again below.
  testing::internal::GetCapturedStderr();
  testing::internal::CaptureStdout();
  EXPECT_EQ(cli::Diff(Example, Example), 0);
  EXPECT_EQ(cli::Diff(Example, Edited), 1);
  EXPECT_EQ(cli::Inspect({Edited, {}, true, false, ""}), 0);
  const std::string Broken = Write("cfgdb-readback-broken.bin", {1, 2, 3});
  // The file can be read but holds no sound image, hence 1, where the missing file above gives 2.
  EXPECT_EQ(cli::Inspect({Broken, {}, false, false, ""}), 1);
  // A broken image's source is printed, and the status still says it is broken.
  testing::internal::CaptureStderr();
  EXPECT_EQ(cli::Inspect({CFGDB_SOURCE_DIR "/tests/transcripts/cases/refused-image/image.toml", {}, false, true, ""}),
            1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("breaks the format (2 errors"), std::string::npos);
  // Holds what every command since CaptureStdout printed, so the checks below search for their
  // piece instead of comparing the whole text.
  const std::string Out = testing::internal::GetCapturedStdout();
  EXPECT_NE(Out.find("word by word.\n\n[test]\nallow_odd = true\n"), std::string::npos) << Out;
  EXPECT_NE(Out.find("token 4 fan_level, sku 3, value.integer: 5 -> 7"), std::string::npos) << Out;
  std::filesystem::remove(Edited);
  std::filesystem::remove(Broken);
}

}  // namespace
}  // namespace cfgdb::readback
