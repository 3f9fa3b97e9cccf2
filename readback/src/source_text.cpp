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
#include "imagebuilder/names.h"
#include <set>

namespace cfgdb::readback {
namespace {

using check::DecodedElement;
using check::DecodedToken;
using check::ImageView;
using check::ValueKind;

using image::Quoted;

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

constexpr std::size_t kMaxReadableBytes = 4u << 20;

class SourceWriter {
 public:
  SourceWriter(const Board &Read, const ImageView &View) : Read_(Read), View_(View) {}

  std::string Text() {
    Header();
    for (std::uint32_t Index = 0; Index < View_.SpaceGuidCount(); ++Index) {
      Out_ += "\n[[guid]]\n";
      if (const std::optional<std::string> Name = Read_.GuidName(Index)) {
        Out_ += "name = " + Quoted(*Name) + "\n";
      }
      const std::optional<GuidBytes> Guid = View_.Guid(Index);
      Out_ += "guid = " + Quoted(Guid ? format::GuidString(Guid->data()) : std::string()) + "\n";
    }
    for (std::uint32_t Number = 1; Number <= View_.TokenCount(); ++Number) {
      Token(View_.Decode(Number));
      // A readable source longer than this is no help to a reader; the
      // image then reads back word by word.
      if (Out_.size() > kMaxReadableBytes) {
        return std::string();
      }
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
      Fields_.push_back("ascii = " +
                        Quoted(std::string(Data.begin(), Data.begin() + static_cast<std::ptrdiff_t>(End))));
      return;
    }
    std::string Text;
    for (std::size_t Index = 0; Index < End; ++Index) {
      Text += fmt::format("{}{:02x}", Index == 0 ? "" : " ", Data[Index]);
    }
    Fields_.push_back(fmt::format("{} = {}", Field, Quoted(Text)));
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
        Out_ += "token = " + Quoted(NameOf(Entry.Local)) + "\n";
      } else {
        Out_ += fmt::format("local = {}\n", Entry.Local);
      }
      if (const std::optional<std::string> Space = GuidReference(Entry.Space)) {
        Out_ += "space = " + Quoted(*Space) + "\n";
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
        Fields_.push_back("vendor = " + Quoted(*Vendor));
      } else {
        Fields_.push_back(fmt::format("vendor_index = {}", Variable.GuidIndex));
      }
      const std::optional<std::string> Name = Variable.NameText ? Utf8(*Variable.NameText) : std::nullopt;
      Fields_.push_back("variable = " + Quoted(Name.value_or("")));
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
    Out_ += "\n[[token]]\nname = " + Quoted(NameOf(Token.Number)) + "\n";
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

// Bytes as the hex text of a source field.
std::string HexText(const std::uint8_t *From, std::size_t Length) {
  std::string Text;
  Text.reserve(3 * Length);
  for (std::size_t Index = 0; Index < Length; ++Index) {
    Text += fmt::format("{}{:02x}", Index == 0 ? "" : " ", From[Index]);
  }
  return Text;
}

// The file_tail field for the bytes of Image from From on; none when there are none.
std::string FileTail(const Bytes &Image, std::size_t From) {
  return From < Image.size() ? "file_tail = \"" + HexText(Image.data() + From, Image.size() - From) + "\"\n"
                             : std::string();
}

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
// Every warning is named; errors up to ten.
std::string OddNote(const std::vector<check::Violation> &Found, std::string_view Layout) {
  const std::size_t Errors = check::CountOf(Found, check::Severity::Error);
  const std::size_t Warnings = Found.size() - Errors;
  if (Found.empty()) {
    return fmt::format(
        "# The image breaks the layout the image compiler keeps ({}), so this source\n"
        "# needs [test] allow_odd = true: it builds the image's exact bytes, which the\n"
        "# module serves as it serves the image.\n",
        Layout);
  }
  std::string Note;
  if (Errors == 0) {
    Note = fmt::format(
        "# The image is valid, but cfgdb check warns {} time{} about it, and the image\n"
        "# compiler never writes such a layout, so this source needs [test] allow_odd = true.\n"
        "# It builds the image's exact bytes, which the module serves as it serves the image:\n",
        Warnings, Warnings == 1 ? "" : "s");
  } else {
    Note = fmt::format(
        "# The image breaks the format: cfgdb check finds {} error{} ({} warning{}) in it, so\n"
        "# this source needs [test] allow_odd = true. It builds the image's exact bytes, which\n"
        "# the module meets as it meets the image, for every call:\n",
        Errors, Errors == 1 ? "" : "s", Warnings, Warnings == 1 ? "" : "s");
  }
  constexpr std::size_t kListedErrors = 10;
  std::size_t Listed = 0;
  for (const check::Violation &Each : Found) {
    if (Each.Level == check::Severity::Error && Listed++ >= kListedErrors) continue;
    Note += "#   " + check::FormatFinding(Each) + "\n";
  }
  if (Errors > kListedErrors) {
    Note += fmt::format("#   and {} more errors\n", Errors - kListedErrors);
  }
  return Note;
}

// The readable source under the opt-in, with an override for every header
// field that Built (what it compiles to without them) writes differently.
std::string WithOptIn(const std::string &Readable, const std::string &Note, const Bytes &Image, const Bytes *Built) {
  // The bytes after those that Built holds: a file longer than its image.
  std::string Overrides = Built && Built->size() < Image.size() ? FileTail(Image, Built->size()) : std::string();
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

// A source holds at most 65,535 tokens, one a word here.
constexpr std::size_t kMaxWords = 0xFFFF;

// The image word by word: the header's fields as overrides, the token table
// at byte 64, or at 63 right after the header when byte 63 is not 0, every
// whole 32-bit word from there on as the descriptor of a raw token
// with no size run, and the bytes after the last word as the file's tail.
ErrorOr<std::string> WordByWord(const Board &Read, const ImageView &View, const std::string &Note) {
  const Bytes &Image = Read.Image;
  if (Image.size() < kHeaderSize) {
    return Error{fmt::format("word by word: {} bytes hold no {}-byte header", Image.size(), kHeaderSize)};
  }
  // The token table starts at 64, where the compiler puts it, when byte 63
  // is 0 as the compiler writes it; otherwise right after the header.
  const std::size_t Start =
      Image.size() > kCompilerTableStart && Image[kHeaderSize] == 0 ? kCompilerTableStart : kHeaderSize;
  const std::size_t Words = std::min((Image.size() - Start) / 4, kMaxWords);
  std::string Out = Note + "# Read back from " + Read.Path + " by cfgdb inspect --toml, word by word.\n\n";
  Out += "[test]\nallow_odd = true\n\n[header]\n";
  Out += fmt::format("current_sku = {}\nzero_init_length = {}\n", View.CurrentSkuId(), View.ZeroInitLength());
  Out += "unused0 = \"" + HexText(Image.data() + offsetof(CONFIG_DATABASE_HEADER, Unused0), 20) + "\"\n";
  Out += "unused48 = \"" + HexText(Image.data() + offsetof(CONFIG_DATABASE_HEADER, Unused48), 8) + "\"\n";
  for (const HeaderField &Field : kOverrides) {
    Out += fmt::format("{} = 0x{:x}\n", Field.Name, HeaderNumber(Image, Field));
  }
  if (Start != kCompilerTableStart) {
    Out += fmt::format("first_table_offset = {}\n", Start);
  }
  Out += FileTail(Image, Start + 4 * Words);
  for (std::size_t Index = 0; Index < Words; ++Index) {
    const std::size_t At = Start + 4 * Index;
    Out += fmt::format("\n[[token]]\nname = \"word_{:x}\"\nkind = \"raw\"\ndescriptor = 0x{:08x}\nsize_run = []\n", At,
                       ReadU32(Image.data() + At));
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
  const std::size_t Errors = check::CountOf(Found, check::Severity::Error);
  const std::size_t Warnings = Found.size() - Errors;
  // The compiler writes a descriptor, map entry and GUID for every token,
  // entry and GUID a source names, so a broken image whose header counts
  // more than its bytes hold has no readable source; it is not written.
  const std::uint64_t Tables = kCompilerTableStart + std::uint64_t{sizeof(TOKEN_DESCRIPTOR)} * View.TokenCount() +
                               std::uint64_t{sizeof(EXTERNAL_TOKEN_ENTRY)} * ExternalMap(View).size() +
                               std::uint64_t{sizeof(GuidBytes)} * View.SpaceGuidCount();
  const std::string Readable = Tables <= Read.Image.size() ? SourceWriter(Read, View).Text() : std::string();
  const bool Overlong = Tables <= Read.Image.size() && Readable.empty();
  const std::string Origin = Read.Path + " (read back)";
  // Each candidate is compiled and kept only if it gives the image's bytes.
  auto Rebuilds = [&](const std::string &Text) {
    const ErrorOr<Board> Again = CompileBoard(Text, Origin);
    return !Again.IsError() && Again.Value().Image == Read.Image;
  };
  // A sound image first as the readable source, under the compiler's rules.
  std::string Reason;
  if (Overlong) {
    Reason = fmt::format("a readable source would pass {} bytes", kMaxReadableBytes);
  } else if (Readable.empty()) {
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
        return ImageSource{Odd, Errors, Warnings};
      }
      if (Reason.empty()) {
        Reason = FirstDifference(Read.Image, OddBuilt.Value().Image);
      }
      const std::string Overridden =
          WithOptIn(Readable, OddNote(Found, "its header fields"), Read.Image, &OddBuilt.Value().Image);
      if (Rebuilds(Overridden)) {
        return ImageSource{Overridden, Errors, Warnings};
      }
    } else if (Reason.empty()) {
      Reason = OddBuilt.GetError().Message;
    }
  }
  const std::string WordNote = OddNote(Found, "tables of its own placement, or bytes it never writes");
  ErrorOr<std::string> Words = WordByWord(Read, View, WordNote);
  if (!Words.IsError() && Rebuilds(Words.Value())) {
    return ImageSource{Words.ReleaseValue(), Errors, Warnings};
  }
  const std::string WordReason = Words.IsError() ? Words.GetError().Message : "word by word: the copy differs";
  return Error{fmt::format("{}: the image uses layout the image compiler cannot express ({}; {})", Read.Path,
                           Reason.empty() ? "no readable source" : Reason, WordReason)};
}

}  // namespace cfgdb::readback
