// inspect --toml: compile, read back, compile again gives the same bytes,
// for the example board, a generated table of boards and images only the
// odd-image fields describe; unsound images are refused.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <random>

#include "cfgdb_imagecheck/check_image.h"
#include "cfgdb_readback/board.h"
#include "cfgdb_readback/source_text.h"
#include "imagebuilder/image_builder.h"
#include "tests/readback/compiled_board.h"

namespace cfgdb::readback {
namespace {

Board Compiled(const std::string &Text) { return CompiledBoard(Text, "board.toml"); }

void ExpectRoundTrip(const Board &Read, const std::string &Label) {
  const ErrorOr<ImageSource> Text = ImageSourceText(Read);
  ASSERT_FALSE(Text.IsError()) << Label << ": " << Text.GetError().Message;
  const Board Again = Compiled(Text.Value().Text);
  EXPECT_EQ(Again.Image, Read.Image) << Label << "\n" << Text.Value().Text;
  // The names come back too.
  EXPECT_EQ(Again.TokenNames.size(), Read.TokenNames.empty() ? Again.TokenNames.size() : Read.TokenNames.size());
}

TEST(RoundTrip, ExampleBoard) {
  ErrorOr<Board> Read = LoadBoard(CFGDB_SOURCE_DIR "/examples/board.toml");
  ASSERT_FALSE(Read.IsError()) << Read.GetError().Message;
  ExpectRoundTrip(Read.Value(), "examples/board.toml");
  const ErrorOr<ImageSource> Text = ImageSourceText(Read.Value());
  EXPECT_EQ(Compiled(Text.Value().Text).TokenNames, Read.Value().TokenNames);
}

// One token of each shape a board is made of; the generator picks from it.
// {i} and {addr} keep variables and fixed addresses of two tokens apart, as
// the compiler requires.
const char *const kShapes[] = {
    "kind = \"data\"\ntype = \"u8\"\nvalue = {v8}",
    "kind = \"data\"\ntype = \"u16\"\nvalue = {v16}",
    "kind = \"data\"\ntype = \"u64\"\nvalue = \"0xFEDCBA9876543210\"",
    "kind = \"data\"\ntype = \"buffer\"\nmax_size = 6\nhex = \"01 00 02\"\ncurrent_size = 2",
    "kind = \"data\"\ntype = \"u32\"\nzero_tail = true",
    "kind = \"data\"\ntype = \"u32\"\nsku = [ {{ id = 0, value = {v16} }}, {{ id = 5, value = 9 }} ]",
    "kind = \"data\"\ntype = \"buffer\"\nmax_size = 4\nsku = [ {{ id = 0, hex = \"aa\" }}, {{ id = 2, hex = \"bb cc "
    "dd\" }} ]",
    "kind = \"string\"\nmax_size = 12\nutf16_z = \"hi\"",
    "kind = \"string\"\nmax_size = 5\nsku = [ {{ id = 0, ascii = \"ab\" }}, {{ id = 7, ascii = \"wxyz\" }} ]",
    "kind = \"fixed\"\ntype = \"u32\"\naddress = {addr}",
    "kind = \"fixed\"\ntype = \"buffer\"\nmax_size = 16\naddress = {addr}",
    "kind = \"variable\"\ntype = \"u16\"\nvendor = \"vendor\"\nvariable = \"Setup{i}\"\nvalue_offset = {v8}\nvalue = 3",
    "kind = \"variable\"\ntype = \"buffer\"\nmax_size = 3\nvendor = \"vendor\"\nvariable = \"Blob{i}\"\nhex = \"01 "
    "02\"",
    "kind = \"variable_string\"\nmax_size = 10\nvendor = \"vendor\"\nvariable = \"Name{i}\"\nutf16 = \"abc\"",
    "kind = \"variable\"\ntype = \"u8\"\nsku = [ {{ id = 0, vendor = \"vendor\", variable = \"A{i}\", value = 1 }}, "
    "{{ id = 4, vendor = \"space\", variable = \"B{i}\", value_offset = 2, value = 2 }} ]",
};

std::string GeneratedBoard(unsigned Seed) {
  std::mt19937 Random(Seed);
  std::string Text = fmt::format("[header]\ncurrent_sku = {}\nzero_init_length = {}\n", Random() % 8, Random() % 32);
  if (Seed % 3 == 0) {
    Text += "unused0 = \"de ad be ef\"\nunused48 = \"01\"\n";
  }
  Text += "\n[[guid]]\nname = \"space\"\nguid = \"3C6A1A48-8D2F-4B7E-9A51-6E0B1C2D3E4F\"\n";
  Text += "\n[[guid]]\nname = \"vendor\"\nguid = \"A1B2C3D4-E5F6-4789-9ABC-DEF012345678\"\n";
  const unsigned Count = 1 + Random() % 8;
  std::vector<std::string> External;
  for (unsigned Index = 0; Index < Count; ++Index) {
    const char *Shape = kShapes[Random() % std::size(kShapes)];
    Text += fmt::format("\n[[token]]\nname = \"t{}\"\n", Index);
    Text += fmt::format(fmt::runtime(Shape), fmt::arg("v8", Random() % 256), fmt::arg("v16", Random() % 65536),
                        fmt::arg("i", Index), fmt::arg("addr", fmt::format("0x{:08x}", 0x00800000u + 0x100u * Index)));
    Text += "\n";
    if (Random() % 3 == 0) {
      External.push_back(fmt::format("t{}", Index));
    }
  }
  for (std::size_t Index = 0; Index < External.size(); ++Index) {
    Text += fmt::format("\n[[map]]\ntoken = \"{}\"\nspace = \"space\"\nnumber = {}\n", External[Index], 0x20 + Index);
  }
  return Text;
}

TEST(RoundTrip, GeneratedBoards) {
  for (unsigned Seed = 0; Seed < 200; ++Seed) {
    const std::string Text = GeneratedBoard(Seed);
    const Board Read = Compiled(Text);
    if (Read.Image.empty()) {
      continue;
    }
    ExpectRoundTrip(Read, fmt::format("seed {}:\n{}", Seed, Text));
    // The same image without its names still reads back.
    Board Unnamed;
    Unnamed.Path = "board.bin";
    Unnamed.Image = Read.Image;
    ExpectRoundTrip(Unnamed, fmt::format("seed {} unnamed", Seed));
  }
}

// Images whose layout only the odd-image fields express read back as a
// source under the opt-in that says why, and still compile to the same
// bytes.
TEST(RoundTrip, ImagesTheCompilerCannotMakeGoThroughTheOptIn) {
  struct Case {
    const char *Label;
    std::size_t Tail;  // bytes appended past ImageLength
    void (*Shape)(image::ImageBuilder &);
  };
  const Case Cases[] = {
      {"a gap before the token table", 0,
       [](image::ImageBuilder &B) {
         B.Data32(1);
         B.Header().FirstTableOffset = 80;
       }},
      {"an odd-length gap", 1,
       [](image::ImageBuilder &B) {
         B.String({0x61, 0x62, 0x63}, 5);
         B.Header().FirstTableOffset = 72;
       }},
      {"bytes past ImageLength", 3, [](image::ImageBuilder &B) { B.Data8(0x5A); }},
  };
  for (const Case &Each : Cases) {
    image::ImageBuilder Odd;
    Each.Shape(Odd);
    const auto Built = Odd.Build();
    ASSERT_FALSE(Built.IsError()) << Each.Label << ": " << Built.GetError().Message;
    Board Read;
    Read.Path = "odd.bin";
    Read.Image = Built.Value().Bytes;
    Read.Image.resize(Read.Image.size() + Each.Tail, 0xC3);
    const ErrorOr<ImageSource> Text = ImageSourceText(Read);
    ASSERT_FALSE(Text.IsError()) << Each.Label << ": " << Text.GetError().Message;
    EXPECT_EQ(Text.Value().Text.rfind("# The image breaks the layout", 0), 0u) << Each.Label << "\n"
                                                                               << Text.Value().Text;
    EXPECT_NE(Text.Value().Text.find("allow_odd = true"), std::string::npos) << Each.Label;
    EXPECT_EQ(Compiled(Text.Value().Text).Image, Read.Image) << Each.Label << "\n" << Text.Value().Text;
  }
}

// Every image the transcript cases run on, those that break the format on
// purpose included, reads back as a source that builds the same bytes; a
// broken one's source needs the opt-in and lists what the checker finds.
TEST(RoundTrip, TranscriptCaseImages) {
  std::size_t Broken = 0;
  for (const auto &Case : std::filesystem::directory_iterator(CFGDB_SOURCE_DIR "/tests/transcripts/cases")) {
    const std::filesystem::path Source = Case.path() / "image.toml";
    if (!std::filesystem::exists(Source)) {
      continue;
    }
    ErrorOr<Board> Read = LoadBoard(Source.string());
    ASSERT_FALSE(Read.IsError()) << Read.GetError().Message;
    const bool Sound = !check::HasError(check::CheckImage(Read.Value().Image));
    Broken += !Sound;
    for (const Board &Each : {Read.Value(), Board{Read.Value().Path, Read.Value().Image, {}, {}}}) {
      const ErrorOr<ImageSource> Text = ImageSourceText(Each);
      ASSERT_FALSE(Text.IsError()) << Source << ": " << Text.GetError().Message;
      EXPECT_EQ(Compiled(Text.Value().Text).Image, Each.Image) << Source << "\n" << Text.Value().Text;
      EXPECT_EQ(Text.Value().Violations, check::CountOf(check::CheckImage(Each.Image), check::Severity::Error))
          << Source;
      if (!Sound) {
        EXPECT_EQ(Text.Value().Text.rfind("# The image breaks the format: cfgdb check finds", 0), 0u) << Source;
        EXPECT_NE(Text.Value().Text.find("allow_odd = true"), std::string::npos) << Source;
      }
    }
  }
  EXPECT_GE(Broken, 1u) << "no case image breaks the format, so the opt-in path went untested";
}

// Bytes the word-by-word source reaches only by moving the token table or
// by a file tail: a nonzero byte right after the header, lengths that are
// no whole number of words, and an image too short to hold a header, which
// no source builds.
TEST(RoundTrip, WordByWordEdges) {
  image::ImageBuilder Short;
  Short.Data32(1);
  Board Read;
  Read.Path = "odd.bin";
  Read.Image = Short.Build().Value().Bytes;
  const Bytes Sound = Read.Image;
  struct Case {
    const char *Label;
    void (*Edit)(Bytes &);
  };
  const Case Cases[] = {
      {"shorter than ImageLength", [](Bytes &Image) { Image.resize(Image.size() - 1); }},
      {"a nonzero byte 63",
       [](Bytes &Image) {
         Image[63] = 0x7E;
         Image.resize(Image.size() + 3);  // whole words from byte 63
       }},
      {"zero words and a two-byte tail",
       [](Bytes &Image) {
         Image.assign(64 + 4 * 3 + 2, 0);
         Image[20] = static_cast<std::uint8_t>(Image.size());
       }},
  };
  for (const Case &Each : Cases) {
    Read.Image = Sound;
    Each.Edit(Read.Image);
    const ErrorOr<ImageSource> Text = ImageSourceText(Read);
    ASSERT_FALSE(Text.IsError()) << Each.Label << ": " << Text.GetError().Message;
    EXPECT_EQ(Compiled(Text.Value().Text).Image, Read.Image) << Each.Label << "\n" << Text.Value().Text;
  }
  // A valid image in a longer file: the tail after ImageLength, of any
  // length, comes back as the source's file_tail.
  for (const std::size_t Tail : {1u, 2u, 3u, 5u, 4099u}) {
    Read.Image = Sound;
    for (std::size_t Index = 0; Index < Tail; ++Index) Read.Image.push_back(static_cast<std::uint8_t>(0xA5 ^ Index));
    ASSERT_TRUE(check::CheckImage(Read.Image).empty()) << Tail;
    const ErrorOr<ImageSource> Text = ImageSourceText(Read);
    ASSERT_FALSE(Text.IsError()) << Tail << ": " << Text.GetError().Message;
    EXPECT_EQ(Text.Value().Violations + Text.Value().Warnings, 0u) << Tail;
    EXPECT_NE(Text.Value().Text.find("file_tail = \"a5"), std::string::npos) << Text.Value().Text;
    EXPECT_EQ(Compiled(Text.Value().Text).Image, Read.Image) << Tail << "\n" << Text.Value().Text;
  }
  // Byte 63 set, so the words start there, with a three-byte tail.
  Read.Image.assign(78, 0);
  Read.Image[20] = 78;
  Read.Image[63] = 1;
  const ErrorOr<ImageSource> Odd = ImageSourceText(Read);
  ASSERT_FALSE(Odd.IsError()) << Odd.GetError().Message;
  EXPECT_EQ(Compiled(Odd.Value().Text).Image, Read.Image) << Odd.Value().Text;
  // Too short for a header.
  Read.Image.assign(62, 0);
  const ErrorOr<ImageSource> Refused = ImageSourceText(Read);
  ASSERT_TRUE(Refused.IsError());
  EXPECT_NE(Refused.GetError().Message.find("cannot express"), std::string::npos) << Refused.GetError().Message;
}

}  // namespace
}  // namespace cfgdb::readback
