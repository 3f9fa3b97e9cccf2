// Every token: its descriptor, SKU list, SIZE_TABLE run and each element.
#include <set>

#include "checker.h"

namespace cfgdb::check {

// The tests are independent, so one descriptor can give several findings: a String token with
// datum size 3 fails the first and the last.
void Checker::CheckDescriptor(const DecodedToken &Token, std::uint64_t At) {
  const std::uint32_t Size = Token.DatumSize;
  if (Size != 0 && Size != 1 && Size != 2 && Size != 4 && Size != 8) {
    Add({Token.Number, kDescriptor, At, "datum size " + std::to_string(Size) + " is none of 0, 1, 2, 4 and 8"});
  }
  if (Token.Kind == ValueKind::Unknown) {
    Add({Token.Number, kDescriptor, At,
         "kind bits " + Hex(DescriptorKind(Token.Descriptor)) + " name none of the five kinds"});
  }
  if ((Token.Kind == ValueKind::String || Token.Kind == ValueKind::VariableString) && Size != 0) {
    Add({Token.Number, kDescriptor, At,
         std::string("a ") + ValueKindName(Token.Kind) + " token has datum size " + std::to_string(Size) +
             " instead of 0"});
  }
}

// ListAt is the offset of the list's count byte. An empty list ends the check, as naming missing
// SKUs would only repeat the finding.
void Checker::CheckSkuList(const DecodedToken &Token, const std::vector<std::uint8_t> &Skus) {
  const std::uint64_t ListAt = *Token.SkuList;
  if (Token.SkuIds.empty()) {
    Add({Token.Number, kSkuCount, ListAt, "the SKU list is empty: no SKU has a value"});
    return;
  }
  std::set<std::uint8_t> Seen;
  for (std::uint32_t Position = 0; Position < Token.SkuIds.size(); ++Position) {
    // The first position of an id is the one served. In a list 0, 2, 2 the id at position 2 is
    // dead, which is a warning because the list still decodes.
    if (!Seen.insert(Token.SkuIds[Position]).second) {
      Warn({Token.Number, kSkuIds, ListAt + offsetof(SKU_ID_LIST, SkuIds) + Position,
            "SKU id " + std::to_string(Token.SkuIds[Position]) + " is listed twice; position " +
                std::to_string(Position) + " is never served"});
    }
  }
  // Once SKU 0 is in the list, no other id is reported as missing.
  if (Seen.count(0) != 0) return;
  std::string Missing;
  bool MissingDefault = false;
  for (const std::uint8_t Sku : Skus) {
    if (Seen.count(Sku) != 0) continue;
    if (Sku == 0) {
      MissingDefault = true;
    } else {
      Missing += (Missing.empty() ? "" : ", ") + std::to_string(Sku);
    }
  }
  // The first message already mentions SKU 0, so the second is for lists that lack nothing else.
  // With Skus 0, 2, 5, a list holding just 2 is told about 5, and a list holding 2 and 5 is told
  // about SKU 0.
  if (!Missing.empty()) {
    Add({Token.Number, kSkuIds, ListAt,
         "the list holds neither the default SKU 0 nor SKU id " + Missing +
             ", which the image makes current or other lists name"});
  } else if (MissingDefault) {
    Add({Token.Number, kSkuIds, ListAt,
         "the list lacks the default SKU 0, which the image makes current or other lists name"});
  }
}

// Without a run or a maximum there is nothing to compare.
void Checker::CheckRun(const DecodedToken &Token) {
  if (!Token.RunStart || !Token.MaxSize) return;
  const std::uint32_t Length = View_.RunLength(Token.Number);
  if (DescriptorHasFixedBit(Token.Descriptor)) return;  // its current size is never read
  // Entry 0 is passed over; the entries from 1 on are current sizes. A run that starts at 10 with
  // length 3 has entries 11 and 12 compared, and a size equal to the maximum passes.
  for (std::uint32_t Entry = 1; Entry < Length; ++Entry) {
    const std::uint64_t At =
        View_.SizeTableOffset() + static_cast<std::uint64_t>(sizeof(SIZE_TABLE_ENTRY)) * (*Token.RunStart + Entry);
    const std::optional<std::uint16_t> Current = View_.U16(At);
    if (Current && *Current > *Token.MaxSize) {
      Add({Token.Number, kCurrentSize, At,
           "current size " + std::to_string(*Current) + " is above the maximum " + std::to_string(*Token.MaxSize)});
    }
  }
}

// Registers the bytes this element owns; whether they collide is decided later by CheckOverlaps,
// apart from exact copies, which Own handles at once. Heads go in as read-only structures, value
// areas as writable values. Without SKUs both suffixes stay empty; with them a finding reads
// "value[1]" and "value area of SKU position 1".
void Checker::CheckElement(const DecodedToken &Token, std::uint32_t Position, const DecodedElement &Element) {
  const std::string At = Token.SkuEnabled ? " of SKU position " + std::to_string(Position) : "";
  const std::string Index = Token.SkuEnabled ? "[" + std::to_string(Position) + "]" : "";
  const std::uint32_t Size = Token.AreaSize;
  switch (Token.Kind) {
    case ValueKind::Data:
      Own({Element.Element, Element.Element + Size, true, true, Token.Number, "value area" + At, "value" + Index,
           Element.Element});
      break;
    case ValueKind::String:
      Own({Element.Element, Element.Element + sizeof(STRING_VALUE_HEAD), false, false, Token.Number,
           "STRING_VALUE_HEAD" + At, kStringOffset + Index, Element.Element});
      // The head is owned even when there is no Value, so areas that collide with it are still
      // found.
      if (Element.Value) {
        Own({*Element.Value, *Element.Value + Size, true, true, Token.Number, "string area" + At, kStringOffset + Index,
             Element.Element});
      }
      break;
    // The value is given by address, not by database offset, so just the head is registered as an
    // area.
    case ValueKind::Fixed:
      Own({Element.Element, Element.Element + sizeof(FIXED_VALUE_HEAD), false, false, Token.Number,
           "FIXED_VALUE_HEAD" + At, kValueAddress + Index, Element.Element});
      if (Element.FixedAddress) {
        if (*Element.FixedAddress == 0) {
          Add({Token.Number, kValueAddress + Index, Element.Element, "ValueAddress is 0"});
        } else if (static_cast<std::uint64_t>(*Element.FixedAddress) + Size > 0x100000000ull) {
          Add({Token.Number, kValueAddress + Index, Element.Element,
               "the value at " + Hex(*Element.FixedAddress) + " runs past the 4 GiB address space"});
        }
      }
      break;
    case ValueKind::Variable:
    case ValueKind::VariableString:
      if (Element.Variable) {
        CheckVariable(Token, Index, At, *Element.Variable);
        if (Element.Value) {
          // The finding points at DefaultOffset in the variable head, because that field places
          // the area.
          Own({*Element.Value, *Element.Value + Size, true, true, Token.Number, "default area" + At,
               kDefaultOffset + Index, Element.Variable->Head + offsetof(VARIABLE_VALUE_HEAD, DefaultOffset)});
        }
        if (Token.Kind == ValueKind::VariableString && Element.StringHead) {
          Own({*Element.StringHead, *Element.StringHead + sizeof(STRING_VALUE_HEAD), false, false, Token.Number,
               "default's STRING_VALUE_HEAD" + At, kDefaultOffset + Index,
               Element.Variable->Head + offsetof(VARIABLE_VALUE_HEAD, DefaultOffset)});
        }
      }
      break;
    case ValueKind::Unknown:
      return;
  }
  // The header is not an owned area, so the sweep cannot see a value lying over it. A size of 0
  // covers no byte and passes.
  if (Token.Kind != ValueKind::Fixed && Element.Value && *Element.Value < kHeaderBytes && Size != 0) {
    Add({Token.Number, Token.Kind == ValueKind::Data ? "value" + Index : std::string(kDefaultOffset) + Index,
         Element.Element, "the value area " + Span(*Element.Value, Size) + " overlaps the header"});
  }
}

// The head is registered before its fields are judged, so a bad GuidIndex does not hide an
// overlap.
void Checker::CheckVariable(const DecodedToken &Token, const std::string &Index, const std::string &At,
                            const VariableRef &Variable) {
  Own({Variable.Head, Variable.Head + sizeof(VARIABLE_VALUE_HEAD), false, false, Token.Number,
       "VARIABLE_VALUE_HEAD" + At, kVariableHead + Index, Variable.Head});
  if (Variable.GuidIndex >= View_.SpaceGuidCount()) {
    Add({Token.Number, kGuidIndex + Index, Variable.Head + offsetof(VARIABLE_VALUE_HEAD, GuidIndex),
         "GuidIndex " + std::to_string(Variable.GuidIndex) + " is not below SpaceGuidCount " +
             std::to_string(View_.SpaceGuidCount())});
  }
  // Without a decoded name its length is unknown, and no area is registered for it.
  if (Variable.NameText) {
    if (Variable.NameText->empty()) {
      Add({Token.Number, kNameOffset + Index, Variable.Head + offsetof(VARIABLE_VALUE_HEAD, NameOffset),
           "the variable name is empty, so no variable can be found"});
    }
    // The 1 is for the terminator: a name of 5 characters takes 6 CHAR16, or 12 bytes, and an
    // empty one still takes 2.
    Own({Variable.Name, Variable.Name + sizeof(CHAR16) * (Variable.NameText->size() + 1), false, false, Token.Number,
         "variable name" + At, kNameOffset + Index, Variable.Head + offsetof(VARIABLE_VALUE_HEAD, NameOffset)});
  }
}

void Checker::CheckToken(std::uint32_t Number, const std::vector<std::uint8_t> &Skus) {
  // A typed token decodes from its descriptor alone, so one whose
  // descriptor an earlier typed token has is that token again: its
  // findings are the earlier one's, and its values are the same bytes.
  if (const std::optional<std::uint32_t> Raw = View_.Descriptor(Number); Raw && DescriptorDatumSize(*Raw) != 0) {
    // The first token stays in the map, so if tokens 4, 9 and 12 have one descriptor, both 9 and
    // 12 refer to 4.
    const auto [First, Fresh] = TypedTokens_.try_emplace(*Raw, Number);
    if (!Fresh) {
      const ValueKind Kind = KindOfDescriptor(*Raw);
      // Skipped tokens never reach Own, so their sharing has to be reported here. The Fixed and
      // Unknown kinds register no value area, and their copies are passed over silently.
      if (Kind != ValueKind::Fixed && Kind != ValueKind::Unknown) {
        Warn({Number, kDescriptor,
              View_.TokenTableOffset() + static_cast<std::uint64_t>(sizeof(TOKEN_DESCRIPTOR)) * (Number - 1),
              "the descriptor is token " + std::to_string(First->second) +
                  "'s, so every value of this token is that token's; a write to either changes both"});
      }
      return;
    }
  }
  const DecodedToken Token = View_.Decode(Number);
  // Decoding findings come first, so they are listed before those of the checks that build on the
  // decoded token.
  for (const Violation &Found : Token.Violations) Add(Found);
  const std::uint64_t At =
      View_.TokenTableOffset() + static_cast<std::uint64_t>(sizeof(TOKEN_DESCRIPTOR)) * (Number - 1);
  // If the descriptor itself is the sole finding, the token is left at that, and CheckDescriptor
  // does not report the same field a second time.
  if (Token.Violations.size() == 1 && Token.Violations.front().Field == kDescriptor) return;
  CheckDescriptor(Token, At);
  // SkuHead is dereferenced on the strength of SkuList alone, so Decode must set the head whenever
  // it sets the list.
  if (Token.SkuEnabled && Token.SkuList) {
    Own({*Token.SkuHead, *Token.SkuHead + sizeof(SKU_VALUE_HEAD), false, false, Number, "SKU_VALUE_HEAD", kSkuHead,
         *Token.SkuHead});
    // One count byte and one byte for each id: 3 ids at 0x80 give End 0x84.
    Own({*Token.SkuList, *Token.SkuList + 1 + Token.SkuIds.size(), false, false, Number, "SKU_ID_LIST", kSkuIds,
         *Token.SkuList});
    CheckSkuList(Token, Skus);
  }
  CheckRun(Token);
  // Position is the index in Elements and the SKU position that findings name.
  for (std::uint32_t Position = 0; Position < Token.Elements.size(); ++Position) {
    CheckElement(Token, Position, Token.Elements[Position]);
  }
}

}  // namespace cfgdb::check
