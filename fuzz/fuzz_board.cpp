// The fuzzers' board: one token of every kind, SKU lists of every kind,
// a zero-tail value, a descriptor of unknown kind and external tokens in two
// token spaces.
#include "fuzz_board.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <utility>

#include "imagebuilder/image_source.h"
#include "module/entry/entry.h"
#include "sim/start_module.h"

namespace cfgdb::fuzz {
namespace {

// Tokens 8, 9 and 17 read at 0x00800010 to 0x00800047; the bytes placed
// cover them all with a pattern that shows which byte was read.
constexpr char kBoardSource[] = R"toml(
# Plain local tokens 1 to 20 in the order below; the three mapped ones are
# 21 to 23.
[header]
current_sku = 0
zero_init_length = 8

[[guid]]
name = "space"
guid = "6F1D2C3B-4A59-4E7D-8C1B-2A3F4E5D6C7B"

[[guid]]
name = "vendor"
guid = "4F1D3A20-6B7C-4D8E-9FA0-B1C2D3E4F506"

[[token]]
name = "u8"
kind = "data"
type = "u8"
value = 0x11

[[token]]
name = "u16"
kind = "data"
type = "u16"
value = 0x2222

[[token]]
name = "u32"
kind = "data"
type = "u32"
value = 0x33333333

[[token]]
name = "u64"
kind = "data"
type = "u64"
value = "0xFFFFFFFFFFFFFFFF"

[[token]]
name = "flag"
kind = "data"
type = "bool"
value = true

[[token]]
name = "blob"
kind = "data"
type = "buffer"
max_size = 16
hex = "01 02 03 04"

[[token]]
name = "banner"
kind = "string"
max_size = 12
ascii_z = "hello"

[[token]]
name = "fixed32"
kind = "fixed"
type = "u32"
address = 0x00800010

[[token]]
name = "fixed_buffer"
kind = "fixed"
type = "buffer"
max_size = 8
address = 0x00800020

[[token]]
name = "setup"
kind = "variable"
type = "u32"
vendor = "vendor"
variable = "Setup"
value_offset = 2
value = 0x44444444

[[token]]
name = "setup_blob"
kind = "variable"
type = "buffer"
vendor = "vendor"
variable = "Blob"
max_size = 6
hex = "aa bb"

[[token]]
name = "setup_name"
kind = "variable_string"
vendor = "vendor"
variable = "Name"
max_size = 10
utf16_z = "abc"

[[token]]
name = "sku16"
kind = "data"
type = "u16"
sku = [ { id = 0, value = 1 }, { id = 3, value = 7 } ]

[[token]]
name = "sku_buffer"
kind = "data"
type = "buffer"
max_size = 8
sku = [ { id = 0, hex = "01" }, { id = 5, hex = "0102030405" } ]

[[token]]
name = "sku_string"
kind = "string"
max_size = 6
sku = [ { id = 0, ascii = "ab" }, { id = 3, ascii_z = "cdef" } ]

[[token]]
name = "sku_variable"
kind = "variable"
type = "u8"
vendor = "vendor"
sku = [ { id = 0, variable = "A", value = 5 }, { id = 2, variable = "B", value_offset = 1 } ]

[[token]]
name = "sku_fixed"
kind = "fixed"
type = "u16"
sku = [ { id = 0, address = 0x00800030 }, { id = 4, address = 0x00800040 } ]

[[token]]
name = "empty_sku"
kind = "data"
type = "u32"
sku = []

[[token]]
name = "tail"
kind = "data"
type = "u32"
zero_tail = true

[[token]]
name = "odd_kind"
kind = "data"
type = "u8"
value = 9
kind_bits = 0xC0000000

[[token]]
name = "cpu_ratio"
kind = "data"
type = "u8"
value = 30

[[token]]
name = "oem"
kind = "string"
max_size = 8
ascii = "OEM"

[[token]]
name = "other_space"
kind = "data"
type = "u16"
value = 0x5555

[[map]]
token = "cpu_ratio"
space = "space"
number = 0x10

[[map]]
token = "oem"
space = "space"
number = 0x11

[[map]]
token = "other_space"
space = "A1B2C3D4-E5F6-4789-9ABC-DEF012345678"
number = 0x10

# Odd tokens on purpose: the fuzzers play the module on them.
[test]
allow_odd = true
)toml";

// A compile error ends the process here, so callers receive the bytes without a failure case to
// handle.
std::vector<std::uint8_t> CompileBoard() {
  auto Image = image::CompileSource(kBoardSource, "fuzz_board.toml");
  if (Image.IsError()) {
    std::fprintf(stderr, "fuzz board does not compile: %s\n", Image.GetError().Message.c_str());
    std::abort();
  }
  return Image.Value().Bytes;
}

// Each byte holds its own offset, and with 0x50 bytes no value repeats. A four-byte token at
// 0x00800010 covers 10 11 12 13, which is 0x13121110 low byte first; a read starting one byte late
// would give 0x14131211.
std::vector<std::uint8_t> FixedPattern() {
  std::vector<std::uint8_t> Bytes(kBoardFixedLength);
  for (std::size_t Index = 0; Index < Bytes.size(); ++Index) {
    Bytes[Index] = static_cast<std::uint8_t>(Index);
  }
  return Bytes;
}

// The GUIDs that generated boards draw from; near misses differ from one of
// them in a single byte.
constexpr const char *kBaseGuids[] = {
    "6F1D2C3B-4A59-4E7D-8C1B-2A3F4E5D6C7B",
    "4F1D3A20-6B7C-4D8E-9FA0-B1C2D3E4F506",
    "A1B2C3D4-E5F6-4789-9ABC-DEF012345678",
    "00000000-0000-0000-0000-000000000001",
};
constexpr std::size_t kBaseGuidCount = sizeof(kBaseGuids) / sizeof(kBaseGuids[0]);
// Variable names a board's tokens choose from, so that tokens may share one.
constexpr const char *kVariableNames[] = {"Setup", "Blob", "A", "Name"};

// The modulo keeps the index inside the table, so 5 picks entry 1. The dereference relies on each
// entry of kBaseGuids being text that Parse accepts.
image::Guid BaseGuid(std::size_t Index) { return *image::Guid::Parse(kBaseGuids[Index % kBaseGuidCount]); }

image::Guid NearMiss(const image::Guid &Of, FuzzBytes &In) {
  image::Guid Guid = Of;
  // Flipping a bit guarantees a result different from Of. The right side of ^= is evaluated first,
  // so the input bytes 03 05 flip bit 3 of byte 5.
  Guid.Bytes[In.Below(16)] ^= static_cast<std::uint8_t>(1u << In.Below(8));
  return Guid;
}

// A GUID of the pool: a base GUID, or a near miss of one.
image::Guid ChooseGuid(FuzzBytes &In) {
  const image::Guid Base = BaseGuid(In.Below(kBaseGuidCount));
  // Exhausted input reads as 0 and takes the near-miss branch, so repeated calls then give one and
  // the same GUID: entry 0 with bit 0 of byte 0 flipped.
  return In.Below(4) == 0 ? NearMiss(Base, In) : Base;
}

// A value that fits its area; zero-tail values hold only zeros.
image::Bytes ChooseValue(FuzzBytes &In, unsigned Area, bool Zero) {
  // The + 1 lets a value fill its area: an Area of 4 gives lengths 0 to 4. Clearing happens after
  // the bytes are taken, so Zero does not change how much input is used.
  image::Bytes Value = In.Take(In.Below(Area + 1));
  if (Zero) {
    std::fill(Value.begin(), Value.end(), 0);
  }
  return Value;
}

// One token's description: its kind, size, SKU list and values.
image::TokenDef ChooseToken(FuzzBytes &In, std::vector<BoardVariable> &Variables) {
  constexpr unsigned kWidths[] = {1, 2, 4, 8};
  struct Shape {
    image::Kind Kind;
    bool Buffer;
  };
  constexpr Shape kShapes[] = {
      {image::Kind::Data, false},     {image::Kind::Data, true},     {image::Kind::String, true},
      {image::Kind::Fixed, false},    {image::Kind::Fixed, true},    {image::Kind::Variable, false},
      {image::Kind::Variable, true},  {image::Kind::VariableString, true},
  };
  // With exhausted input each choice below is 0: a one-byte data token with a zero tail and a SKU
  // list whose single element has id 0 and an empty value.
  const Shape Chosen = kShapes[In.Below(std::size(kShapes))];
  const bool Buffer = Chosen.Buffer;
  image::TokenDef Def;
  Def.TokenKind = Chosen.Kind;
  // A DatumSize of 0 marks a buffer or string, whose area of 1 to 24 bytes goes into MaxSize
  // instead. No width is drawn for those.
  Def.DatumSize = Buffer ? 0 : kWidths[In.Below(4)];
  const unsigned Area = Buffer ? 1 + In.Below(24) : Def.DatumSize;
  if (Buffer) {
    Def.MaxSize = static_cast<std::uint16_t>(Area);
  }
  // The kind test comes first, so other kinds use no input byte for this choice.
  Def.ZeroTail = (Def.TokenKind == image::Kind::Data || Def.TokenKind == image::Kind::Variable) && In.Below(4) == 0;
  Def.Sku = In.Below(3) == 0;

  // A SKU list holds id 0, so that every current SKU selects a value.
  const std::uint32_t Count = Def.Sku ? 1 + In.Below(3) : 1;
  // This position is forced to id 0. The others draw ids 0 to 5 freely, so a list may repeat an
  // id, including 0.
  const std::uint32_t ZeroAt = In.Below(Count);
  // One vendor serves all elements of the token, which therefore differ in variable name and
  // offset alone. It is drawn for the other kinds too, where it goes unused.
  const image::Guid Vendor = ChooseGuid(In);
  for (std::uint32_t Position = 0; Position < Count; ++Position) {
    image::Element Element;
    Element.Sku = Position == ZeroAt ? 0 : static_cast<std::uint8_t>(In.Below(6));
    if (Def.TokenKind == image::Kind::Fixed) {
      // The bound keeps the whole area inside the placed bytes: with Area 24 the offset is 0 to
      // 56, and 56 + 24 is exactly 0x50. Addresses need not be aligned.
      Element.Address = kBoardFixedBase + In.Below(kBoardFixedLength - Area + 1);
    } else {
      Element.Value = ChooseValue(In, Area, Def.ZeroTail);
    }
    if (Def.TokenKind == image::Kind::Variable || Def.TokenKind == image::Kind::VariableString) {
      const char *Name = kVariableNames[In.Below(4)];
      Element.Vendor = Vendor;
      Element.VariableName = image::Utf16String(Name);
      Element.ValueOffset = static_cast<std::uint16_t>(In.Below(6));
      // The list is shared by all tokens of the board, and a variable is identified by vendor and
      // name together. Recording it once gives tokens that share it one set of contents.
      const bool Known = std::any_of(Variables.begin(), Variables.end(), [&](const BoardVariable &Each) {
        return Each.Vendor == Vendor && Each.Name == Name;
      });
      if (!Known) {
        // The contents stay nullopt until GenerateBoard decides, after the image is built, whether
        // the variable is present.
        Variables.push_back({Vendor, Name, std::nullopt});
      }
    }
    Def.Elements.push_back(std::move(Element));
  }
  return Def;
}

}  // namespace

// The order of the reads from In decides what each input byte means. Adding, removing or moving
// one shifts the meaning of the bytes after it.
std::optional<GeneratedBoard> GenerateBoard(FuzzBytes &In) {
  GeneratedBoard Board;
  image::ImageBuilder Builder;
  // Ids 0 to 5 are also the range of the SKU list elements, so the current SKU may match an
  // element or fall back to id 0.
  Builder.Header().CurrentSku = static_cast<std::uint8_t>(In.Below(6));
  Builder.Header().ZeroInitLength = In.Below(16);

  // The GUID table's leading entries; variable vendors and map spaces that
  // are not among them are added after them by the builder.
  const std::uint32_t GuidCount = 1 + In.Below(4);
  for (std::uint32_t Index = 0; Index < GuidCount; ++Index) {
    Builder.AddGuid(ChooseGuid(In));
  }

  std::vector<image::Token> Tokens;
  // At least one token is made, so the choice of a token to map below has a nonempty list to
  // index.
  const std::uint32_t TokenCount = 1 + In.Below(14);
  for (std::uint32_t Index = 0; Index < TokenCount; ++Index) {
    Tokens.push_back(Builder.Add(ChooseToken(In, Board.Variables)));
  }

  // Each token is mapped at most once; a space and number pair is never
  // used twice and no number is 0.
  std::vector<bool> Mapped(Tokens.size());
  std::vector<std::pair<std::uint16_t, std::uint32_t>> Pairs;
  const std::uint32_t MapCount = In.Below(6);
  for (std::uint32_t Index = 0; Index < MapCount; ++Index) {
    const std::uint32_t Which = In.Below(static_cast<std::uint32_t>(Tokens.size()));
    // Staying below GuidCount limits the space to the leading entries added above, whatever the
    // builder appends later.
    const std::uint16_t Space = static_cast<std::uint16_t>(In.Below(GuidCount));
    const std::uint32_t Number = 1 + In.Below(8);
    const std::pair<std::uint16_t, std::uint32_t> Pair(Space, Number);
    // A clash drops this mapping without another draw, so the board may hold fewer than MapCount.
    // Spaces are compared by table index, not by GUID.
    if (Mapped[Which] || std::find(Pairs.begin(), Pairs.end(), Pair) != Pairs.end()) {
      continue;
    }
    Mapped[Which] = true;
    Pairs.push_back(Pair);
    Builder.Map(Tokens[Which], Space, Number);
  }

  auto Built = Builder.Build();
  if (Built.IsError()) {
    return std::nullopt;
  }
  Board.Img = Built.ReleaseValue();

  // The GUIDs are read back from the finished image so that entries the builder appended are
  // included.
  for (std::uint32_t Index = 0; Index < Board.Img.GuidCount; ++Index) {
    Board.Guids.push_back(image::Guid::FromEfi(
        *reinterpret_cast<const EFI_GUID *>(Board.Img.Bytes.data() + Board.Img.GuidEntry(Index))));
  }
  // The count is fixed before the loop because the loop appends to the same vector. Three table
  // GUIDs end as three originals, three near misses and the extra one below.
  const std::size_t TableGuids = Board.Guids.size();
  for (std::size_t Index = 0; Index < TableGuids; ++Index) {
    Board.Guids.push_back(NearMiss(Board.Guids[Index], In));
  }
  Board.Guids.push_back(*image::Guid::Parse("0BADF00D-0000-4000-8000-000000000000"));

  for (BoardVariable &Variable : Board.Variables) {
    if (In.Flag()) {
      // Contents are 0 to 19 bytes, so a present variable may be empty or too short: an offset of
      // 5 plus a 24-byte area would need 29.
      Variable.Data = In.Take(In.Below(20));
    }
  }

  constexpr std::uint32_t kPoolSizes[] = {0, 24, 256, 65536};
  Board.Options.HobsBefore = In.Below(6);
  Board.Options.PoolCapacity = kPoolSizes[In.Below(4)];
  // A raw byte divisible by 8 turns the service off, and so does exhausted input.
  Board.Options.VariableService = In.Below(8) != 0;
  return Board;
}

EFI_STATUS StartGeneratedBoard(sim::Foundation &Foundation, const GeneratedBoard &Board, EFI_PEI_FILE_HANDLE *File) {
  // The fixed bytes must be in place before the module starts, since its fixed tokens point into
  // this range.
  if (const ErrorOr<void> Placed = Foundation.Fixed().Place(kBoardFixedBase, BoardFixedBytes()); Placed.IsError()) {
    std::fprintf(stderr, "fuzz board: %s\n", Placed.GetError().Message.c_str());
    std::abort();
  }
  for (const BoardVariable &Variable : Board.Variables) {
    // An absent variable is skipped, while a present one of zero bytes is still set; the two are
    // different cases.
    if (Variable.Data) {
      Foundation.Variables().Set(Variable.Vendor.ToEfi(), std::string_view(Variable.Name), *Variable.Data);
    }
  }
  *File = Foundation.AddModuleFile(Board.Img.Bytes);
  // File is assigned before the entry runs, so the caller has the handle even when the status is
  // an error.
  return sim::StartModule(Foundation, ConfigServiceEntry, *File);
}

// The image is compiled on the first call and kept for the life of the process, so the reference
// stays valid.
const std::vector<std::uint8_t> &BoardImage() {
  static const std::vector<std::uint8_t> Image = CompileBoard();
  return Image;
}

// The span does not own its bytes; the static vector behind it keeps them alive after the return.
std::span<const std::uint8_t> BoardFixedBytes() {
  static const std::vector<std::uint8_t> Bytes = FixedPattern();
  return Bytes;
}

EFI_STATUS StartBoard(sim::Foundation &Foundation) {
  if (const ErrorOr<void> Placed = Foundation.Fixed().Place(kBoardFixedBase, BoardFixedBytes()); Placed.IsError()) {
    // The range is free in every build; if it is not, nothing the fuzzer
    // finds afterwards would be about its input.
    std::fprintf(stderr, "fuzz board: %s\n", Placed.GetError().Message.c_str());
    std::abort();
  }
  // This must equal the GUID named vendor in kBoardSource, or the setup token would not find the
  // variable.
  const EFI_GUID Vendor = {0x4F1D3A20, 0x6B7C, 0x4D8E, {0x9F, 0xA0, 0xB1, 0xC2, 0xD3, 0xE4, 0xF5, 0x06}};
  // The setup token skips two bytes by its value_offset and reads EF BE AD DE, low byte first
  // 0xDEADBEEF. That differs from its image default 0x44444444, so the two sources can be told
  // apart.
  const std::uint8_t Setup[] = {0x00, 0x00, 0xEF, 0xBE, 0xAD, 0xDE};
  Foundation.Variables().Set(Vendor, std::string_view("Setup"), Setup);
  const EFI_PEI_FILE_HANDLE File = Foundation.AddModuleFile(BoardImage());
  return sim::StartModule(Foundation, ConfigServiceEntry, File);
}

}  // namespace cfgdb::fuzz
