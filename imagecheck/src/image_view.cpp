/*
 * Reads a configuration database image through bounds-checked accessors and decodes its tokens,
 * noting violations for data that lies outside the working database. The constructor takes over
 * the header fields and then sums the size-table runs, on which later buffer lookups depend. Reads
 * by database offset pass through Gather, which presents the image bytes followed by zeros; the
 * integer, text, GUID and descriptor readers build on it and answer empty on failure. Decode joins
 * them: descriptor, area size, SKU list, the wanted elements through DecodeElement, then the
 * selected element and the current size.
 */
#include "cfgdb_imagecheck/image_view.h"

#include <cfgdb_format/database_format.h>
#include <cfgdb_format/sku_values.h>

#include <algorithm>
#include <cstring>

#include "field_names.h"

namespace cfgdb::check {

std::string CountOfBytes(std::uint64_t Bytes) { return std::to_string(Bytes) + (Bytes == 1 ? " byte" : " bytes"); }

const char *ValueKindName(ValueKind Kind) {
  switch (Kind) {
    case ValueKind::Data:
      return "data";
    case ValueKind::String:
      return "string";
    case ValueKind::Fixed:
      return "fixed";
    case ValueKind::Variable:
      return "variable";
    case ValueKind::VariableString:
      return "variable_string";
    case ValueKind::Unknown:
      break;
  }
  return "unknown";
}

// Kind bits that match none of the five constants, such as 0x50000000, become Unknown, for which
// Decode makes no value or address.
ValueKind KindOfDescriptor(std::uint32_t Descriptor) {
  switch (DescriptorKind(Descriptor)) {
    case TOKEN_KIND_DATA:
      return ValueKind::Data;
    case TOKEN_KIND_STRING:
      return ValueKind::String;
    case TOKEN_KIND_FIXED:
      return ValueKind::Fixed;
    case TOKEN_KIND_VARIABLE:
      return ValueKind::Variable;
    case TOKEN_KIND_VARIABLE_STRING:
      return ValueKind::VariableString;
    default:
      return ValueKind::Unknown;
  }
}

ImageView::ImageView(std::span<const std::uint8_t> Image) : Image_(Image) {
  if (Image.size() < sizeof(CONFIG_DATABASE_HEADER)) {
    return;
  }
  // Must be set, like the offsets and counts below, before the runs are summed: RunLength reads
  // descriptors through Gather, and Holds refuses every range without a header.
  HasHeader_ = true;
  const std::uint8_t *Db = Image.data();
  ImageLength_ = ::ImageLength(Db);
  ZeroInitLength_ = ::ZeroInitLength(Db);
  TokenTable_ = ::TokenTableOffset(Db);
  ExternalMap_ = ::ExternalMapOffset(Db);
  GuidTable_ = ::SpaceGuidTableOffset(Db);
  StringPool_ = ::StringPoolOffset(Db);
  SizeTable_ = ::SizeTableOffset(Db);
  TokenCount_ = ::TokenCount(Db);
  ExternalCount_ = ::ExternalTokenCount(Db);
  GuidCount_ = ::SpaceGuidCount(Db);
  CurrentSku_ = ::CurrentSkuId(Db);

  // The run starts, summed once as the module sums them on every call.
  RunStarts_.assign(TokenCount_ + 1, 0);
  // Slot N holds the total length of runs 1 to N, so token N starts at slot N - 1. Runs of 2, 0
  // and 3 entries give 0, 2, 2, 5, and token 3 starts at entry 2.
  for (std::uint32_t Token = 1; Token <= TokenCount_; ++Token) {
    RunStarts_[Token] = RunStarts_[Token - 1] + RunLength(Token);
  }
}

// Widened before adding, since two 32-bit lengths can sum past 32 bits and wrap to a small limit.
std::uint64_t ImageView::DatabaseLength() const { return static_cast<std::uint64_t>(ImageLength_) + ZeroInitLength_; }

// Subtracting from the length, after checking Offset, avoids the overflow that Offset + Length
// could have. In a database of 100 bytes, 4 bytes at 96 fit and 5 do not; an empty range at 100
// still holds.
bool ImageView::Holds(std::uint64_t Offset, std::uint64_t Length) const {
  return HasHeader_ && Offset <= DatabaseLength() && Length <= DatabaseLength() - Offset;
}

// Copies a range into Out, which needs room for Length bytes. On false, Out is left untouched.
bool ImageView::Gather(std::uint64_t Offset, std::uint32_t Length, std::uint8_t *Out) const {
  if (!Holds(Offset, Length)) {
    return false;
  }
  // Bytes the image does not hold (the zero tail, or what a short image
  // lacks) read as 0.
  const std::uint64_t Present = std::min<std::uint64_t>(ImageLength_, Image_.size());
  // An empty range must return before Out is used: Decode passes the data pointer of an empty
  // vector when a SKU list has no ids, and that pointer may be null.
  if (Length == 0) {
    return true;
  }
  if (Offset + Length <= Present) {
    std::memcpy(Out, Image_.data() + Offset, Length);
    return true;
  }
  if (Offset >= Present) {
    std::memset(Out, 0, Length);
    return true;
  }
  // The range straddles the end of the present bytes. With 90 present, 4 bytes at 88 yield two
  // from the image and two zeros.
  for (std::uint32_t Index = 0; Index < Length; ++Index) {
    const std::uint64_t At = Offset + Index;
    Out[Index] = At < Present ? Image_[static_cast<std::size_t>(At)] : 0;
  }
  return true;
}

std::optional<std::uint8_t> ImageView::U8(std::uint64_t Offset) const {
  std::uint8_t Bytes[1];
  if (!Gather(Offset, sizeof(Bytes), Bytes)) return std::nullopt;
  return ReadU8(Bytes);
}

std::optional<std::uint16_t> ImageView::U16(std::uint64_t Offset) const {
  std::uint8_t Bytes[2];
  if (!Gather(Offset, sizeof(Bytes), Bytes)) return std::nullopt;
  return ReadU16(Bytes);
}

std::optional<std::uint32_t> ImageView::U32(std::uint64_t Offset) const {
  std::uint8_t Bytes[4];
  if (!Gather(Offset, sizeof(Bytes), Bytes)) return std::nullopt;
  return ReadU32(Bytes);
}

// The loop ends at a zero unit or at the first unit that does not fit in the database, so it
// cannot run on forever. The zero tail can supply the terminator; text without one gives no
// result, not a partial string.
std::optional<std::u16string> ImageView::Utf16z(std::uint64_t Offset) const {
  std::u16string Text;
  for (std::uint64_t At = Offset;; At += sizeof(CHAR16)) {
    const std::optional<std::uint16_t> Unit = U16(At);
    if (!Unit) return std::nullopt;
    if (*Unit == 0) return Text;
    Text.push_back(static_cast<char16_t>(*Unit));
  }
}

// Caches by offset, and caches failure too, as a null pointer, so an unterminated name is scanned
// once however many elements refer to it. Names_ is filled although the method is const.
std::shared_ptr<const std::u16string> ImageView::Name(std::uint64_t Offset) const {
  const auto Known = Names_.find(Offset);
  if (Known != Names_.end()) return Known->second;
  std::optional<std::u16string> Text = Utf16z(Offset);
  std::shared_ptr<const std::u16string> Shared =
      Text ? std::make_shared<const std::u16string>(std::move(*Text)) : nullptr;
  Names_.emplace(Offset, Shared);
  return Shared;
}

std::optional<std::array<std::uint8_t, 16>> ImageView::Guid(std::uint32_t Index) const {
  std::array<std::uint8_t, 16> Bytes;
  if (Index >= GuidCount_ ||
      !Gather(GuidTable_ + static_cast<std::uint64_t>(sizeof(EFI_GUID)) * Index, sizeof(EFI_GUID), Bytes.data())) {
    return std::nullopt;
  }
  return Bytes;
}

// Finds the local token for an external number within a GUID's space. Guid must point to 16
// readable bytes. The answer 0 means no mapping, which works because token numbers start at 1.
std::uint32_t ImageView::MappedToken(const void *Guid, std::uint32_t External) const {
  for (std::uint32_t Space = 0; Space < GuidCount_; ++Space) {
    const std::optional<std::array<std::uint8_t, 16>> Entry = this->Guid(Space);
    if (!Entry) {
      return 0;
    }
    if (std::memcmp(Entry->data(), Guid, Entry->size()) != 0) {
      continue;
    }
    for (std::uint32_t Index = 0; Index < ExternalCount_; ++Index) {
      const std::uint64_t At = std::uint64_t{ExternalMap_} + sizeof(EXTERNAL_TOKEN_ENTRY) * Index;
      const std::optional<std::uint32_t> Number = U32(At + offsetof(EXTERNAL_TOKEN_ENTRY, ExternalToken));
      const std::optional<std::uint16_t> Local = U16(At + offsetof(EXTERNAL_TOKEN_ENTRY, LocalToken));
      const std::optional<std::uint16_t> SpaceIndex = U16(At + offsetof(EXTERNAL_TOKEN_ENTRY, SpaceIndex));
      if (!Number || !Local || !SpaceIndex) {
        return 0;
      }
      // The first matching entry wins. The number alone is not enough, as different spaces may use
      // the same external number.
      if (*Number == External && *SpaceIndex == Space) {
        return *Local;
      }
    }
    // Only the first table entry equal to the GUID is searched; a later duplicate of it is not
    // consulted.
    return 0;
  }
  return 0;
}

// Token numbers are 1-based while the table is 0-based: token 3 is read 8 bytes into the table.
// Token 0 and numbers above the count give no descriptor.
std::optional<std::uint32_t> ImageView::Descriptor(std::uint32_t Token) const {
  if (Token < 1 || Token > TokenCount_) return std::nullopt;
  return U32(TokenTable_ + static_cast<std::uint64_t>(sizeof(TOKEN_DESCRIPTOR)) * (Token - 1));
}

// Counts the size-table entries a token owns. Typed tokens, with a nonzero datum size, own none; a
// plain or fixed-address buffer owns 2; any other SKU buffer owns its maximum plus one entry per
// listed id, so three ids make 4. Changing a result here shifts the run start of every later
// token.
std::uint32_t ImageView::RunLength(std::uint32_t Token) const {
  const std::optional<std::uint32_t> Raw = Descriptor(Token);
  if (!Raw || DescriptorDatumSize(*Raw) != 0) return 0;
  if (!DescriptorHasSku(*Raw) || DescriptorHasFixedBit(*Raw)) return 2;
  // A SKU list the view cannot reach counts as empty: its run is then the
  // maximum alone, and the token carries a violation of its own.
  const std::optional<std::uint32_t> List = U32(DescriptorOffset(*Raw) + offsetof(SKU_VALUE_HEAD, SkuListOffset));
  const std::optional<std::uint8_t> Count = List ? U8(*List) : std::nullopt;
  return 1 + Count.value_or(0);
}

// An out-of-range token gives 0, which is also token 1's start, so the caller must check the
// number first. Decode does so by fetching the descriptor.
std::uint32_t ImageView::RunStart(std::uint32_t Token) const {
  return Token >= 1 && Token <= TokenCount_ ? RunStarts_[Token - 1] : 0;
}

// Turns the SKU_NO_POSITION sentinel into an empty result, so that it cannot be used as an index.
std::optional<std::uint32_t> ImageView::ChoosePosition(const std::vector<std::uint8_t> &Ids, std::uint8_t Sku) {
  const std::uint32_t Position = SkuListPosition(Ids.data(), static_cast<std::uint32_t>(Ids.size()), Sku);
  if (Position == SKU_NO_POSITION) return std::nullopt;
  return Position;
}

namespace {

// Token.Number must already be set, as it is copied into the violation.
void Note(DecodedToken &Token, std::string Field, std::uint64_t Offset, std::string What) {
  Token.Violations.push_back({Token.Number, std::move(Field), Offset, std::move(What)});
}

// Bytes is the full length that was needed, not the part beyond the end, as in "8 bytes there lie
// outside the working database".
std::string Outside(std::uint64_t Bytes) {
  return CountOfBytes(Bytes) + (Bytes == 1 ? " there lies" : " there lie") + " outside the working database";
}

}  // namespace

// Appends an element even when its reads fail, with the unread parts left empty, so that when all
// elements are decoded their indexes match the SKU list positions.
void ImageView::DecodeElement(DecodedToken &Token, std::uint32_t Position, std::uint32_t ElementOffset) const {
  DecodedElement Element;
  Element.Element = ElementOffset;
  // The field's name, made only for a violation: most elements have none.
  auto Field = [&](const char *Name) {
    return std::string(Name) + (Token.SkuEnabled ? "[" + std::to_string(Position) + "]" : "");
  };
  switch (Token.Kind) {
    case ValueKind::Data:
      Element.Value = ElementOffset;
      // Value keeps the offset even when the area does not fit, so a set Value alone does not
      // prove that its bytes are readable.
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
      // Summed in 64 bits, so a large pool offset cannot wrap back into the database and pass the
      // check below.
      Element.Value = static_cast<std::uint64_t>(StringPool_) + *Pool;
      if (!Holds(*Element.Value, Token.AreaSize)) {
        Note(Token, Field(kStringOffset), ElementOffset,
             "the string area at pool offset " + std::to_string(*Pool) + ": " + Outside(Token.AreaSize));
      }
      break;
    }
    case ValueKind::Fixed:
      // The value sits at an absolute address, not a database offset, so only the 4-byte head is
      // checked against the database.
      Element.FixedAddress = U32(ElementOffset + offsetof(FIXED_VALUE_HEAD, ValueAddress));
      if (!Element.FixedAddress) {
        Note(Token, Field(kValueAddress), ElementOffset, "the FIXED_VALUE_HEAD's " + Outside(sizeof(FIXED_VALUE_HEAD)));
      }
      break;
    case ValueKind::Variable:
    case ValueKind::VariableString: {
      std::uint8_t Head[sizeof(VARIABLE_VALUE_HEAD)];
      // The head is fetched whole, so the field reads below work on a local copy and need no
      // checks of their own.
      if (!Gather(ElementOffset, sizeof(Head), Head)) {
        Note(Token, Field(kVariableHead), ElementOffset, "the VARIABLE_VALUE_HEAD's " + Outside(sizeof(Head)));
        break;
      }
      VariableRef Variable;
      Variable.Head = ElementOffset;
      Variable.Name =
          static_cast<std::uint64_t>(StringPool_) + ReadU32(Head + offsetof(VARIABLE_VALUE_HEAD, NameOffset));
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
        // A string default goes through one more step: the 4 bytes at DefaultOffset are a
        // STRING_VALUE_HEAD holding the pool offset of the text.
        const std::optional<std::uint32_t> Pool = U32(Variable.DefaultOffset);
        if (Pool) {
          Element.Value = static_cast<std::uint64_t>(StringPool_) + *Pool;
        } else {
          Note(Token, Field(kDefaultOffset), ElementOffset + offsetof(VARIABLE_VALUE_HEAD, DefaultOffset),
               "the default's STRING_VALUE_HEAD's " + Outside(sizeof(STRING_VALUE_HEAD)));
        }
      }
      // Value is empty when the default's string head was unreachable; that is already noted, so
      // the area check is skipped.
      if (Element.Value && !Holds(*Element.Value, Token.AreaSize)) {
        Note(Token, Field(kDefaultOffset), ElementOffset + offsetof(VARIABLE_VALUE_HEAD, DefaultOffset),
             "the default area of " + Outside(Token.AreaSize));
      }
      Element.Variable = std::move(Variable);
      break;
    }
    case ValueKind::Unknown:
      break;
  }
  Token.Elements.push_back(std::move(Element));
}

// Decodes one token for a SKU id. An unreachable descriptor, SKU head or SKU list ends the work
// early, with the violation noted and no elements, selection or current size.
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

  // A datum size of 0 marks a buffer, whose area is the maximum held in the first entry of its
  // run. If that entry is unreachable the area counts as 0, and the range checks then test little
  // more than the start offset.
  if (Token.DatumSize == 0) {
    Token.RunStart = RunStart(Number);
    const std::uint64_t MaxAt = SizeTable_ + static_cast<std::uint64_t>(sizeof(SIZE_TABLE_ENTRY)) * *Token.RunStart;
    Token.MaxSize = U16(MaxAt);
    if (!Token.MaxSize) {
      Note(Token, kMaxSize, MaxAt, "the maximum size's SIZE_TABLE entry lies outside the working database");
    }
    Token.AreaSize = Token.MaxSize.value_or(0);
  } else {
    Token.AreaSize = Token.DatumSize;
  }

  if (!Token.SkuEnabled) {
    Token.Position = 0;
    DecodeElement(Token, 0, Offset);
  } else {
    Token.SkuHead = Offset;
    std::uint8_t Head[sizeof(SKU_VALUE_HEAD)];
    if (!Gather(Offset, sizeof(Head), Head)) {
      Note(Token, kSkuHead, Offset, "the SKU_VALUE_HEAD's " + Outside(sizeof(Head)));
      return Token;
    }
    const std::uint32_t Values = ReadU32(Head + offsetof(SKU_VALUE_HEAD, ValuesOffset));
    Token.SkuList = ReadU32(Head + offsetof(SKU_VALUE_HEAD, SkuListOffset));
    const std::optional<std::uint8_t> Count = U8(*Token.SkuList);
    if (!Count) {
      Note(Token, kSkuCount, *Token.SkuList, "the SKU_ID_LIST lies outside the working database");
      return Token;
    }
    Token.SkuIds.resize(*Count);
    if (!Gather(*Token.SkuList + offsetof(SKU_ID_LIST, SkuIds), *Count, Token.SkuIds.data())) {
      Note(Token, kSkuIds, *Token.SkuList, "the SKU_ID_LIST's " + Outside(1u + *Count));
      // Drops the zeros that resize put in, which would otherwise look like real SKU ids.
      Token.SkuIds.clear();
      return Token;
    }
    // Needs AreaSize settled above. With values at 0x200 and a stride of 12, position 2 lies at
    // 0x218.
    const std::uint32_t Stride = SkuElementStride(DescriptorKind(*Raw), Token.AreaSize);
    Token.Position = ChoosePosition(Token.SkuIds, Sku);
    if (Token.Kind != ValueKind::Unknown) {
      for (std::uint32_t Position = 0; Position < *Count; ++Position) {
        // An empty Position differs from every number, so a SKU id that no position serves decodes
        // nothing here.
        if (Which == Elements::Selected && Position != Token.Position) continue;
        const std::uint64_t Element =
            static_cast<std::uint64_t>(Values) + static_cast<std::uint64_t>(Position) * Stride;
        // DecodeElement takes a 32-bit offset, and the cast would wrap. Later positions lie no
        // lower, so one violation stands for the rest.
        if (Element > UINT32_MAX) {
          Note(Token, kValuesOffset, Offset, "element " + std::to_string(Position) + " lies beyond 32-bit offsets");
          break;
        }
        DecodeElement(Token, Position, static_cast<std::uint32_t>(Element));
      }
    }
  }

  // With Selected, the list holds at most one element, at the front whatever its SKU position;
  // indexing by Position is right only when all were decoded. The bound check there covers a loop
  // that stopped early.
  if (Which == Elements::Selected) {
    if (!Token.Elements.empty()) Token.Selected = Token.Elements.front();
  } else if (Token.Position && *Token.Position < Token.Elements.size()) {
    Token.Selected = Token.Elements[*Token.Position];
  }
  if (Token.MaxSize) {
    // A fixed-address buffer's current size is its maximum; a SKU buffer's
    // comes from the same list position as its value.
    if (!HasCurrentSizeEntry(*Raw)) {
      Token.CurrentSize = Token.MaxSize;
    } else if (!Token.SkuEnabled || Token.Position) {
      // RunStart is set whenever MaxSize is, so it can be dereferenced here. A SKU buffer without
      // a serving position never gets this far, and its current size stays empty.
      const std::uint32_t Entry = CurrentSizeIndex(*Token.RunStart, Token.SkuEnabled ? *Token.Position : 0);
      Token.CurrentSize = U16(SizeTable_ + static_cast<std::uint64_t>(sizeof(SIZE_TABLE_ENTRY)) * Entry);
    }
  }
  return Token;
}

}  // namespace cfgdb::check
