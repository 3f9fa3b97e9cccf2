/*
 * Edits token values in a copy of a board's image and returns the copy, leaving the board
 * unchanged. Each assignment is split by ParseAssignment, turned into bytes by ValueBytes and
 * written by Apply at the places the decoded token gives. Assignments run in order on the same
 * copy, so a later one overrides an earlier one. The image is checked before the first write and
 * again after the last, and any failure returns an error instead of an image.
 */
#include "cfgdb_readback/set_values.h"

#include <cfgdb/config_database.h>
#include <cfgdb_format/le_bytes.h>
#include <cfgdb_format/sku_values.h>
#include <cfgdb_imagecheck/check_image.h>
#include <cfgdb_script/text.h>
#include <fmt/format.h>

#include <algorithm>

#include "imagebuilder/image_builder.h"
#include "imagebuilder/names.h"
#include "imagebuilder/value_rules.h"

namespace cfgdb::readback {
namespace {

using check::DecodedToken;
using check::ImageView;
using check::ValueKind;

// A value rule's failure, after the assignment it concerns.
template <typename T>
ErrorOr<T> Ruled(const Assignment &Given, ErrorOr<T> Answer) {
  if (Answer.IsError()) {
    return Error{fmt::format("'{}': {}", Given.Text, Answer.GetError().Message)};
  }
  return Answer;
}

}  // namespace

// A nonzero width means a number of that many bytes; width 0 means a buffer, given as hex or
// quoted text. Failures quote the whole assignment, so the user can tell which of several was
// refused.
ErrorOr<Bytes> ValueBytes(const Assignment &Given, image::ValueType Type, std::uint32_t MaxSize) {
  const std::string &Text = Given.Value;
  if (Type.Width != 0) {
    if (Type.Bool && Text != "true" && Text != "false" && !image::IsNumberWord(Text)) {
      return Error{fmt::format("'{}': {}, not {}", Given.Text, image::kBoolValues, Text)};
    }
    if (Text.size() >= 2 && Text.back() == '"' && (Text.front() == '"' || Text.front() == 'L')) {
      return Error{fmt::format("'{}': a typed token takes a number, true or false, not text ({})", Given.Text, Text)};
    }
    // The words true and false are taken for every typed token, not just Boolean ones. Other text
    // is parsed with the width's largest value as its limit.
    const std::uint64_t Number =
        Text == "true"    ? 1
        : Text == "false" ? 0
                          : CFGDB_TRY(Ruled(Given, image::NumberText(Text, image::LargestValue(Type.Width))));
    return Ruled(Given, image::TypedValue(Number, Type));
  }
  Bytes Data;
  // The wide form needs three characters so that the opening and closing quotes are distinct: L""
  // is empty text, while L" alone is not text at all.
  const bool Wide = Text.size() >= 3 && Text[0] == 'L' && Text[1] == '"' && Text.back() == '"';
  if (Wide || (Text.size() >= 2 && Text.front() == '"' && Text.back() == '"')) {
    // The prefix and closing quote are cut off: L"ab" has 5 characters and keeps 2 from index 2,
    // and "ab" has 4 and keeps 2 from index 1.
    const std::string Inner = Text.substr(Wide ? 2 : 1, Text.size() - (Wide ? 3 : 2));
    Data = Wide ? image::Utf16(Inner) : CFGDB_TRY(Ruled(Given, image::AsciiText(Inner, false)));
  } else if (const std::optional<Bytes> Hex = image::ParseHex(Text)) {
    Data = *Hex;
  } else {
    return Error{fmt::format("'{}': a buffer's value is hex bytes, \"text\" or L\"text\", not {}", Given.Text, Text)};
  }
  return Ruled(Given, image::BufferBytes(std::move(Data), MaxSize));
}

namespace {

// The list positions an assignment writes.
ErrorOr<std::vector<std::uint32_t>> Positions(const Assignment &Given, const DecodedToken &Token) {
  std::vector<std::uint32_t> Chosen;
  // Without @SKU the value goes to every element, so a SKU-enabled token gets it for all the SKUs
  // it lists.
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
  // SkuIds and Elements share positions, so the index of the id is the index of the element: with
  // ids 0, 2 and 5, @2 gives position 1.
  Chosen.push_back(static_cast<std::uint32_t>(Found - Token.SkuIds.begin()));
  return Chosen;
}

// "token 3 (banner)", or "token 3" without names.
std::string TokenLabel(const Board &Read, std::uint32_t Number) {
  const std::optional<std::string> Name = Read.TokenName(Number);
  return Name ? fmt::format("token {} ({})", Number, *Name) : fmt::format("token {}", Number);
}

// What the value area of a token of Kind is called.
const char *AreaName(ValueKind Kind) {
  switch (Kind) {
    case ValueKind::String:
      return "string area";
    case ValueKind::Variable:
      return "default value";
    case ValueKind::VariableString:
      return "default string area";
    default:
      return "value";
  }
}

// Writes straight into Image, element by element. A refusal at a later element leaves earlier ones
// already changed, so the caller must discard Image on error, as SetValues does by returning
// without its copy.
ErrorOr<void> Apply(const Board &Read, const Assignment &Given, Bytes &Image) {
  const ImageView View(Image);
  const std::optional<std::uint32_t> Number = Read.TokenNumber(Given.Token);
  // The number must be in range before it is decoded; token numbers start at 1.
  if (!Number || *Number == 0 || *Number > View.TokenCount()) {
    return Error{fmt::format("'{}': no token {} (the image holds tokens 1 to {}{})", Given.Text, Given.Token,
                             View.TokenCount(), Read.TokenNames.empty() ? "; names need --source" : "")};
  }
  const DecodedToken Token = View.Decode(*Number);
  const std::string Label = TokenLabel(Read, *Number);
  if (Token.Kind == ValueKind::Fixed || Token.Kind == ValueKind::Unknown) {
    return Error{fmt::format("'{}': {} is {}: its value is not in the image", Given.Text, Label,
                             Token.Kind == ValueKind::Fixed ? "fixed-address" : "of no known kind")};
  }
  const image::ValueType Type{Token.DatumSize, Read.BoolTokens.count(*Number) != 0};
  const Bytes Data = CFGDB_TRY(ValueBytes(Given, Type, Token.AreaSize));
  const std::vector<std::uint32_t> Chosen = CFGDB_TRY(Positions(Given, Token));
  // Only the bytes the file holds can change: the zero tail after
  // ImageLength is made by the module at start.
  const std::uint64_t Held = std::min<std::uint64_t>(View.ImageLength(), Image.size());
  for (const std::uint32_t Position : Chosen) {
    const std::string Element =
        Token.SkuEnabled ? fmt::format("{}, SKU {},", Label, Token.SkuIds[Position]) : Label + "'s";
    auto InTail = [&](const std::string &Area, std::uint64_t Offset) {
      return Error{
          fmt::format("'{}': {} {} at {:#x} lies in the zero tail (from {:#x} on), which the module makes "
                      "at start: the file holds no byte of it to change",
                      Given.Text, Element, Area, Offset, Held)};
    };
    const std::optional<std::uint64_t> Value = Token.Elements[Position].Value;
    if (!Value) {
      return Error{
          fmt::format("'{}': {} {} lies outside the working database", Given.Text, Element, AreaName(Token.Kind))};
    }
    // The sum is 64-bit, so it cannot wrap. With Held at 0x100, a 4-byte area at 0xfe would end at
    // 0x102 and is refused, though it starts inside the file.
    if (Token.AreaSize != 0 && *Value + Token.AreaSize > Held) {
      return InTail(AreaName(Token.Kind), *Value);
    }
    // Only buffers can have a current size to keep in step; a typed token's size is fixed by its
    // width.
    const bool Sized = Token.DatumSize == 0 && Token.RunStart && HasCurrentSizeEntry(Token.Descriptor);
    const std::uint64_t SizeEntry =
        Sized ? View.SizeTableOffset() + std::uint64_t{sizeof(SIZE_TABLE_ENTRY)} *
                                             CurrentSizeIndex(*Token.RunStart, Token.SkuEnabled ? Position : 0)
              : 0;
    // Tested before the value is written, so an element never gets new bytes while its size entry
    // is out of reach.
    if (Sized && SizeEntry + sizeof(SIZE_TABLE_ENTRY) > Held) {
      return InTail("current-size entry", SizeEntry);
    }
    // The whole area is cleared first so that a shorter value leaves none of the old one behind: 3
    // bytes in an 8-byte area are followed by 5 zeros. The size entry then records 3, not 8.
    std::fill_n(Image.begin() + static_cast<std::ptrdiff_t>(*Value), Token.AreaSize, 0);
    std::copy(Data.begin(), Data.end(), Image.begin() + static_cast<std::ptrdiff_t>(*Value));
    if (Sized) {
      WriteU16(Image.data() + SizeEntry, static_cast<std::uint16_t>(Data.size()));
    }
  }
  return {};
}

}  // namespace

// Splits at the first '=', so the value may itself contain '=' or '@'. "7@2=0x10" gives token 7,
// SKU 2 and value 0x10. The value is not examined here, because its rules depend on the token's
// type.
ErrorOr<Assignment> ParseAssignment(const std::string &Text) {
  const std::size_t Equals = Text.find('=');
  if (Equals == std::string::npos || Equals == 0) {
    return Error{fmt::format("'{}': expected TOKEN[@SKU]=VALUE", Text)};
  }
  Assignment Given{Text, Text.substr(0, Equals), std::nullopt, Text.substr(Equals + 1)};
  const std::size_t At = Given.Token.find('@');
  if (At != std::string::npos) {
    const std::string Digits = Given.Token.substr(At + 1);
    UINT64 Sku = 0;
    // The limit of 8 bits is what makes the narrowing cast below lossless. A second '@' stays in
    // Digits and is refused as no number.
    if (script::ParseNumber({Digits.data(), Digits.size()}, 8, &Sku) != script::NumberFault::None) {
      return Error{fmt::format("'{}': SKU \"{}\" is not a number from 0 to 255", Text, Digits)};
    }
    Given.Sku = static_cast<std::uint8_t>(Sku);
    Given.Token.resize(At);
  }
  return Given;
}

ErrorOr<Bytes> SetValues(const Board &Read, const std::vector<std::string> &Assignments) {
  const std::vector<check::Violation> Found = check::CheckImage(Read.Image);
  const auto FirstError = std::find_if(
      Found.begin(), Found.end(), [](const check::Violation &Each) { return Each.Level == check::Severity::Error; });
  // Only errors block an edit; an image with mere warnings can still be changed.
  if (FirstError != Found.end()) {
    return Error{
        fmt::format("{}: not a valid image, so it is not edited ({})", Read.Path, check::FormatViolation(*FirstError))};
  }
  Bytes Image = Read.Image;
  for (const std::string &Text : Assignments) {
    const Assignment Given = CFGDB_TRY(ParseAssignment(Text));
    CFGDB_TRY(Apply(Read, Given, Image));
  }
  // The image had no error, so every error the checker finds now is the
  // edit's: a write never turns a valid image into a broken one.
  const std::vector<check::Violation> After = check::CheckImage(Image);
  if (check::HasError(After)) {
    std::string Lines;
    for (const check::Violation &Each : After) {
      if (Each.Level == check::Severity::Error) Lines += "\n  " + check::FormatFinding(Each);
    }
    return Error{
        fmt::format("{}: the edit would make the image break the format; nothing written:{}", Read.Path, Lines)};
  }
  return Image;
}

}  // namespace cfgdb::readback
