#include "cfgdb_readback/source_text.h"

#include <cfgdb/config_database.h>
#include <cfgdb_format/database_format.h>
#include <cfgdb_format/guid_string.h>
#include <cfgdb_format/le_bytes.h>
#include <cfgdb_imagecheck/check_image.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "image_reads.h"
#include <set>

namespace cfgdb::readback {
namespace {

using check::DecodedElement;
using check::DecodedToken;
using check::ImageView;
using check::ValueKind;

// A TOML basic string.
std::string Quote(const std::string &Text) {
  std::string Out = "\"";
  for (const char Each : Text) {
    const auto Code = static_cast<unsigned char>(Each);
    if (Each == '"' || Each == '\\') {
      Out += '\\';
      Out += Each;
    } else if (Code < 0x20 || Code == 0x7F) {
      Out += fmt::format("\\u{:04X}", Code);
    } else {
      Out += Each;
    }
  }
  return Out + "\"";
}

// UTF-16 to UTF-8; nullopt for a lone surrogate, which a source cannot name.
std::optional<std::string> Utf8(const std::u16string &Text) {
  std::string Out;
  for (std::size_t Index = 0; Index < Text.size(); ++Index) {
    std::uint32_t Code = Text[Index];
    if (Code >= 0xD800 && Code < 0xDC00 && Index + 1 < Text.size() && Text[Index + 1] >= 0xDC00 &&
        Text[Index + 1] < 0xE000) {
      Code = 0x10000 + ((Code - 0xD800) << 10) + (Text[++Index] - 0xDC00u);
    } else if (Code >= 0xD800 && Code < 0xE000) {
      return std::nullopt;
    }
    if (Code < 0x80) {
      Out += static_cast<char>(Code);
    } else if (Code < 0x800) {
      Out += static_cast<char>(0xC0 | (Code >> 6));
      Out += static_cast<char>(0x80 | (Code & 0x3F));
    } else if (Code < 0x10000) {
      Out += static_cast<char>(0xE0 | (Code >> 12));
      Out += static_cast<char>(0x80 | ((Code >> 6) & 0x3F));
      Out += static_cast<char>(0x80 | (Code & 0x3F));
    } else {
      Out += static_cast<char>(0xF0 | (Code >> 18));
      Out += static_cast<char>(0x80 | ((Code >> 12) & 0x3F));
      Out += static_cast<char>(0x80 | ((Code >> 6) & 0x3F));
      Out += static_cast<char>(0x80 | (Code & 0x3F));
    }
  }
  return Out;
}

class SourceWriter {
 public:
  SourceWriter(const Board &Read, const ImageView &View) : Read_(Read), View_(View) {}

  std::string Text() {
    Header();
    for (std::uint32_t Index = 0; Index < View_.SpaceGuidCount(); ++Index) {
      Out_ += "\n[[guid]]\n";
      if (const std::optional<std::string> Name = Read_.GuidName(Index)) {
        Out_ += "name = " + Quote(*Name) + "\n";
      }
      const std::optional<GuidBytes> Guid = View_.Guid(Index);
      Out_ += "guid = " + Quote(Guid ? format::GuidString(Guid->data()) : std::string()) + "\n";
    }
    for (std::uint32_t Number = 1; Number <= View_.TokenCount(); ++Number) {
      Token(View_.Decode(Number));
    }
    Map();
    return Out_;
  }

 private:
  // How a field names GUID table entry Index: by its [[guid]] name when the
  // source gave one, otherwise by the GUID itself, which the compiler finds
  // at its first index in the table; none for an index outside the table.
  std::optional<std::string> GuidReference(std::uint32_t Index) const {
    if (const std::optional<std::string> Name = Read_.GuidName(Index)) {
      return Name;
    }
    const std::optional<GuidBytes> Guid = View_.Guid(Index);
    return Guid ? std::optional<std::string>(format::GuidString(Guid->data())) : std::nullopt;
  }

  std::string NameOf(std::uint32_t Number) const {
    return Read_.TokenName(Number).value_or(fmt::format("token_{}", Number));
  }

  Bytes Area(std::uint64_t Offset, std::uint32_t Length) const {
    Bytes Data(Length);
    if (!View_.Gather(Offset, Length, Data.data())) {
      Data.clear();
    }
    return Data;
  }

  void HexField(const char *Field, const Bytes &Data) {
    std::size_t End = Data.size();
    while (End > 0 && Data[End - 1] == 0) {
      --End;
    }
    if (End == 0) {
      return;
    }
    // Printable bytes as text; the area's zero padding restores the rest.
    const bool Printable = std::all_of(Data.begin(), Data.begin() + static_cast<std::ptrdiff_t>(End),
                                       [](std::uint8_t Byte) { return Byte >= 0x20 && Byte < 0x7F; });
    if (Printable && std::string_view(Field) == "hex") {
      Fields_.push_back("ascii = " + Quote(std::string(Data.begin(), Data.begin() + static_cast<std::ptrdiff_t>(End))));
      return;
    }
    std::string Text;
    for (std::size_t Index = 0; Index < End; ++Index) {
      Text += fmt::format("{}{:02x}", Index == 0 ? "" : " ", Data[Index]);
    }
    Fields_.push_back(fmt::format("{} = {}", Field, Quote(Text)));
  }

  void Header() {
    Out_ += "# Read back from " + Read_.Path + " by cfgdb inspect --toml.\n\n[header]\n";
    Out_ += fmt::format("current_sku = {}\n", View_.CurrentSkuId());
    Out_ += fmt::format("zero_init_length = {}\n", View_.ZeroInitLength());
    const Bytes Unused0 = Area(offsetof(CONFIG_DATABASE_HEADER, Unused0), sizeof(CONFIG_DATABASE_HEADER::Unused0));
    const Bytes Unused48 = Area(offsetof(CONFIG_DATABASE_HEADER, Unused48), sizeof(CONFIG_DATABASE_HEADER::Unused48));
    Fields_.clear();
    HexField("unused0", Unused0);
    HexField("unused48", Unused48);
    std::set<std::uint32_t> Mapped;
    for (const MapEntry &Entry : ExternalMap(View_)) {
      Mapped.insert(Entry.Local);
    }
    if (View_.ExternalTokenCount() != Mapped.size()) {
      Fields_.push_back(fmt::format("external_token_count = {}", View_.ExternalTokenCount()));
    }
    for (const std::string &Field : Fields_) {
      Out_ += Field + "\n";
    }
  }

  void Map() {
    for (const MapEntry &Entry : ExternalMap(View_)) {
      Out_ += "\n[[map]]\n";
      if (Entry.Local > View_.PlainLocalCount() && Entry.Local <= View_.TokenCount()) {
        Out_ += "token = " + Quote(NameOf(Entry.Local)) + "\n";
      } else {
        Out_ += fmt::format("local = {}\n", Entry.Local);
      }
      if (const std::optional<std::string> Space = GuidReference(Entry.Space)) {
        Out_ += "space = " + Quote(*Space) + "\n";
      } else {
        Out_ += fmt::format("space_index = {}\n", Entry.Space);
      }
      Out_ += fmt::format("number = 0x{:x}\n", Entry.External);
    }
  }

  // The fields of one element: value, address or variable.
  void ElementFields(const DecodedToken &Token, const DecodedElement &Element, std::uint32_t Position) {
    const bool Buffer = Token.DatumSize == 0;
    if (Buffer && (Token.Kind != ValueKind::Fixed || Position == 0)) {
      const std::optional<std::uint32_t> Current = RunCurrentSize(View_, Token, Position);
      if (Current) {
        Fields_.push_back(fmt::format("current_size = {}", *Current));
      }
    }
    if (Token.Kind == ValueKind::Fixed) {
      Fields_.push_back(fmt::format("address = 0x{:x}", Element.FixedAddress.value_or(0)));
      return;
    }
    if (Element.Variable) {
      const check::VariableRef &Variable = *Element.Variable;
      if (const std::optional<std::string> Vendor = GuidReference(Variable.GuidIndex)) {
        Fields_.push_back("vendor = " + Quote(*Vendor));
      } else {
        Fields_.push_back(fmt::format("vendor_index = {}", Variable.GuidIndex));
      }
      const std::optional<std::string> Name = Variable.NameText ? Utf8(*Variable.NameText) : std::nullopt;
      Fields_.push_back("variable = " + Quote(Name.value_or("")));
      if (Variable.ValueOffset != 0) {
        Fields_.push_back(fmt::format("value_offset = {}", Variable.ValueOffset));
      }
    }
    if (!Element.Value || *Element.Value >= View_.ImageLength()) {
      return;  // the zero tail holds it
    }
    const Bytes Data = Area(*Element.Value, Token.AreaSize);
    if (Buffer) {
      HexField("hex", Data);
      return;
    }
    // TOML integers are signed 64-bit; larger values go as numeric strings.
    const std::uint64_t Number = TypedNumber(Data);
    Fields_.push_back(Number <= INT64_MAX ? fmt::format("value = {}", Number)
                                          : fmt::format("value = \"0x{:x}\"", Number));
  }

  void Token(const DecodedToken &Token) {
    Out_ += "\n[[token]]\nname = " + Quote(NameOf(Token.Number)) + "\n";
    Out_ += fmt::format("kind = \"{}\"\n", check::ValueKindName(Token.Kind));
    if (Token.Kind != ValueKind::String && Token.Kind != ValueKind::VariableString) {
      Out_ += Token.DatumSize == 0 ? "type = \"buffer\"\n" : fmt::format("type = \"u{}\"\n", 8 * Token.DatumSize);
    }
    if (Token.MaxSize) {
      Out_ += fmt::format("max_size = {}\n", *Token.MaxSize);
    }
    if (Token.External) {
      Out_ += "external = true\n";
    }
    bool ZeroTail = false;
    for (const DecodedElement &Element : Token.Elements) {
      ZeroTail = ZeroTail || (Element.Value && *Element.Value >= View_.ImageLength());
    }
    if (ZeroTail || (Token.SkuHead && *Token.SkuHead >= View_.ImageLength())) {
      Out_ += "zero_tail = true\n";
    }
    if (!Token.SkuEnabled) {
      Fields_.clear();
      if (!Token.Elements.empty()) {
        ElementFields(Token, Token.Elements[0], 0);
      }
      for (const std::string &Field : Fields_) {
        Out_ += Field + "\n";
      }
      return;
    }
    Out_ += "sku = [\n";
    for (std::uint32_t Position = 0; Position < Token.Elements.size(); ++Position) {
      Fields_.clear();
      Fields_.push_back(fmt::format("id = {}", Position < Token.SkuIds.size() ? Token.SkuIds[Position] : 0));
      ElementFields(Token, Token.Elements[Position], Position);
      std::string Line;
      for (const std::string &Field : Fields_) {
        Line += (Line.empty() ? "" : ", ") + Field;
      }
      Out_ += "  { " + Line + " },\n";
    }
    Out_ += "]\n";
  }

  const Board &Read_;
  const ImageView &View_;
  std::string Out_;
  std::vector<std::string> Fields_;
};

// The header fields, as the source's override names, with their offsets and widths.
struct HeaderField {
  const char *Name;
  std::size_t Offset, Width;
};
constexpr HeaderField kOverrides[] = {
    {"image_length", offsetof(CONFIG_DATABASE_HEADER, ImageLength), 4},
    {"token_table_offset", offsetof(CONFIG_DATABASE_HEADER, TokenTableOffset), 4},
    {"external_map_offset", offsetof(CONFIG_DATABASE_HEADER, ExternalMapOffset), 4},
    {"space_guid_table_offset", offsetof(CONFIG_DATABASE_HEADER, SpaceGuidTableOffset), 4},
    {"string_pool_offset", offsetof(CONFIG_DATABASE_HEADER, StringPoolOffset), 4},
    {"size_table_offset", offsetof(CONFIG_DATABASE_HEADER, SizeTableOffset), 4},
    {"token_count", offsetof(CONFIG_DATABASE_HEADER, TokenCount), 2},
    {"external_token_count", offsetof(CONFIG_DATABASE_HEADER, ExternalTokenCount), 2},
    {"space_guid_count", offsetof(CONFIG_DATABASE_HEADER, SpaceGuidCount), 2},
};

std::uint32_t HeaderNumber(const Bytes &Image, const HeaderField &Field) {
  if (Image.size() < sizeof(CONFIG_DATABASE_HEADER)) {
    return 0;
  }
  return Field.Width == 4 ? ReadU32(Image.data() + Field.Offset) : ReadU16(Image.data() + Field.Offset);
}

// The comment that opens a source under the opt-in, saying why it needs it.
std::string OddNote(const std::vector<check::Violation> &Found, std::string_view Layout) {
  if (Found.empty()) {
    return fmt::format(
        "# The image breaks the layout the image compiler keeps ({}), so this source\n"
        "# needs [test] allow_odd = true: it builds the image's exact bytes, which the\n"
        "# module serves as it serves the image.\n",
        Layout);
  }
  constexpr std::size_t kListed = 10;
  std::string Note = fmt::format(
      "# The image breaks the format: cfgdb check finds {} violation{} in it, so this\n"
      "# source needs [test] allow_odd = true. It builds the image's exact bytes, which\n"
      "# the module meets as it meets the image, for every call:\n",
      Found.size(), Found.size() == 1 ? "" : "s");
  for (std::size_t Index = 0; Index < Found.size() && Index < kListed; ++Index) {
    Note += "#   " + check::FormatViolation(Found[Index]) + "\n";
  }
  if (Found.size() > kListed) {
    Note += fmt::format("#   and {} more\n", Found.size() - kListed);
  }
  return Note;
}

// The readable source under the opt-in, with an override for every header
// field that Built (what it compiles to without them) writes differently.
std::string WithOptIn(const std::string &Readable, const std::string &Note, const Bytes &Image, const Bytes *Built) {
  std::string Overrides;
  for (const HeaderField &Field : kOverrides) {
    const std::uint32_t Wanted = HeaderNumber(Image, Field);
    if (Built && Wanted != HeaderNumber(*Built, Field)) {
      Overrides += fmt::format("{} = 0x{:x}\n", Field.Name, Wanted);
    }
  }
  const std::size_t Header = Readable.find("[header]\n");
  if (Header == std::string::npos) {
    return Readable;
  }
  return Note + Readable.substr(0, Header) + "[test]\nallow_odd = true\n\n" + Readable.substr(Header, 9) + Overrides +
         Readable.substr(Header + 9);
}

constexpr std::size_t kHeaderSize = sizeof(CONFIG_DATABASE_HEADER);
// Where the compiler starts the token table unless told otherwise.
constexpr std::size_t kCompilerTableStart = 64;

// Where the words of a word-by-word source start, how many there are, and
// which one carries the area of the bytes left after them.
struct WordPlan {
  std::size_t Start = 0, Words = 0;
  std::optional<std::size_t> Carrier;
};

constexpr std::size_t kCarriedWords = 256;
// A source holds at most 65,535 tokens, one a word here.
constexpr std::size_t kMaxWords = 0xFFFF;

// The first start that leaves whole words, or has a word whose bits already
// hold the offset of an area for the bytes after it; shorter runs of words
// leave longer areas and more chances.
std::optional<WordPlan> PlanWords(const Bytes &Image, const std::vector<std::size_t> &Starts) {
  for (const std::size_t Start : Starts) {
    const std::size_t Whole = (Image.size() - Start) / 4;
    if (Whole * 4 == Image.size() - Start) {
      return WordPlan{Start, Whole, std::nullopt};
    }
    // Areas of up to kCarriedWords words and the odd bytes are tried.
    for (std::size_t Words = Whole; Words > 0 && Whole - Words <= kCarriedWords; --Words) {
      const std::uint32_t AreaOffset = static_cast<std::uint32_t>(Start + 4 * Words) & TOKEN_OFFSET_MASK;
      for (std::size_t Index = 0; Index < Words; ++Index) {
        if ((ReadU32(Image.data() + Start + 4 * Index) & AreaOffset) == AreaOffset) {
          return WordPlan{Start, Words, Index};
        }
      }
    }
  }
  return std::nullopt;
}

// The image word by word: the header's fields as overrides, the token table
// moved to the first byte after the header that the zero padding allows,
// every 32-bit word from there on as the descriptor of a raw token with no
// size run, and the bytes after the last whole word as the area of one raw
// token whose descriptor already holds that area's offset (the compiler ORs
// it in).
ErrorOr<std::string> WordByWord(const Board &Read, const ImageView &View, const std::string &Note) {
  const Bytes &Image = Read.Image;
  if (Image.size() < kHeaderSize) {
    return Error{fmt::format("word by word: {} bytes hold no {}-byte header", Image.size(), kHeaderSize)};
  }
  if ((Image.size() - kHeaderSize) / 4 > kMaxWords) {
    return Error{
        fmt::format("word by word: {} bytes take more than the {} tokens a source holds", Image.size(), kMaxWords)};
  }
  // The token table may start at the header's end or across the zero bytes
  // after it; a start that leaves whole words needs no carrier, and 64 is
  // where the compiler puts it by default.
  std::vector<std::size_t> Starts{kHeaderSize};
  while (Starts.back() < kHeaderSize + 3 && Starts.back() < Image.size() && Image[Starts.back()] == 0) {
    Starts.push_back(Starts.back() + 1);
  }
  auto Rank = [&](std::size_t Start) { return 2 * ((Image.size() - Start) % 4 != 0) + (Start != kCompilerTableStart); };
  std::stable_sort(Starts.begin(), Starts.end(),
                   [&](std::size_t Left, std::size_t Right) { return Rank(Left) < Rank(Right); });
  const std::optional<WordPlan> Plan = PlanWords(Image, Starts);
  if (!Plan) {
    return Error{"word by word: no word can carry the bytes after the last whole word"};
  }
  const std::size_t Start = Plan->Start, Words = Plan->Words;
  const std::optional<std::size_t> Carrier = Plan->Carrier;
  auto WordAt = [&](std::size_t Index) { return ReadU32(Image.data() + Start + 4 * Index); };
  std::string Out = Note + "# Read back from " + Read.Path + " by cfgdb inspect --toml, word by word.\n\n";
  Out += "[test]\nallow_odd = true\n\n[header]\n";
  Out += fmt::format("current_sku = {}\nzero_init_length = {}\n", View.CurrentSkuId(), View.ZeroInitLength());
  auto HexOf = [](const std::uint8_t *From, std::size_t Length) {
    std::string Text;
    for (std::size_t Index = 0; Index < Length; ++Index) {
      Text += fmt::format("{}{:02x}", Index == 0 ? "" : " ", From[Index]);
    }
    return Text;
  };
  Out += "unused0 = \"" + HexOf(Image.data() + offsetof(CONFIG_DATABASE_HEADER, Unused0), 20) + "\"\n";
  Out += "unused48 = \"" + HexOf(Image.data() + offsetof(CONFIG_DATABASE_HEADER, Unused48), 8) + "\"\n";
  for (const HeaderField &Field : kOverrides) {
    Out += fmt::format("{} = 0x{:x}\n", Field.Name, HeaderNumber(Image, Field));
  }
  if (Start != kCompilerTableStart) {
    Out += fmt::format("first_table_offset = {}\n", Start);
  }

  for (std::size_t Index = 0; Index < Words; ++Index) {
    const std::size_t At = Start + 4 * Index;
    Out += fmt::format("\n[[token]]\nname = \"word_{:x}\"\nkind = \"raw\"\ndescriptor = 0x{:08x}\nsize_run = []\n", At,
                       WordAt(Index));
    if (Carrier && *Carrier == Index) {
      const std::size_t Area = Start + 4 * Words;
      Out += "hex = \"" + HexOf(Image.data() + Area, Image.size() - Area) + "\"\n";
    }
  }
  return Out;
}

// Where Built first differs from Image, for the refusal.
std::string FirstDifference(const Bytes &Image, const Bytes &Built) {
  std::size_t First = 0;
  while (First < Built.size() && First < Image.size() && Built[First] == Image[First]) {
    ++First;
  }
  return fmt::format("a source would build {} bytes differing from the image's {} at offset 0x{:x}", Built.size(),
                     Image.size(), First);
}

}  // namespace

ErrorOr<ImageSource> ImageSourceText(const Board &Read) {
  const ImageView View(Read.Image);
  const std::vector<check::Violation> Found = check::CheckImage(Read.Image);
  // The compiler writes a descriptor, map entry and GUID for every token,
  // entry and GUID a source names, so a broken image whose header counts
  // more than its bytes hold has no readable source; it is not written.
  const std::uint64_t Tables = kCompilerTableStart + std::uint64_t{sizeof(TOKEN_DESCRIPTOR)} * View.TokenCount() +
                               std::uint64_t{sizeof(EXTERNAL_TOKEN_ENTRY)} * ExternalMap(View).size() +
                               std::uint64_t{sizeof(GuidBytes)} * View.SpaceGuidCount();
  const std::string Readable = Tables <= Read.Image.size() ? SourceWriter(Read, View).Text() : std::string();
  const std::string Origin = Read.Path + " (read back)";
  // Each candidate is compiled and kept only if it gives the image's bytes.
  auto Rebuilds = [&](const std::string &Text) {
    const ErrorOr<Board> Again = CompileBoard(Text, Origin);
    return !Again.IsError() && Again.Value().Image == Read.Image;
  };
  // A sound image first as the readable source, under the compiler's rules.
  std::string Reason;
  if (Readable.empty()) {
    Reason = fmt::format("its header counts tables of {} bytes, more than its {}", Tables, Read.Image.size());
  } else if (Found.empty()) {
    const ErrorOr<Board> Plain = CompileBoard(Readable, Origin);
    if (!Plain.IsError() && Plain.Value().Image == Read.Image) {
      return ImageSource{Readable, 0};
    }
    Reason = Plain.IsError() ? Plain.GetError().Message : FirstDifference(Read.Image, Plain.Value().Image);
  }
  // Then under the opt-in: the readable source, the same with header
  // overrides, and the image word by word.
  if (!Readable.empty()) {
    const std::string Odd = WithOptIn(Readable, OddNote(Found, "fields only tests write"), Read.Image, nullptr);
    const ErrorOr<Board> OddBuilt = CompileBoard(Odd, Origin);
    if (!OddBuilt.IsError()) {
      if (OddBuilt.Value().Image == Read.Image) {
        return ImageSource{Odd, Found.size()};
      }
      if (Reason.empty()) {
        Reason = FirstDifference(Read.Image, OddBuilt.Value().Image);
      }
      const std::string Overridden =
          WithOptIn(Readable, OddNote(Found, "its header fields"), Read.Image, &OddBuilt.Value().Image);
      if (Rebuilds(Overridden)) {
        return ImageSource{Overridden, Found.size()};
      }
    } else if (Reason.empty()) {
      Reason = OddBuilt.GetError().Message;
    }
  }
  const std::string WordNote = OddNote(Found, "tables of its own placement, or bytes it never writes");
  ErrorOr<std::string> Words = WordByWord(Read, View, WordNote);
  if (!Words.IsError() && Rebuilds(Words.Value())) {
    return ImageSource{Words.ReleaseValue(), Found.size()};
  }
  const std::string WordReason = Words.IsError() ? Words.GetError().Message : "word by word: the copy differs";
  return Error{fmt::format("{}: the image uses layout the image compiler cannot express ({}; {})", Read.Path,
                           Reason.empty() ? "no readable source" : Reason, WordReason)};
}

}  // namespace cfgdb::readback
