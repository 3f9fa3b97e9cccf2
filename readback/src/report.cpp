/*
 * Builds the JSON report on a board image: header fields, GUID table, one object per token, and
 * the checker's findings. BoardReport first runs the checker and sorts its findings, then hands
 * the view, the external map and the warnings by token to a Reader, which decodes each token and
 * its elements. The report is an ordered_json, so keys come out in the order they are assigned
 * here. Keys for facts that do not apply are left out rather than set to null in most objects, and
 * ReportText chooses its wording by testing which keys are present.
 */
#include "cfgdb_readback/report.h"

#include <cfgdb/config_database.h>
#include <cfgdb_format/database_format.h>
#include <cfgdb_format/guid_string.h>
#include <cfgdb_format/le_bytes.h>
#include <cfgdb_imagecheck/check_image.h>
#include <fmt/format.h>

#include <cstddef>
#include <map>
#include <utility>

#include "image_reads.h"

namespace cfgdb::readback {
namespace {

using Json = nlohmann::ordered_json;
using check::DecodedElement;
using check::DecodedToken;
using check::ImageView;
using check::ValueKind;

// Digits is the minimum width without the 0x prefix: Hex(0x1f, 4) gives 0x001f, and a larger
// number simply takes more digits.
std::string Hex(std::uint64_t Value, unsigned Digits) { return fmt::format("0x{:0{}x}", Value, Digits); }

std::string HexBytes(const Bytes &Data) {
  std::string Text;
  for (std::size_t Index = 0; Index < Data.size(); ++Index) {
    Text += fmt::format("{}{:02x}", Index == 0 ? "" : " ", Data[Index]);
  }
  return Text;
}

// The bytes as text when they read as printable ASCII or UTF-16LE, each
// with any run of trailing NULs allowed.
void AddText(const Bytes &Data, Json &Value) {
  std::size_t End = Data.size();
  // Trailing zeros are dropped for the tests only; the caller has already stored the full bytes.
  // Data that is empty or all zero gets no text.
  while (End > 0 && Data[End - 1] == 0) {
    --End;
  }
  if (End == 0) {
    return;
  }
  bool Ascii = true;
  for (std::size_t Index = 0; Index < End; ++Index) {
    Ascii = Ascii && Data[Index] >= 0x20 && Data[Index] < 0x7F;
  }
  // ASCII is tried first, so a single UTF-16LE character such as 41 00, which is 41 once the zero
  // is dropped, is reported as ASCII.
  if (Ascii) {
    Value["ascii"] = std::string(Data.begin(), Data.begin() + static_cast<std::ptrdiff_t>(End));
    return;
  }
  // The stripping above may have taken the high byte of the last unit, so the count rounds up: 41
  // 00 42 00 leaves End at 3, which makes 2 units. If the rounded length passes the data, as with
  // the three bytes 41 00 42, there is no whole last unit and no text is added.
  std::size_t Units = (End + 1) / 2;
  if (Units * 2 > Data.size()) {
    return;
  }
  std::string Text;
  for (std::size_t Unit = 0; Unit < Units; ++Unit) {
    const std::uint16_t Code = ReadU16(Data.data() + 2 * Unit);
    if (Code < 0x20 || Code >= 0x7F) {
      return;
    }
    Text += static_cast<char>(Code);
  }
  Value["utf16"] = Text;
}

// Holds references to the board and the view, so both must outlive it. BoardReport fills it as an
// aggregate, which ties the order of these fields to the order of its initializers.
struct Reader {
  const Board &Read;
  const ImageView &View;
  std::vector<MapEntry> Map;
  std::map<std::uint32_t, Json> Warnings;  // the checker's warnings by token

  std::string GuidText(std::uint32_t Index) const {
    const std::optional<GuidBytes> Guid = View.Guid(Index);
    return Guid ? format::GuidString(Guid->data()) : std::string("outside the image");
  }

  // The bytes of a value area, or why they cannot be read.
  Json Area(std::uint64_t Offset, std::uint32_t Length, bool Typed) const {
    Bytes Data(Length);
    Json Value = Json::object();
    if (!View.Gather(Offset, Length, Data.data())) {
      Value["unreadable"] = fmt::format("{} bytes at 0x{:x} lie outside the working database", Length, Offset);
      return Value;
    }
    if (Typed) {
      const std::uint64_t Number = TypedNumber(Data);
      Value["integer"] = Number;
      // Two digits per byte, so a four-byte value of 1 shows as 0x00000001.
      Value["hex"] = Hex(Number, 2 * Length);
      return Value;
    }
    Value["bytes"] = HexBytes(Data);
    AddText(Data, Value);
    return Value;
  }

  // The current size for list position Position of a buffer token; a
  // fixed-address buffer's is always its maximum.
  std::optional<std::uint32_t> CurrentSize(const DecodedToken &Token, std::uint32_t Position) const {
    if (!Token.MaxSize) {
      return std::nullopt;
    }
    return DescriptorHasFixedBit(Token.Descriptor) ? Token.MaxSize : RunCurrentSize(View, Token, Position);
  }

  Json Element(const DecodedToken &Token, const DecodedElement &Each, std::uint32_t Position) const {
    Json Out = Json::object();
    Out["position"] = Position;
    if (Token.SkuEnabled && Position < Token.SkuIds.size()) {
      Out["sku"] = Token.SkuIds[Position];
    }
    Out["element"] = Each.Element;
    const bool Typed = Token.DatumSize != 0;
    std::uint32_t Length = Token.AreaSize;
    // Typed values have a fixed size, so the whole area is read. A buffer is read only up to its
    // current size; where that is not known, the whole area is read and current_size is left out.
    if (!Typed) {
      const std::optional<std::uint32_t> Current = CurrentSize(Token, Position);
      if (Current) {
        Out["current_size"] = *Current;
        Length = *Current;
      }
    }
    // Returns before any area is read, because the value lives at the address and not in the
    // image.
    if (Token.Kind == ValueKind::Fixed) {
      Out["value"] = Each.FixedAddress ? Json{{"address", Hex(*Each.FixedAddress, 8)}}
                                       : Json{{"unreadable", "FIXED_VALUE_HEAD outside the working database"}};
      return Out;
    }
    Json Value = Each.Value ? Area(*Each.Value, Length, Typed) : Json{{"unreadable", "no value area"}};
    if (Each.Value) {
      Out["area"] = *Each.Value;
    }
    if (Token.Kind == ValueKind::Variable || Token.Kind == ValueKind::VariableString) {
      Json Variable = Json::object();
      if (!Each.Variable) {
        Variable["unreadable"] = "VARIABLE_VALUE_HEAD outside the working database";
      } else {
        const check::VariableRef &Ref = *Each.Variable;
        std::string Name;
        if (Ref.NameText) {
          for (char16_t Unit : *Ref.NameText) {
            // Units outside printable ASCII become a question mark, which also keeps the string
            // valid UTF-8; dump would throw on anything else.
            Name += Unit >= 0x20 && Unit < 0x7F ? static_cast<char>(Unit) : '?';
          }
        }
        Variable["variable"] = Ref.NameText ? Json(Name) : Json(nullptr);
        Variable["vendor_index"] = Ref.GuidIndex;
        Variable["vendor"] = Ref.VendorGuid ? Json(format::GuidString(Ref.VendorGuid->data())) : Json(nullptr);
        if (const std::optional<std::string> Name = Read.GuidName(Ref.GuidIndex)) {
          Variable["vendor_name"] = *Name;
        }
        Variable["value_offset"] = Ref.ValueOffset;
      }
      // The area read above is only the variable's default, so it is nested here instead of
      // standing as the value.
      Variable["default"] = Value;
      Out["value"] = Variable;
      return Out;
    }
    Out["value"] = Value;
    return Out;
  }

  Json Token(std::uint32_t Number, std::optional<std::uint8_t> Sku) const {
    // With a SKU only the element serving it is decoded, and it is taken from Selected and
    // Position below; without one, all elements are listed in order. A token with nothing selected
    // gets an empty elements array.
    const DecodedToken Decoded = Sku ? View.Decode(Number, *Sku, ImageView::Elements::Selected) : View.Decode(Number);
    Json Out = Json::object();
    Out["number"] = Number;
    if (const std::optional<std::string> Name = Read.TokenName(Number)) {
      Out["name"] = *Name;
    }
    Out["descriptor"] = Hex(Decoded.Descriptor, 8);
    Out["kind"] = check::ValueKindName(Decoded.Kind);
    Out["type"] = Decoded.DatumSize == 0 ? std::string("buffer") : fmt::format("u{}", 8 * Decoded.DatumSize);
    Out["datum_size"] = Decoded.DatumSize;
    Out["sku_enabled"] = Decoded.SkuEnabled;
    Out["external"] = Decoded.External;
    Json Spaces = Json::array();
    // One token may be mapped in several spaces, so the whole map is walked and each match becomes
    // an entry.
    for (const MapEntry &Entry : Map) {
      if (Entry.Local == Number) {
        Spaces.push_back({{"guid", GuidText(Entry.Space)}, {"space_index", Entry.Space}, {"number", Entry.External}});
        if (const std::optional<std::string> Name = Read.GuidName(Entry.Space)) {
          Spaces.back()["space"] = *Name;
        }
      }
    }
    Out["spaces"] = Spaces;
    if (Decoded.MaxSize) {
      Out["max_size"] = *Decoded.MaxSize;
    }
    if (Decoded.SkuEnabled) {
      Out["sku_ids"] = Decoded.SkuIds;
    }
    Json Elements = Json::array();
    if (Sku) {
      if (Decoded.Selected && Decoded.Position) {
        Elements.push_back(Element(Decoded, *Decoded.Selected, *Decoded.Position));
      }
    } else {
      for (std::uint32_t Position = 0; Position < Decoded.Elements.size(); ++Position) {
        Elements.push_back(Element(Decoded, Decoded.Elements[Position], Position));
      }
    }
    Out["elements"] = Elements;
    Json Violations = Json::array();
    for (const check::Violation &Each : Decoded.Violations) {
      Violations.push_back(check::FormatViolation(Each));
    }
    Out["violations"] = Violations;
    // Looked up with find, since operator[] would insert an entry and cannot be used in a const
    // method.
    const auto Warned = Warnings.find(Number);
    Out["warnings"] = Warned == Warnings.end() ? Json::array() : Warned->second;
    return Out;
  }
};

}  // namespace

nlohmann::ordered_json BoardReport(const Board &Read, std::optional<std::uint8_t> Sku, std::size_t MaxBytes) {
  const ImageView View(Read.Image);
  Json Report = Json::object();
  Report["image"] = Read.Path;
  Report["image_bytes"] = Read.Image.size();
  Json Violations = Json::array();
  Json Warnings = Json::array();
  std::map<std::uint32_t, Json> TokenWarnings;
  // Errors go only into the image-wide list. A finding of another level goes into the warnings,
  // and if it names a token also into that token's own list; the map's fresh null Json turns into
  // an array at its first push_back.
  for (const check::Violation &Each : check::CheckImage(Read.Image)) {
    if (Each.Level == check::Severity::Error) {
      Violations.push_back(check::FormatViolation(Each));
      continue;
    }
    Warnings.push_back(check::FormatViolation(Each));
    if (Each.Token) {
      TokenWarnings[*Each.Token].push_back(check::FormatViolation(Each));
    }
  }
  // With no header there is nothing to locate tables by, so the report ends here without a header
  // key, which is how ReportText recognises the case.
  if (!View.HasHeader()) {
    Report["violations"] = Violations;
    Report["warnings"] = Warnings;
    return Report;
  }
  Report["header"] = {{"image_length", View.ImageLength()},
                      {"zero_init_length", View.ZeroInitLength()},
                      {"token_count", View.TokenCount()},
                      {"external_token_count", View.ExternalTokenCount()},
                      {"space_guid_count", View.SpaceGuidCount()},
                      {"current_sku", View.CurrentSkuId()},
                      {"token_table_offset", View.TokenTableOffset()},
                      {"external_map_offset", View.ExternalMapOffset()},
                      {"space_guid_table_offset", View.SpaceGuidTableOffset()},
                      {"size_table_offset", View.SizeTableOffset()},
                      {"string_pool_offset", View.StringPoolOffset()}};
  if (Sku) {
    Report["sku"] = *Sku;
  }
  // Tables and tokens of an image the module would not start on are not
  // read: their counts may reach far into a zero tail of gigabytes.
  const bool Readable = ModuleWouldStart(View);
  // When the image is not readable the map stays empty and both loops below are skipped, but the
  // header fields are still reported.
  const Reader With{Read, View, Readable ? ExternalMap(View) : std::vector<MapEntry>(), std::move(TokenWarnings)};
  Json Guids = Json::array();
  // Stops at the first entry the view cannot read, so a count larger than the image does not keep
  // the loop running. The token loop does the same with descriptors, starting from 1 because token
  // numbers do.
  for (std::uint32_t Index = 0; Readable && Index < View.SpaceGuidCount() && View.Guid(Index); ++Index) {
    Guids.push_back({{"index", Index}, {"guid", With.GuidText(Index)}});
    if (const std::optional<std::string> Name = Read.GuidName(Index)) {
      Guids.back()["name"] = *Name;
    }
  }
  Report["guids"] = Guids;
  Json Tokens = Json::array();
  std::size_t Used = 0;
  for (std::uint32_t Number = 1; Readable && Number <= View.TokenCount() && View.Descriptor(Number); ++Number) {
    Json Token = With.Token(Number, Sku);
    // Measured as --json prints it, the longest of the forms.
    Used += Token.dump(2).size();
    // The token that crosses the limit is itself left out, hence the + 1: with 10 tokens and the
    // limit crossed at token 4, three are listed and 7 are counted as left out.
    if (Used > MaxBytes) {
      Report["cut"] = {{"tokens_left_out", View.TokenCount() - Number + 1}, {"limit", MaxBytes}};
      break;
    }
    Tokens.push_back(std::move(Token));
  }
  Report["tokens"] = Tokens;
  Report["zero_tail"] = {{"offset", View.ImageLength()}, {"length", View.ZeroInitLength()}};
  Report["violations"] = Violations;
  Report["warnings"] = Warnings;
  return Report;
}

}  // namespace cfgdb::readback
