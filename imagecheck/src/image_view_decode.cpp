// Tokens decoded as the module reads them: the descriptor, the value area,
// the SKU list and the position serving a SKU id, each element by its kind,
// and a buffer's current size, with a violation for every byte it needs
// that lies outside the working database.
#include "cfgdb_imagecheck/image_view.h"

#include <cfgdb_format/database_format.h>
#include <cfgdb_format/sku_values.h>

#include <string>

#include "field_names.h"

namespace cfgdb::check {

std::optional<std::uint32_t> ImageView::ChoosePosition(const std::vector<std::uint8_t> &Ids, std::uint8_t Sku) {
  const std::uint32_t Position = SkuListPosition(Ids.data(), static_cast<std::uint32_t>(Ids.size()), Sku);
  if (Position == SKU_NO_POSITION) return std::nullopt;
  return Position;
}

namespace {

void Note(DecodedToken &Token, std::string Field, std::uint64_t Offset, std::string What) {
  Token.Violations.push_back({Token.Number, std::move(Field), Offset, std::move(What)});
}

// A field of the element at Position, named for a violation.
std::string FieldName(const DecodedToken &Token, std::uint32_t Position, const char *Name) {
  return std::string(Name) + (Token.SkuEnabled ? "[" + std::to_string(Position) + "]" : "");
}

std::string Outside(std::uint64_t Bytes) {
  return CountOfBytes(Bytes) + (Bytes == 1 ? " there lies" : " there lie") + " outside the working database";
}

}  // namespace

void ImageView::DecodeElement(DecodedToken &Token, std::uint32_t Position, std::uint32_t ElementOffset) const {
  DecodedElement Element;
  Element.Element = ElementOffset;
  // The field's name, made only for a violation: most elements have none.
  auto Field = [&](const char *Name) { return FieldName(Token, Position, Name); };
  switch (Token.Kind) {
    case ValueKind::Data:
      Element.Value = ElementOffset;
      if (!Holds(ElementOffset, Token.AreaSize)) {
        Note(Token, Field("value"), ElementOffset, "the value area of " + Outside(Token.AreaSize));
      }
      break;
    case ValueKind::String: {
      Element.StringHead = ElementOffset;
      const std::optional<std::uint32_t> Pool = U32(ElementOffset + offsetof(STRING_VALUE_HEAD, StringOffset));
      if (!Pool) {
        Note(Token, Field(kStringOffset), ElementOffset,
             "the STRING_VALUE_HEAD's " + Outside(sizeof(STRING_VALUE_HEAD)));
        break;
      }
      Element.Value = static_cast<std::uint64_t>(StringPool_) + *Pool;
      if (!Holds(*Element.Value, Token.AreaSize)) {
        Note(Token, Field(kStringOffset), ElementOffset,
             "the string area at pool offset " + std::to_string(*Pool) + ": " + Outside(Token.AreaSize));
      }
      break;
    }
    case ValueKind::Fixed:
      Element.FixedAddress = U32(ElementOffset + offsetof(FIXED_VALUE_HEAD, ValueAddress));
      if (!Element.FixedAddress) {
        Note(Token, Field(kValueAddress), ElementOffset, "the FIXED_VALUE_HEAD's " + Outside(sizeof(FIXED_VALUE_HEAD)));
      }
      break;
    case ValueKind::Variable:
    case ValueKind::VariableString:
      DecodeVariable(Token, Position, Element);
      break;
    case ValueKind::Unknown:
      break;
  }
  Token.Elements.push_back(std::move(Element));
}

// A variable kind's VARIABLE_VALUE_HEAD at the element, its name and
// vendor, and its default area (through a STRING_VALUE_HEAD for a string).
void ImageView::DecodeVariable(DecodedToken &Token, std::uint32_t Position, DecodedElement &Element) const {
  const std::uint32_t ElementOffset = Element.Element;
  auto Field = [&](const char *Name) { return FieldName(Token, Position, Name); };
  std::uint8_t Head[sizeof(VARIABLE_VALUE_HEAD)];
  if (!Gather(ElementOffset, sizeof(Head), Head)) {
    Note(Token, Field(kVariableHead), ElementOffset, "the VARIABLE_VALUE_HEAD's " + Outside(sizeof(Head)));
    return;
  }
  VariableRef Variable;
  Variable.Head = ElementOffset;
  Variable.Name = static_cast<std::uint64_t>(StringPool_) + ReadU32(Head + offsetof(VARIABLE_VALUE_HEAD, NameOffset));
  Variable.NameText = Name(Variable.Name);
  Variable.DefaultOffset = ReadU32(Head + offsetof(VARIABLE_VALUE_HEAD, DefaultOffset));
  Variable.GuidIndex = ReadU16(Head + offsetof(VARIABLE_VALUE_HEAD, GuidIndex));
  Variable.ValueOffset = ReadU16(Head + offsetof(VARIABLE_VALUE_HEAD, ValueOffset));
  Variable.VendorGuid = Guid(Variable.GuidIndex);
  if (!Variable.NameText) {
    Note(Token, Field(kNameOffset), ElementOffset + offsetof(VARIABLE_VALUE_HEAD, NameOffset),
         "the variable name has no NUL terminator inside the working database");
  }
  if (Token.Kind == ValueKind::Variable) {
    Element.Value = Variable.DefaultOffset;
  } else {
    Element.StringHead = Variable.DefaultOffset;
    const std::optional<std::uint32_t> Pool = U32(Variable.DefaultOffset);
    if (Pool) {
      Element.Value = static_cast<std::uint64_t>(StringPool_) + *Pool;
    } else {
      Note(Token, Field(kDefaultOffset), ElementOffset + offsetof(VARIABLE_VALUE_HEAD, DefaultOffset),
           "the default's STRING_VALUE_HEAD's " + Outside(sizeof(STRING_VALUE_HEAD)));
    }
  }
  if (Element.Value && !Holds(*Element.Value, Token.AreaSize)) {
    Note(Token, Field(kDefaultOffset), ElementOffset + offsetof(VARIABLE_VALUE_HEAD, DefaultOffset),
         "the default area of " + Outside(Token.AreaSize));
  }
  Element.Variable = std::move(Variable);
}

DecodedToken ImageView::Decode(std::uint32_t Number, std::uint8_t Sku, Elements Which) const {
  DecodedToken Token;
  Token.Number = Number;
  const std::uint64_t DescriptorAt = TokenTable_ + static_cast<std::uint64_t>(sizeof(TOKEN_DESCRIPTOR)) * (Number - 1);
  const std::optional<std::uint32_t> Raw = Descriptor(Number);
  if (!Raw) {
    Note(Token, kDescriptor, DescriptorAt, "the descriptor lies outside the working database");
    return Token;
  }
  Token.Descriptor = *Raw;
  Token.Kind = KindOfDescriptor(*Raw);
  Token.DatumSize = DescriptorDatumSize(*Raw);
  Token.SkuEnabled = DescriptorHasSku(*Raw);
  Token.External = Number > PlainLocalCount();
  const std::uint32_t Offset = DescriptorOffset(*Raw);
  DecodeAreaSize(Token);

  if (!Token.SkuEnabled) {
    Token.Position = 0;
    DecodeElement(Token, 0, Offset);
  } else if (!DecodeSkuElements(Token, Offset, Sku, Which)) {
    return Token;
  }

  if (Which == Elements::Selected) {
    if (!Token.Elements.empty()) Token.Selected = Token.Elements.front();
  } else if (Token.Position && *Token.Position < Token.Elements.size()) {
    Token.Selected = Token.Elements[*Token.Position];
  }
  ReadCurrentSize(Token);
  return Token;
}

// A buffer's value area is its maximum, the first entry of its run; a
// typed token's is its datum size.
void ImageView::DecodeAreaSize(DecodedToken &Token) const {
  if (Token.DatumSize == 0) {
    Token.RunStart = RunStart(Token.Number);
    const std::uint64_t MaxAt = SizeTable_ + static_cast<std::uint64_t>(sizeof(SIZE_TABLE_ENTRY)) * *Token.RunStart;
    Token.MaxSize = U16(MaxAt);
    if (!Token.MaxSize) {
      Note(Token, kMaxSize, MaxAt, "the maximum size's SIZE_TABLE entry lies outside the working database");
    }
    Token.AreaSize = Token.MaxSize.value_or(0);
  } else {
    Token.AreaSize = Token.DatumSize;
  }
}

// The SKU head at Offset, the SKU list, the position serving Sku, and the
// elements of the value array (all, or the selected one); false when the
// head or the list lies outside, and nothing more can be read.
bool ImageView::DecodeSkuElements(DecodedToken &Token, std::uint32_t Offset, std::uint8_t Sku, Elements Which) const {
  const std::optional<std::uint32_t> Values = DecodeSkuList(Token, Offset);
  if (!Values) return false;
  const std::uint32_t Stride = SkuElementStride(DescriptorKind(Token.Descriptor), Token.AreaSize);
  Token.Position = ChoosePosition(Token.SkuIds, Sku);
  if (Token.Kind == ValueKind::Unknown) return true;
  for (std::uint32_t Position = 0; Position < Token.SkuIds.size(); ++Position) {
    if (Which == Elements::Selected && Position != Token.Position) continue;
    const std::uint64_t Element = static_cast<std::uint64_t>(*Values) + static_cast<std::uint64_t>(Position) * Stride;
    if (Element > UINT32_MAX) {
      Note(Token, kValuesOffset, Offset, "element " + std::to_string(Position) + " lies beyond 32-bit offsets");
      break;
    }
    DecodeElement(Token, Position, static_cast<std::uint32_t>(Element));
  }
  return true;
}

// The SKU head at Offset and the SKU list it names, into Token; answers the
// value array's offset, none when the head or the list lies outside.
std::optional<std::uint32_t> ImageView::DecodeSkuList(DecodedToken &Token, std::uint32_t Offset) const {
  Token.SkuHead = Offset;
  std::uint8_t Head[sizeof(SKU_VALUE_HEAD)];
  if (!Gather(Offset, sizeof(Head), Head)) {
    Note(Token, kSkuHead, Offset, "the SKU_VALUE_HEAD's " + Outside(sizeof(Head)));
    return std::nullopt;
  }
  Token.SkuList = ReadU32(Head + offsetof(SKU_VALUE_HEAD, SkuListOffset));
  const std::optional<std::uint8_t> Count = U8(*Token.SkuList);
  if (!Count) {
    Note(Token, kSkuCount, *Token.SkuList, "the SKU_ID_LIST lies outside the working database");
    return std::nullopt;
  }
  Token.SkuIds.resize(*Count);
  if (!Gather(*Token.SkuList + offsetof(SKU_ID_LIST, SkuIds), *Count, Token.SkuIds.data())) {
    Note(Token, kSkuIds, *Token.SkuList, "the SKU_ID_LIST's " + Outside(1u + *Count));
    Token.SkuIds.clear();
    return std::nullopt;
  }
  return ReadU32(Head + offsetof(SKU_VALUE_HEAD, ValuesOffset));
}

// A buffer's current size for the SKU id asked for.
void ImageView::ReadCurrentSize(DecodedToken &Token) const {
  if (!Token.MaxSize) return;
  // A fixed-address buffer's current size is its maximum; a SKU buffer's
  // comes from the same list position as its value.
  if (!HasCurrentSizeEntry(Token.Descriptor)) {
    Token.CurrentSize = Token.MaxSize;
  } else if (!Token.SkuEnabled || Token.Position) {
    const std::uint32_t Entry = CurrentSizeIndex(*Token.RunStart, Token.SkuEnabled ? *Token.Position : 0);
    Token.CurrentSize = U16(SizeTable_ + static_cast<std::uint64_t>(sizeof(SIZE_TABLE_ENTRY)) * Entry);
  }
}

}  // namespace cfgdb::check
