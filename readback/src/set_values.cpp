#include "cfgdb_readback/set_values.h"

#include <cfgdb/config_database.h>
#include <cfgdb_format/le_bytes.h>
#include <cfgdb_imagecheck/check_image.h>
#include <fmt/format.h>

#include <algorithm>

#include "imagebuilder/image_builder.h"

namespace cfgdb::readback {
namespace {

using check::DecodedToken;
using check::ImageView;
using check::ValueKind;

}  // namespace

ErrorOr<Bytes> ValueBytes(const Assignment &Given, std::uint32_t DatumSize, std::uint32_t MaxSize) {
  const std::string &Text = Given.Value;
  if (DatumSize != 0) {
    std::optional<std::uint64_t> Number;
    if (DatumSize == 1 && (Text == "true" || Text == "false")) {
      Number = Text == "true" ? 1 : 0;
    } else {
      const std::uint64_t Most = DatumSize == 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * DatumSize)) - 1;
      Number = ParseNumber(Text, Most);
    }
    if (!Number) {
      return Error{
          fmt::format("'{}': \"{}\" is not a number that fits the token's {} bytes", Given.Text, Text, DatumSize)};
    }
    std::uint8_t Wide[8];
    WriteU64(Wide, *Number);
    return Bytes(Wide, Wide + DatumSize);
  }
  Bytes Data;
  const bool Wide = Text.size() >= 3 && Text[0] == 'L' && Text[1] == '"' && Text.back() == '"';
  if (Wide || (Text.size() >= 2 && Text.front() == '"' && Text.back() == '"')) {
    const std::string Inner = Text.substr(Wide ? 2 : 1, Text.size() - (Wide ? 3 : 2));
    Data = Wide ? image::Utf16(Inner) : image::Ascii(Inner);
  } else if (const std::optional<Bytes> Hex = image::ParseHex(Text)) {
    Data = *Hex;
  } else {
    return Error{fmt::format("'{}': a buffer's value is hex bytes, \"text\" or L\"text\", not {}", Given.Text, Text)};
  }
  if (Data.size() > MaxSize) {
    return Error{fmt::format("'{}': {} bytes exceed the token's maximum size {}", Given.Text, Data.size(), MaxSize)};
  }
  return Data;
}

namespace {

// The list positions an assignment writes.
ErrorOr<std::vector<std::uint32_t>> Positions(const Assignment &Given, const DecodedToken &Token) {
  std::vector<std::uint32_t> Chosen;
  if (!Given.Sku) {
    for (std::uint32_t Position = 0; Position < Token.Elements.size(); ++Position) {
      Chosen.push_back(Position);
    }
    return Chosen;
  }
  if (!Token.SkuEnabled) {
    return Error{
        fmt::format("'{}': token {} has one value for every SKU; drop @{}", Given.Text, Token.Number, *Given.Sku)};
  }
  const auto Found = std::find(Token.SkuIds.begin(), Token.SkuIds.end(), *Given.Sku);
  if (Found == Token.SkuIds.end()) {
    std::string Ids;
    for (const std::uint8_t Id : Token.SkuIds) {
      Ids += fmt::format(" {}", Id);
    }
    return Error{
        fmt::format("'{}': SKU {} is not in token {}'s SKU list (holds{})", Given.Text, *Given.Sku, Token.Number, Ids)};
  }
  Chosen.push_back(static_cast<std::uint32_t>(Found - Token.SkuIds.begin()));
  return Chosen;
}

ErrorOr<void> Apply(const Board &Read, const Assignment &Given, Bytes &Image) {
  const ImageView View(Image);
  const std::optional<std::uint32_t> Number = Read.TokenNumber(Given.Token);
  if (!Number || *Number == 0 || *Number > View.TokenCount()) {
    return Error{fmt::format("'{}': no token {} (the image holds tokens 1 to {}{})", Given.Text, Given.Token,
                             View.TokenCount(), Read.TokenNames.empty() ? "; names need --source" : "")};
  }
  const DecodedToken Token = View.Decode(*Number);
  if (Token.Kind == ValueKind::Fixed || Token.Kind == ValueKind::Unknown) {
    return Error{fmt::format("'{}': token {} is {}: its value is not in the image", Given.Text, *Number,
                             Token.Kind == ValueKind::Fixed ? "fixed-address" : "of no known kind")};
  }
  const Bytes Data = CFGDB_TRY(ValueBytes(Given, Token.DatumSize, Token.AreaSize));
  const std::vector<std::uint32_t> Chosen = CFGDB_TRY(Positions(Given, Token));
  for (const std::uint32_t Position : Chosen) {
    const std::optional<std::uint64_t> Value = Token.Elements[Position].Value;
    if (!Value || *Value + Token.AreaSize > View.ImageLength()) {
      return Error{fmt::format("'{}': token {}'s value area lies in the zero tail, which the image does not hold",
                               Given.Text, *Number)};
    }
    std::fill_n(Image.begin() + static_cast<std::ptrdiff_t>(*Value), Token.AreaSize, 0);
    std::copy(Data.begin(), Data.end(), Image.begin() + static_cast<std::ptrdiff_t>(*Value));
    if (Token.DatumSize == 0 && Token.RunStart) {
      const std::uint32_t Entry = *Token.RunStart + 1 + (Token.SkuEnabled ? Position : 0);
      WriteU16(Image.data() + View.SizeTableOffset() + sizeof(SIZE_TABLE_ENTRY) * Entry,
               static_cast<std::uint16_t>(Data.size()));
    }
  }
  return {};
}

}  // namespace

ErrorOr<Assignment> ParseAssignment(const std::string &Text) {
  const std::size_t Equals = Text.find('=');
  if (Equals == std::string::npos || Equals == 0) {
    return Error{fmt::format("'{}': expected TOKEN[@SKU]=VALUE", Text)};
  }
  Assignment Given{Text, Text.substr(0, Equals), std::nullopt, Text.substr(Equals + 1)};
  const std::size_t At = Given.Token.find('@');
  if (At != std::string::npos) {
    const std::optional<std::uint64_t> Sku = ParseNumber(Given.Token.substr(At + 1), 0xFF);
    if (!Sku) {
      return Error{fmt::format("'{}': SKU \"{}\" is not a number from 0 to 255", Text, Given.Token.substr(At + 1))};
    }
    Given.Sku = static_cast<std::uint8_t>(*Sku);
    Given.Token.resize(At);
  }
  return Given;
}

ErrorOr<Bytes> SetValues(const Board &Read, const std::vector<std::string> &Assignments) {
  const std::vector<check::Violation> Found = check::CheckImage(Read.Image);
  if (check::HasError(Found)) {
    return Error{fmt::format("{}: not a valid image, so it is not edited ({})", Read.Path,
                             check::FormatViolation(Found.front()))};
  }
  Bytes Image = Read.Image;
  for (const std::string &Text : Assignments) {
    const Assignment Given = CFGDB_TRY(ParseAssignment(Text));
    CFGDB_TRY(Apply(Read, Given, Image));
  }
  const std::vector<check::Violation> After = check::CheckImage(Image);
  if (check::HasError(After)) {
    return Error{fmt::format("{}: the edited image would break the format ({}); nothing written", Read.Path,
                             check::FormatViolation(After.front()))};
  }
  return Image;
}

}  // namespace cfgdb::readback
