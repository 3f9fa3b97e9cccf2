// The readable source of a board: its header, GUIDs, tokens and map as a
// source names them, read back on ImageView.
#include "source_writer.h"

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
  // Only a high surrogate directly followed by a low one is accepted; any other unit from D800 to
  // DFFF gives up the whole text.
  std::string Out;
  for (std::size_t Index = 0; Index < Text.size(); ++Index) {
    std::uint32_t Code = Text[Index];
    if (Code >= 0xD800 && Code < 0xDC00 && Index + 1 < Text.size() && Text[Index + 1] >= 0xDC00 &&
        Text[Index + 1] < 0xE000) {
      // Each half carries ten bits above 0x10000: D83D DE00 becomes 0x10000 + 0xF400 + 0x200 =
      // 0x1F600. ++Index consumes the low half, which the loop would otherwise meet as a lone
      // surrogate.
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

// Builds the source by appending to Out_, for one call of Text() per object: nothing clears Out_,
// so a second call would append a second copy. Read_ and View_ are references, so the board and
// the view must outlive the writer.
class SourceWriter {
 public:
  SourceWriter(const Board &Read, const ImageView &View) : Read_(Read), View_(View) {}

  std::string Text() {
    Header();
    // Every table entry is written, in index order; one without a source name gets just its guid
    // line, and GuidReference then refers to it by that GUID.
    for (std::uint32_t Index = 0; Index < View_.SpaceGuidCount(); ++Index) {
      Out_ += "\n[[guid]]\n";
      if (const std::optional<std::string> Name = Read_.GuidName(Index)) {
        Out_ += "name = " + Quoted(*Name) + "\n";
      }
      const std::optional<GuidBytes> Guid = View_.Guid(Index);
      Out_ += "guid = " + Quoted(Guid ? format::GuidString(Guid->data()) : std::string()) + "\n";
    }
    // Token numbers start at 1, so the last one equals TokenCount(). The size is tested after each
    // token, which stops the work early on a large image instead of building the whole text first.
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

  // Token() and Map() both name tokens through here, so a map entry's token matches the name in
  // its [[token]] table even when the fallback is used, as token_7 for number 7.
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
    // Trailing zeros are dropped and inner ones kept: 01 00 02 00 gives "01 00 02". An area that
    // is empty or all zero leaves no field at all.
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
    // Only the field named hex has the ascii form: 41 42 00 gives ascii = "AB" there, but unused0
    // = "41 42" in the header. string_view makes this compare characters; == on Field itself would
    // compare pointers.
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
    // The set counts a local token once however many map entries share it, and the header's count
    // is written only when it differs. Locals 5, 5 and 7 make 2, so a header count of 2 adds no
    // field and 3 adds external_token_count = 3.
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
      // A name is used only for a local above the plain ones and within the token count. With 10
      // plain locals and 14 tokens, 11 to 14 go by name, while 10 and 15 are written as local
      // numbers.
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
    // A fixed-address buffer states its current size once, with its first element; a buffer of
    // another kind states it with each element for which RunCurrentSize has an answer.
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
    // An offset at or past the image's end has no bytes to read here; Token() marks such a token
    // with zero_tail instead.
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
    // 0x7fffffffffffffff still goes out as a decimal integer; 0x8000000000000000 is the first
    // value to be quoted.
    Fields_.push_back(Number <= INT64_MAX ? fmt::format("value = {}", Number)
                                          : fmt::format("value = \"0x{:x}\"", Number));
  }

  void Token(const DecodedToken &Token) {
    Out_ += "\n[[token]]\nname = " + Quoted(NameOf(Token.Number)) + "\n";
    Out_ += fmt::format("kind = \"{}\"\n", check::ValueKindName(Token.Kind));
    // The two string kinds get no type line, as their kind line already tells them apart. For the
    // rest, a datum size of 0 means a buffer and other sizes are turned from bytes to bits, 4
    // giving u32.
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
      // One SKU is one inline table on a single line, as { id = 1, value = 5 }; an empty Line
      // marks the first field, which gets no comma before it.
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
  // Fields wait here because their layout depends on the caller: Header() and tokens without SKUs
  // write one per line, SKU entries join them. Each user clears it first, or the fields of the
  // previous element would repeat.
  std::vector<std::string> Fields_;
};

}  // namespace

std::string ReadableSource(const Board &Read, const ImageView &View) { return SourceWriter(Read, View).Text(); }

}  // namespace cfgdb::readback
