// CheckImage on a sound board and on one broken image per rule.
#include "cfgdb_imagecheck/check_image.h"

#include <cfgdb_format/le_bytes.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <unistd.h>

#include "cfgdb_readback/source_text.h"
#include "fuzz/fuzz_board.h"
#include "imagebuilder/image_builder.h"
#include "imagebuilder/image_source.h"
#include "tools/cfgdb/check_command.h"
#include "tools/cfgdb/run_checks.h"
#include "tools/cfgdb/run_command.h"

namespace cfgdb::check {
namespace {

using image::Bytes;
using image::ImageBuilder;
using image::Token;

// Both map entries use kSpace, and kVendor is the vendor of both variables, so the board holds two
// distinct GUIDs. That count is why the index cases expect "not below SpaceGuidCount 2" for the
// indexes 7 and 5.
const image::Guid kSpace = *image::Guid::Parse("3C6A1A48-8D2F-4B7E-9A51-6E0B1C2D3E4F");
const image::Guid kVendor = *image::Guid::Parse("11111111-2222-3333-4455-66778899AABB");

// A board with a token of every kind, a SKU list, a zero-tail value and two
// external tokens; the tokens' handles are kept for patching.
struct Board {
  // Before functions change definitions here, so the builder must stay editable until Build lays
  // the image out.
  ImageBuilder Builder;
  // The case tables expect numbers 1 to 9 in this order, U32 being 1 and Ext2 being 9. Adding or
  // moving a token here shifts those numbers, as well as texts such as "TokenCount 9" and
  // "external tokens 8 to 9".
  Token U32, Blob, Banner, PerSku, Fixed, Var, VarString, Ext1, Ext2;
  std::uint16_t Spare = 0;  // what a case's first half tells its second

  Board() {
    // SKU id 2 sits at position 1 of PerSku's list {0, 2, 3}, so the board serves 0x2222 until a
    // script or a case changes the SKU.
    Builder.Header().CurrentSku = 2;
    U32 = Builder.Data32(0x11223344);
    // Three bytes in a buffer of at most 8 make the current size differ from the maximum.
    Blob = Builder.Buffer(Bytes{1, 2, 3}, 8);
    Banner = Builder.String(image::Ascii("hi"), 6);
    PerSku = Builder.DataSku(2, {{0, 0x1111}, {2, 0x2222}, {3, 0x3333}});
    Fixed = Builder.Fixed(4, 0x00800000);
    Var = Builder.Variable(kVendor, "Setup", 2, 4, Bytes{1, 2, 3, 4});
    VarString = Builder.VariableString(kVendor, "Name", 0, image::Ascii("abc"), 8);
    Ext1 = Builder.Data8(7);
    Ext2 = Builder.Data16(0);
    // A zero value can live behind the image's own bytes, in the part of the working database that
    // starts as zeros. The database is then longer than the file, which the case about a missing
    // name terminator has to undo.
    Builder.Def(Ext2).ZeroTail = true;
    // Mapped tokens are numbered after the seven local ones, so Ext1 is 8 and Ext2 is 9. The two
    // calls fill map[0] and map[1] in this order, and the map cases patch map[1].
    Builder.Map(Ext1, kSpace, 1);
    Builder.Map(Ext2, kSpace, 2);
  }

  // The function returns a value, so it cannot use gtest's ASSERT macros; a failed build is
  // recorded as a test failure and yields an empty image.
  image::Image Build() const {
    auto Built = Builder.Build();
    EXPECT_FALSE(Built.IsError()) << (Built.IsError() ? Built.GetError().Message : "");
    return Built.IsError() ? image::Image{} : Built.Value();
  }
};

// An empty result means no finding of either severity, and a mismatch prints the complete list.
std::string Lines(const std::vector<Violation> &Found) {
  std::string Text;
  for (const Violation &Each : Found) Text += FormatViolation(Each) + "\n";
  return Text;
}

TEST(CheckImage, SoundBoardPasses) {
  const image::Image Img = Board().Build();
  // Comparing with the empty text refuses warnings as well as errors. The case tables depend on
  // this: with no finding on the unpatched board, what a case finds comes from its own change.
  EXPECT_EQ(Lines(CheckImage(Img.Bytes)), "");
}

// One change to a fresh board and the finding it must cause. Both case tables use this type; the
// test that walks a table decides whether the finding has to be an error or a warning.
struct BrokenCase {
  const char *Name;
  // Breaks the board, before the build (on the builder) or after it (on the bytes).
  std::function<void(Board &)> Before;
  // Receives the same Board that Before changed, so its handles and Spare still apply, and edits
  // the finished bytes in place. This reaches states that are set as raw offsets, without the
  // builder laying anything out again.
  std::function<void(Board &, image::Image &)> After;
  // An empty value accepts a finding on any token; it does not demand a finding without one.
  std::optional<std::uint32_t> Token;  // expected token number, by board position (1-based)
  // Compared as a prefix of the finding's field, so "value" also accepts "value[2]" and an empty
  // text accepts any field.
  const char *Field;
  // Has to occur somewhere in the finding's text.
  const char *Says;
};

// At counts bytes from the start of the image, even where the value written is itself an offset
// into the string pool.
void Put16(image::Image &Img, std::uint32_t At, std::uint16_t Value) { WriteU16(Img.Bytes.data() + At, Value); }
// Many cases patch the words at Img.Head of a token. The first word is the value array's offset
// for PerSku, the string's pool offset for Banner and the name's pool offset for Var. The word 4
// bytes on is the SKU id list's offset for PerSku and the default's offset for Var.
void Put32(image::Image &Img, std::uint32_t At, std::uint32_t Value) { WriteU32(Img.Bytes.data() + At, Value); }
// A descriptor holds the datum size from bit 24 up and the value's offset in the low bits. For
// example, 0x04000000 | 8 is a four-byte value at offset 8, which lies inside the 63-byte header.
std::uint32_t DescriptorAt(const image::Image &Img, Token T) { return Img.Layout(T).DescriptorOffset; }

// The numbers sit just past a limit where they can. A fixed value of 4 bytes at 0xFFFFFFFE would
// end at 0x100000002, past 4 GiB. PerSku's array, moved to 4 bytes before the database's end, has
// room for two of its three 2-byte values, so the finding names value[2]. A patched image may
// break further rules as well; the test asks only that the expected finding is among those
// reported.
const BrokenCase kBroken[] = {
    {"image length below the header", [](Board &B) { B.Builder.Header().ImageLength = 40; }, nullptr, std::nullopt,
     "ImageLength", "does not cover the 63-byte header"},
    {"image length beyond the file", nullptr,
     [](Board &, image::Image &Img) { Img.Bytes.resize(Img.Bytes.size() - 1); }, std::nullopt, "ImageLength",
     "is beyond the image's"},
    {"database beyond one HOB", [](Board &B) { B.Builder.Header().ZeroInitLength = 65500; }, nullptr, std::nullopt,
     "ImageLength + ZeroInitLength", "exceeds the 65511 bytes one HOB holds"},
    {"callback table beyond one HOB",
     [](Board &B) {
       // With the board's own 9 tokens this makes 2049.
       for (int Index = 0; Index < 2040; ++Index) B.Builder.Data8(0);
     },
     nullptr, std::nullopt, "TokenCount", "tokens need a callback table of"},
    {"more external tokens than tokens", [](Board &B) { B.Builder.Header().ExternalTokenCount = 10; }, nullptr,
     std::nullopt, "ExternalTokenCount", "is above TokenCount 9"},
    {"token table outside", [](Board &B) { B.Builder.Header().TokenTableOffset = 0xFFF0; }, nullptr, std::nullopt,
     "TokenTableOffset", "reaches beyond the working database"},
    {"external map outside", [](Board &B) { B.Builder.Header().ExternalMapOffset = 0xFFF0; }, nullptr, std::nullopt,
     "ExternalMapOffset", "reaches beyond"},
    {"GUID table outside", [](Board &B) { B.Builder.Header().SpaceGuidTableOffset = 0xFFF0; }, nullptr, std::nullopt,
     "SpaceGuidTableOffset", "reaches beyond"},
    {"SIZE_TABLE outside", [](Board &B) { B.Builder.Header().SizeTableOffset = 0xFFF0; }, nullptr, std::nullopt,
     "SizeTableOffset", "reach beyond"},
    {"value area outside", nullptr,
     [](Board &B, image::Image &Img) { Put32(Img, DescriptorAt(Img, B.U32), 0x04000000u | 0xFFF0); }, 1u, "value",
     "lie outside the working database"},
    {"value area on the header", nullptr,
     [](Board &B, image::Image &Img) { Put32(Img, DescriptorAt(Img, B.U32), 0x04000000u | 8); }, 1u, "value",
     "overlaps the header"},
    {"string area outside the pool", nullptr,
     [](Board &B, image::Image &Img) { Put32(Img, Img.Head(B.Banner), 0xFFFF); }, 3u, "StringOffset",
     "the string area at pool offset 65535"},
    {"datum size 3", [](Board &B) { B.Builder.Def(B.U32).DatumSizeBits = 3; }, nullptr, 1u, "descriptor",
     "datum size 3 is none of"},
    {"unknown kind", [](Board &B) { B.Builder.Def(B.U32).KindBits = 0xC0000000u; }, nullptr, 1u, "descriptor",
     "name none of the five kinds"},
    {"string with a datum size", [](Board &B) { B.Builder.Def(B.Banner).DatumSizeBits = 4; }, nullptr, 3u,
     "descriptor", "a string token has datum size 4"},
    {"empty SKU list", nullptr, [](Board &B, image::Image &Img) { Img.Bytes[Img.SkuList(B.PerSku)] = 0; }, 4u,
     "SkuCount", "the SKU list is empty"},
    {"SKU list without the current SKU or 0",
     [](Board &B) {
       // The list becomes {5, 2, 3}, which has neither the current id 7 nor the fallback id 0, so
       // no position is chosen by id.
       B.Builder.Header().CurrentSku = 7;
       B.Builder.Def(B.PerSku).Elements[0].Sku = 5;
     },
     nullptr, 4u, "SkuIds", "neither the default SKU 0 nor SKU id 7"},
    {"SKU list missing an id another list names",
     [](Board &B) {
       // The list becomes {2, 3, 4}. It still serves the current SKU 2, so the error can only come
       // from SKU 9, which the list added below brings into the image: this list has neither 9 nor
       // a 0 to fall back on.
       B.Builder.Def(B.PerSku).Elements[0].Sku = 2;
       B.Builder.Def(B.PerSku).Elements[1].Sku = 3;
       B.Builder.Def(B.PerSku).Elements[2].Sku = 4;
       B.Builder.DataSku(1, {{0, 1}, {9, 2}});
     },
     nullptr, 4u, "SkuIds", "nor SKU id 9"},
    {"current size above the maximum",
     [](Board &B) {
       // A size run holds the maximum first and then the current size, here 8 and 9.
       B.Builder.Def(B.Blob).SizeRun = std::vector<std::uint16_t>{8, 9};
     },
     nullptr, 2u, "SIZE_TABLE current size", "current size 9 is above the maximum 8"},
    {"vendor GUID index out of range", [](Board &B) { B.Builder.Def(B.Var).Elements[0].VendorIndex = 7; }, nullptr, 6u,
     "GuidIndex", "GuidIndex 7 is not below SpaceGuidCount 2"},
    {"empty variable name", [](Board &B) { B.Builder.Def(B.Var).Elements[0].VariableName.clear(); }, nullptr, 6u,
     "NameOffset", "the variable name is empty"},
    {"variable name without a terminator", [](Board &B) { B.Builder.Def(B.Ext2).ZeroTail = false; },
     [](Board &B, image::Image &Img) {
       // Var's name is moved to the last two bytes of the image, which become the single 16-bit
       // character 'x'. Before has taken Ext2 out of the zero tail; zeros after the image would
       // otherwise end the name.
       const std::uint32_t Head = Img.Head(B.Var);
       // The name offset counts from the string pool, so the pool's start is taken off the image
       // offset.
       Put32(Img, Head, static_cast<std::uint32_t>(Img.Bytes.size()) - Img.StringPool - 2);
       Img.Bytes[Img.Bytes.size() - 2] = 'x';
       Img.Bytes[Img.Bytes.size() - 1] = 0;
     },
     6u, "NameOffset", "no NUL terminator"},
    {"fixed address 0", [](Board &B) { B.Builder.Def(B.Fixed).Elements[0].Address = 0; }, nullptr, 5u, "ValueAddress",
     "ValueAddress is 0"},
    {"fixed value past 4 GiB", [](Board &B) { B.Builder.Def(B.Fixed).Elements[0].Address = 0xFFFFFFFE; }, nullptr, 5u,
     "ValueAddress", "runs past the 4 GiB address space"},
    {"map entry to a plain local token", nullptr,
     [](Board &, image::Image &Img) { Put16(Img, Img.MapEntry(1) + 4, 1); }, 1u, "map[1].LocalToken",
     "is outside the external tokens 8 to 9"},
    {"map entry to token 0", nullptr, [](Board &, image::Image &Img) { Put16(Img, Img.MapEntry(1) + 4, 0); },
     std::nullopt, "map[1].LocalToken", "LocalToken 0 is outside"},
    {"map space index out of range", nullptr, [](Board &, image::Image &Img) { Put16(Img, Img.MapEntry(1) + 6, 5); },
     9u, "map[1].SpaceIndex", "SpaceIndex 5 is not below SpaceGuidCount 2"},
    {"external token 0", nullptr, [](Board &, image::Image &Img) { Put32(Img, Img.MapEntry(1), 0); }, 9u,
     "map[1].ExternalToken", "external token number 0 names no token"},
    {"the same pair twice", nullptr, [](Board &, image::Image &Img) { Put32(Img, Img.MapEntry(1), 1); }, 9u,
     "map[1].ExternalToken", "are already at map[0]; this entry is never reached"},
    {"a value area over the token table", nullptr,
     [](Board &B, image::Image &Img) { Put32(Img, DescriptorAt(Img, B.U32), 0x04000000u | Img.TokenTable); }, 1u,
     "value", "overlaps the token table"},
    {"a string area over a variable name", nullptr,
     [](Board &B, image::Image &Img) { Put32(Img, Img.Head(B.Banner), Img.PoolName(B.Var)); }, 3u, "StringOffset",
     "overlaps token 6's variable name"},
    {"a SKU list outside", nullptr, [](Board &B, image::Image &Img) { Put32(Img, Img.Head(B.PerSku) + 4, 0xFFFF); }, 4u,
     "SkuCount", "the SKU_ID_LIST lies outside"},
    {"a default area outside", nullptr, [](Board &B, image::Image &Img) { Put32(Img, Img.Head(B.Var) + 4, 0xFFFE); },
     6u, "DefaultOffset", "the default area of 4 bytes there lie outside"},
    {"a SKU value array running outside", nullptr,
     [](Board &B, image::Image &Img) { Put32(Img, Img.Head(B.PerSku), Img.ImageLength + Img.ZeroInitLength - 4); },
     4u, "value[2]", "lie outside"},
};

// Valid images that hold dead or shared bytes: the checker warns, and the
// module serves them as the format defines.
const BrokenCase kSuspicious[] = {
    {"SKU id listed twice", [](Board &B) { B.Builder.Def(B.PerSku).Elements[2].Sku = 2; }, nullptr, 4u, "SkuIds",
     "SKU id 2 is listed twice; position 2 is never served"},
    {"map entry naming a second copy of a GUID", [](Board &B) { B.Spare = B.Builder.AddGuid(kSpace); },
     [](Board &B, image::Image &Img) { Put16(Img, Img.MapEntry(1) + 6, B.Spare); }, 9u, "map[1].SpaceIndex",
     "is also at index"},
    {"two value areas share bytes", nullptr,
     [](Board &B, image::Image &Img) { Put32(Img, DescriptorAt(Img, B.Ext1), 0x01000000u | Img.Value(B.U32)); },
     std::nullopt, "value", "overlaps token"},
    {"a typed token with another's descriptor", nullptr,
     [](Board &B, image::Image &Img) { Put32(Img, DescriptorAt(Img, B.Ext1), Img.Layout(B.U32).Descriptor); }, 8u,
     "descriptor", "the descriptor is token 1's"},
    {"a variable's default sharing another token's value", nullptr,
     [](Board &B, image::Image &Img) { Put32(Img, Img.Head(B.Var) + 4, Img.Value(B.U32)); }, std::nullopt, "",
     "overlaps token"},
    {"a string area sharing a variable's default", nullptr,
     [](Board &B, image::Image &Img) {
       // Value is an offset into the image, whereas a string offset counts from the pool.
       Put32(Img, Img.Head(B.Banner), Img.Layout(B.VarString).Elements[0].Value - Img.StringPool);
     },
     std::nullopt, "", "overlaps token"},
};

// The order matters: After needs the offsets of the finished layout, and may read what Before left
// in the board. A new Board for each call keeps one case's changes out of the next.
image::Image BuildCase(const BrokenCase &Case) {
  Board B;
  if (Case.Before) Case.Before(B);
  image::Image Img = B.Build();
  if (Case.After) Case.After(B, Img);
  return Img;
}

// Whether Found holds the finding Case expects, with severity Level.
bool Holds(const std::vector<Violation> &Found, const BrokenCase &Case, Severity Level) {
  for (const Violation &Each : Found) {
    // An empty Case.Token matches whatever token the finding names, or none.
    const bool TokenMatches = !Case.Token || Each.Token == Case.Token;
    // All conditions must hold for one and the same finding; a token match in one and a text match
    // in another do not count.
    if (TokenMatches && Each.Level == Level && Each.Field.find(Case.Field) == 0 &&
        Each.What.find(Case.Says) != std::string::npos) {
      return true;
    }
  }
  return false;
}

TEST(CheckImage, EachBrokenImageNamesItsFault) {
  for (const BrokenCase &Case : kBroken) {
    SCOPED_TRACE(Case.Name);
    const std::vector<Violation> Found = CheckImage(BuildCase(Case).Bytes);
    // Other findings are allowed, because one patch can break several rules.
    EXPECT_TRUE(Holds(Found, Case, Severity::Error))
        << "expected error " << Case.Field << ": " << Case.Says << "\nfound:\n"
        << Lines(Found);
  }
}

TEST(CheckImage, EachSuspiciousImageIsValidWithItsWarning) {
  for (const BrokenCase &Case : kSuspicious) {
    SCOPED_TRACE(Case.Name);
    const std::vector<Violation> Found = CheckImage(BuildCase(Case).Bytes);
    // The warning alone is not enough: an error beside it would mean the image is not valid after
    // all.
    EXPECT_FALSE(HasError(Found)) << Lines(Found);
    EXPECT_TRUE(Holds(Found, Case, Severity::Warning))
        << "expected warning " << Case.Field << ": " << Case.Says << "\nfound:\n"
        << Lines(Found);
  }
}

// Every tool takes a valid image it warns about: `check` passes it unless
// --strict, `run` plays it without --unchecked as it would with it, and
// `inspect --toml` writes a source that builds its exact bytes and names
// each warning.
TEST(CheckImage, EveryToolTakesASuspiciousImage) {
  const std::filesystem::path Dir = std::filesystem::temp_directory_path();
  // The process id in the name keeps test processes that run at the same time from sharing files.
  const std::string Script = (Dir / (std::to_string(::getpid()) + "-cfgdb-suspicious.script")).string();
  // The script reads the tokens the cases alter. It writes token 1 and then reads token 8 before
  // token 1 again, so a value area shared by the two shows in the transcript. The unnamed stream
  // closes at the end of the statement, so the file is complete before a tool opens it.
  std::ofstream(Script) << "GetLocal32 1\nSetSku 3\nGetLocal16 4\nGetLocalSize 2\nSetLocal32 1 0x55\nGetLocal8 8\n"
                           "GetLocal32 1\nGetNextToken null 0\n";
  for (const BrokenCase &Case : kSuspicious) {
    SCOPED_TRACE(Case.Name);
    const image::Image Img = BuildCase(Case);
    const std::string Path = (Dir / (std::to_string(::getpid()) + "-cfgdb-suspicious.bin")).string();
    std::ofstream(Path, std::ios::binary)
        .write(reinterpret_cast<const char *>(Img.Bytes.data()), static_cast<std::streamsize>(Img.Bytes.size()));
    testing::internal::CaptureStdout();
    EXPECT_EQ(cli::Check(Path), 0);
    // The second argument is --strict, which turns the same warnings into exit code 1.
    EXPECT_EQ(cli::Check(Path, true), 1);
    const std::string Checked = testing::internal::GetCapturedStdout();
    EXPECT_NE(Checked.find(Path + ": warning: "), std::string::npos) << Checked;
    EXPECT_NE(Checked.find("(--strict fails them)"), std::string::npos) << Checked;

    std::string Transcripts[2];
    // The checked run comes first and fills Transcripts[0]; the unchecked one fills
    // Transcripts[1].
    for (const bool Unchecked : {false, true}) {
      cli::RunOptions Options;
      Options.Image = Path;
      Options.Script = Script;
      Options.Unchecked = Unchecked;
      testing::internal::CaptureStdout();
      testing::internal::CaptureStderr();
      EXPECT_EQ(cli::Run(Options), 0) << Unchecked;
      // Warnings go to stderr and the transcript to stdout, so capturing them apart lets the two
      // transcripts be compared byte for byte.
      Transcripts[Unchecked] = testing::internal::GetCapturedStdout();
      const std::string Said = testing::internal::GetCapturedStderr();
      if (!Unchecked) {
        EXPECT_NE(Said.find("cfgdb run: " + Path + ": warning: "), std::string::npos) << Said;
      }
    }
    EXPECT_EQ(Transcripts[0], Transcripts[1]);
    // Equal transcripts could also be two equal refusals; this line shows that the module started.
    EXPECT_EQ(Transcripts[0].rfind("entry EFI_SUCCESS\n", 0), 0u) << Transcripts[0];

    readback::Board Read;
    Read.Path = Path;
    Read.Image = Img.Bytes;
    const ErrorOr<readback::ImageSource> Source = readback::ImageSourceText(Read);
    ASSERT_FALSE(Source.IsError()) << Source.GetError().Message;
    EXPECT_EQ(Source.Value().Violations, 0u);
    // The source must count as many warnings as the checker reports for the same bytes.
    EXPECT_EQ(Source.Value().Warnings, CountOf(CheckImage(Img.Bytes), Severity::Warning));
    EXPECT_NE(Source.Value().Text.find("#   warning: "), std::string::npos) << Source.Value().Text;
    const ErrorOr<readback::Board> Again = readback::CompileBoard(Source.Value().Text, "again.toml");
    ASSERT_FALSE(Again.IsError()) << Again.GetError().Message;
    // Equal bytes mean that the shared or dead bytes survive the way through the source, and are
    // not laid out afresh.
    EXPECT_EQ(Again.Value().Image, Img.Bytes);
    std::filesystem::remove(Path);
  }
  std::filesystem::remove(Script);
}

// Boards of every SKU and map form from the fuzz board generator keep every
// rule the module relies on, so the checker finds no error in them, `run`
// takes them, and each reads back as a source of its exact bytes; the
// duplicate SKU ids and GUIDs it makes are warnings.
TEST(CheckImage, GeneratedBoardsHaveNoError) {
  // A fixed seed gives the same boards on each run, so a round number in a failure message can be
  // reproduced.
  std::mt19937 Random(19);
  std::size_t Boards = 0;
  std::size_t Warned = 0;
  for (int Round = 0; Round < 200; ++Round) {
    Bytes Choices(400);
    for (std::uint8_t &Byte : Choices) Byte = static_cast<std::uint8_t>(Random());
    fuzz::FuzzBytes In(Choices.data(), Choices.size());
    const std::optional<fuzz::GeneratedBoard> Generated = fuzz::GenerateBoard(In);
    // The generator may turn the random choices down; such rounds are skipped, and the count after
    // the loop keeps the test from passing on too few boards.
    if (!Generated) continue;
    ++Boards;
    const Bytes &Image = Generated->Img.Bytes;
    const std::vector<Violation> Found = CheckImage(Image);
    EXPECT_FALSE(HasError(Found)) << Round << "\n" << Lines(Found);
    Warned += Found.empty() ? 0 : 1;
    // The capture keeps the warnings of up to 200 boards out of the test's output; the text is
    // dropped, and only the verdict counts.
    testing::internal::CaptureStderr();
    EXPECT_TRUE(cli::ImagePassesCheck("generated.bin", Image)) << Round;
    testing::internal::GetCapturedStderr();
    readback::Board Read;
    Read.Path = "generated.bin";
    Read.Image = Image;
    const ErrorOr<readback::ImageSource> Source = readback::ImageSourceText(Read);
    ASSERT_FALSE(Source.IsError()) << Round << ": " << Source.GetError().Message;
    EXPECT_EQ(Source.Value().Violations, 0u) << Round;
    const ErrorOr<readback::Board> Again = readback::CompileBoard(Source.Value().Text, "again.toml");
    ASSERT_FALSE(Again.IsError()) << Round << ": " << Again.GetError().Message;
    EXPECT_EQ(Again.Value().Image, Image) << Round;
  }
  // At least half of the 200 rounds must give a board.
  EXPECT_GE(Boards, 100u);
  EXPECT_GE(Warned, 1u) << "no generated board holds a form the checker warns about";
}

TEST(CheckImage, ShortImagesAndRandomBytesAreRefusedWithoutReadingOutside) {
  const image::Image Img = Board().Build();
  // 62 is one byte short of the 63-byte header, so the checker must stop with a single finding and
  // decode nothing.
  for (std::size_t Size : {0u, 1u, 62u}) {
    const std::vector<Violation> Found = CheckImage(std::span(Img.Bytes.data(), Size));
    ASSERT_EQ(Found.size(), 1u);
    EXPECT_EQ(Found[0].Field, "header");
  }
  // Mutations of the sound board and plain noise; under the sanitizer build
  // any read outside the input is fatal. Each copy is exactly its length.
  std::mt19937 Random(10);
  // One round in three is noise, the others are mutations of the sound board. No verdict is
  // expected, since a changed byte may leave the image valid.
  for (int Round = 0; Round < 3000; ++Round) {
    Bytes Input = Img.Bytes;
    if (Round % 3 == 0) {
      // Gives 63 to 262 bytes, so the input is never refused merely for being shorter than the
      // header.
      Input.resize(63 + Random() % 200);
      for (auto &Byte : Input) Byte = static_cast<std::uint8_t>(Random());
      // Random bytes would hardly ever match the input's size here; writing the real size lets
      // noise get further into the checks.
      WriteU32(Input.data() + 20, static_cast<std::uint32_t>(Input.size()));
    } else {
      // Overwrites one to five bytes; a position may be hit twice or receive the value it had.
      for (int Flip = 0; Flip < 1 + Round % 5; ++Flip)
        Input[Random() % Input.size()] = static_cast<std::uint8_t>(Random());
    }
    // A vector can keep spare capacity after shrinking, where a read past the end might go
    // unnoticed. An array of exactly the input's size has no such room.
    const std::unique_ptr<std::uint8_t[]> Exact(new std::uint8_t[Input.size()]);
    std::copy(Input.begin(), Input.end(), Exact.get());
    for (const Violation &Each : CheckImage(std::span(Exact.get(), Input.size()))) {
      EXPECT_FALSE(Each.Field.empty());
      EXPECT_FALSE(Each.What.empty());
    }
  }
}

// Transcript cases that break a rule on purpose, with the rule they break.
const std::map<std::string, std::string> kDeliberatelyBroken = {
    {"callbacks-guid", "map[1].LocalToken"},      // a plain local token mapped, for callbacks under both numbers
    {"callbacks-local", "map[1].LocalToken"},
    {"callbacks-recorders", "map[1].LocalToken"},
    {"error-broken-image", "descriptor"},         // the run's refusal of an image that check refuses
    {"error-image-length", "ImageLength"},        // the run's own refusal of a short image
    {"fault-outside-database", "value"},          // a data offset far outside, for the run's fault report
    {"fault-outside-write", "value"},             // a data offset past the HOBs, written: a fault
    {"outside-pointer", "value"},                 // a data offset past the database, read through GetLocalPtr
    {"pointer-lines", "descriptor"},              // a token of unknown kind, read through GetLocalPtr
    {"refused-image", "TokenCount"},              // start-up refusal: callback table beyond one HOB
};

// Compiles each case's image.toml and checks the result, so a new transcript case whose image has
// a finding must either be corrected or be listed above with the field it breaks.
TEST(CheckImage, EveryTranscriptCaseImagePassesUnlessListed) {
  std::set<std::string> Seen;
  for (const auto &Entry : std::filesystem::directory_iterator(CFGDB_TRANSCRIPT_CASES)) {
    const std::filesystem::path Source = Entry.path() / "image.toml";
    // Entries without an image source are passed over.
    if (!std::filesystem::exists(Source)) continue;
    const std::string Name = Entry.path().filename().string();
    SCOPED_TRACE(Name);
    auto Img = image::CompileSourceFile(Source.string());
    ASSERT_FALSE(Img.IsError()) << Img.GetError().Message;
    const std::vector<Violation> Found = CheckImage(Img.Value().Bytes);
    const auto Listed = kDeliberatelyBroken.find(Name);
    if (Listed == kDeliberatelyBroken.end()) {
      // Unlisted cases may not even have a warning.
      EXPECT_EQ(Lines(Found), "");
    } else {
      Seen.insert(Name);
      ASSERT_FALSE(Found.empty());
      // Only the first finding is compared, so the order in which the checker reports matters for
      // a case that breaks several rules.
      EXPECT_EQ(Found.front().Field, Listed->second) << Lines(Found);
    }
  }
  // Seen only takes names from the list, so equal sizes mean that each listed case was met; a
  // renamed or deleted case fails here instead of leaving a stale entry.
  EXPECT_EQ(Seen.size(), kDeliberatelyBroken.size()) << "a listed case no longer exists";
}

}  // namespace
}  // namespace cfgdb::check
