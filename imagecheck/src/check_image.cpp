#include "cfgdb_imagecheck/check_image.h"

#include <cfgdb_format/database_format.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <map>
#include <set>
#include <utility>

#include "field_names.h"

namespace cfgdb::check {

namespace {

constexpr std::uint32_t kHeaderBytes = sizeof(CONFIG_DATABASE_HEADER);
// A crafted image can break a rule once per element of every token; past
// this many the rest are counted, not listed.
constexpr std::size_t kMostListed = 10000;

std::string Hex(std::uint64_t Value) {
  char Text[24];
  std::snprintf(Text, sizeof(Text), "0x%" PRIX64, Value);
  return Text;
}

std::string Span(std::uint64_t Begin, std::uint64_t Length) { return Hex(Begin) + " to " + Hex(Begin + Length - 1); }

#define CFGDB_FIELD_AT(Field) static_cast<std::uint64_t>(offsetof(CONFIG_DATABASE_HEADER, Field))

// One area of the working database that a token or table owns. A writable
// area (a value that setters or variable reads change, or SIZE_TABLE) may
// share no byte with any other area; read-only heads and lists may share.
struct Area {
  std::uint64_t Begin = 0, End = 0;
  bool Writable = false;
  std::optional<std::uint32_t> Token;
  std::string What;   // "string area of SKU position 1", "token table"
  std::string Field;  // the field that places it
  std::uint64_t FieldAt = 0;
};

class Checker {
 public:
  explicit Checker(std::span<const std::uint8_t> Image) : View_(Image) {}

  std::vector<Violation> Run() {
    if (!View_.HasHeader()) {
      Add({std::nullopt, "header", 0,
           "the image's " + std::to_string(View_.Image().size()) + " bytes cannot hold the " +
               std::to_string(kHeaderBytes) + "-byte header"});
      return Finish();
    }
    if (!CheckLengths()) {
      return Finish();
    }
    CheckCounts();
    const bool TokensInside = CheckTable("TokenTableOffset", CFGDB_FIELD_AT(TokenTableOffset), View_.TokenTableOffset(),
                                         View_.TokenCount(), sizeof(TOKEN_DESCRIPTOR), "token table");
    const bool MapInside = CheckTable("ExternalMapOffset", CFGDB_FIELD_AT(ExternalMapOffset), View_.ExternalMapOffset(),
                                      View_.ExternalTokenCount(), sizeof(EXTERNAL_TOKEN_ENTRY), "external map");
    const bool GuidsInside =
        CheckTable("SpaceGuidTableOffset", CFGDB_FIELD_AT(SpaceGuidTableOffset), View_.SpaceGuidTableOffset(),
                   View_.SpaceGuidCount(), sizeof(EFI_GUID), "GUID table");
    // So many tokens that the module never starts are not checked one by one.
    if (TokensInside && !TooManyTokens_) {
      CheckSizeTable();
      const std::vector<std::uint8_t> Skus = CheckedSkuIds(View_);
      for (std::uint32_t Token = 1; Token <= View_.TokenCount(); ++Token) {
        CheckToken(Token, Skus);
      }
    }
    if (MapInside && !TooManyTokens_ && View_.ExternalTokenCount() <= View_.TokenCount()) {
      CheckMap(GuidsInside);
    }
    // Only an image the module would start on gets the overlap sweep: its
    // areas are then bounded by the HOB limits.
    if (WithinHobLimits_ && TokensInside) {
      CheckOverlaps();
    }
    return Finish();
  }

 private:
  void Add(Violation Found) {
    if (Found_.size() < kMostListed) {
      Found_.push_back(std::move(Found));
    } else {
      ++Unlisted_;
    }
  }

  std::vector<Violation> Finish() {
    if (Unlisted_ != 0) {
      Found_.push_back({std::nullopt, "image", 0, std::to_string(Unlisted_) + " further violations not listed"});
    }
    return std::move(Found_);
  }

  void Own(Area Owned) {
    if (Owned.End > Owned.Begin) Areas_.push_back(std::move(Owned));
  }

  // ImageLength and the image's own length; without them nothing else can be read.
  bool CheckLengths() {
    const std::uint64_t Size = View_.Image().size();
    if (View_.ImageLength() < kHeaderBytes) {
      Add({std::nullopt, "ImageLength", CFGDB_FIELD_AT(ImageLength),
           "ImageLength " + std::to_string(View_.ImageLength()) + " does not cover the " +
               std::to_string(kHeaderBytes) + "-byte header"});
      return false;
    }
    if (View_.ImageLength() > Size) {
      Add({std::nullopt, "ImageLength", CFGDB_FIELD_AT(ImageLength),
           "ImageLength " + std::to_string(View_.ImageLength()) + " is beyond the image's " + std::to_string(Size) +
               " bytes"});
      return false;
    }
    if (View_.DatabaseLength() > GUID_HOB_MAX_DATA_LENGTH) {
      WithinHobLimits_ = false;
      Add({std::nullopt, "ImageLength + ZeroInitLength", CFGDB_FIELD_AT(ImageLength),
           "the working database of " + std::to_string(View_.DatabaseLength()) + " bytes exceeds the " +
               std::to_string(GUID_HOB_MAX_DATA_LENGTH) + " bytes one HOB holds; the module would install nothing"});
    }
    const std::uint64_t CallbackBytes = static_cast<std::uint64_t>(View_.TokenCount()) * CALLBACK_ROW_BYTES;
    if (CallbackBytes > GUID_HOB_MAX_DATA_LENGTH) {
      WithinHobLimits_ = false;
      TooManyTokens_ = true;
      Add({std::nullopt, "TokenCount", CFGDB_FIELD_AT(TokenCount),
           std::to_string(View_.TokenCount()) + " tokens need a callback table of " + std::to_string(CallbackBytes) +
               " bytes, beyond the " + std::to_string(GUID_HOB_MAX_DATA_LENGTH) +
               " bytes one HOB holds; the module would install nothing, and the tokens are not checked"});
    }
    return true;
  }

  void CheckCounts() {
    if (View_.ExternalTokenCount() > View_.TokenCount()) {
      Add({std::nullopt, "ExternalTokenCount", CFGDB_FIELD_AT(ExternalTokenCount),
           "ExternalTokenCount " + std::to_string(View_.ExternalTokenCount()) + " is above TokenCount " +
               std::to_string(View_.TokenCount())});
    }
  }

  bool CheckTable(const char *Field, std::uint64_t FieldAt, std::uint32_t Offset, std::uint32_t Count,
                  std::uint32_t Width, const char *What) {
    const std::uint64_t Bytes = static_cast<std::uint64_t>(Count) * Width;
    if (Count == 0) return true;  // an empty table is never read, wherever it lies
    if (!View_.Holds(Offset, Bytes)) {
      Add({std::nullopt, Field, FieldAt,
           std::string("the ") + What + " (" + std::to_string(Count) + " entries of " + std::to_string(Width) +
               " bytes at " + Hex(Offset) + ") reaches beyond the working database's " +
               std::to_string(View_.DatabaseLength()) + " bytes"});
      return false;
    }
    Own({Offset, Offset + Bytes, false, std::nullopt, What, Field, FieldAt});
    return true;
  }

  void CheckSizeTable() {
    const std::uint64_t Entries = View_.RunStart(View_.TokenCount()) + View_.RunLength(View_.TokenCount());
    const std::uint64_t Bytes = Entries * sizeof(SIZE_TABLE_ENTRY);
    if (Entries == 0) return;
    if (!View_.Holds(View_.SizeTableOffset(), Bytes)) {
      Add({std::nullopt, "SizeTableOffset", CFGDB_FIELD_AT(SizeTableOffset),
           "SIZE_TABLE's " + std::to_string(Entries) + " entries at " + Hex(View_.SizeTableOffset()) +
               " reach beyond the working database's " + std::to_string(View_.DatabaseLength()) + " bytes"});
      return;
    }
    if (View_.SizeTableOffset() < kHeaderBytes) {
      Add({std::nullopt, "SizeTableOffset", CFGDB_FIELD_AT(SizeTableOffset),
           "SIZE_TABLE at " + Hex(View_.SizeTableOffset()) + " overlaps the header"});
    }
    Own({View_.SizeTableOffset(), View_.SizeTableOffset() + Bytes, true, std::nullopt, "SIZE_TABLE", "SizeTableOffset",
         CFGDB_FIELD_AT(SizeTableOffset)});
  }

  void CheckDescriptor(const DecodedToken &Token, std::uint64_t At) {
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

  void CheckSkuList(const DecodedToken &Token, const std::vector<std::uint8_t> &Skus) {
    const std::uint64_t ListAt = *Token.SkuList;
    if (Token.SkuIds.empty()) {
      Add({Token.Number, kSkuCount, ListAt, "the SKU list is empty: no SKU has a value"});
      return;
    }
    std::set<std::uint8_t> Seen;
    for (std::uint32_t Position = 0; Position < Token.SkuIds.size(); ++Position) {
      if (!Seen.insert(Token.SkuIds[Position]).second) {
        Add({Token.Number, kSkuIds, ListAt + offsetof(SKU_ID_LIST, SkuIds) + Position,
             "SKU id " + std::to_string(Token.SkuIds[Position]) + " is listed twice; position " +
                 std::to_string(Position) + " is never served"});
      }
    }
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
    if (!Missing.empty()) {
      Add({Token.Number, kSkuIds, ListAt,
           "the list holds neither the default SKU 0 nor SKU id " + Missing +
               ", which the image makes current or other lists name"});
    } else if (MissingDefault) {
      Add({Token.Number, kSkuIds, ListAt,
           "the list lacks the default SKU 0, which the image makes current or other lists name"});
    }
  }

  void CheckRun(const DecodedToken &Token) {
    if (!Token.RunStart || !Token.MaxSize) return;
    const std::uint32_t Length = View_.RunLength(Token.Number);
    if (DescriptorHasFixedBit(Token.Descriptor)) return;  // its current size is never read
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

  void CheckElement(const DecodedToken &Token, std::uint32_t Position, const DecodedElement &Element) {
    const std::string At = Token.SkuEnabled ? " of SKU position " + std::to_string(Position) : "";
    const std::string Index = Token.SkuEnabled ? "[" + std::to_string(Position) + "]" : "";
    const std::uint32_t Size = Token.AreaSize;
    switch (Token.Kind) {
      case ValueKind::Data:
        Own({Element.Element, Element.Element + Size, true, Token.Number, "value area" + At, "value" + Index,
             Element.Element});
        break;
      case ValueKind::String:
        Own({Element.Element, Element.Element + sizeof(STRING_VALUE_HEAD), false, Token.Number,
             "STRING_VALUE_HEAD" + At, kStringOffset + Index, Element.Element});
        if (Element.Value) {
          Own({*Element.Value, *Element.Value + Size, true, Token.Number, "string area" + At, kStringOffset + Index,
               Element.Element});
        }
        break;
      case ValueKind::Fixed:
        Own({Element.Element, Element.Element + sizeof(FIXED_VALUE_HEAD), false, Token.Number, "FIXED_VALUE_HEAD" + At,
             kValueAddress + Index, Element.Element});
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
            Own({*Element.Value, *Element.Value + Size, true, Token.Number, "default area" + At, kDefaultOffset + Index,
                 Element.Variable->Head + offsetof(VARIABLE_VALUE_HEAD, DefaultOffset)});
          }
          if (Token.Kind == ValueKind::VariableString && Element.StringHead) {
            Own({*Element.StringHead, *Element.StringHead + sizeof(STRING_VALUE_HEAD), false, Token.Number,
                 "default's STRING_VALUE_HEAD" + At, kDefaultOffset + Index,
                 Element.Variable->Head + offsetof(VARIABLE_VALUE_HEAD, DefaultOffset)});
          }
        }
        break;
      case ValueKind::Unknown:
        return;
    }
    if (Token.Kind != ValueKind::Fixed && Element.Value && *Element.Value < kHeaderBytes && Size != 0) {
      Add({Token.Number, Token.Kind == ValueKind::Data ? "value" + Index : std::string(kDefaultOffset) + Index,
           Element.Element, "the value area " + Span(*Element.Value, Size) + " overlaps the header"});
    }
  }

  void CheckVariable(const DecodedToken &Token, const std::string &Index, const std::string &At,
                     const VariableRef &Variable) {
    Own({Variable.Head, Variable.Head + sizeof(VARIABLE_VALUE_HEAD), false, Token.Number, "VARIABLE_VALUE_HEAD" + At,
         kVariableHead + Index, Variable.Head});
    if (Variable.GuidIndex >= View_.SpaceGuidCount()) {
      Add({Token.Number, kGuidIndex + Index, Variable.Head + offsetof(VARIABLE_VALUE_HEAD, GuidIndex),
           "GuidIndex " + std::to_string(Variable.GuidIndex) + " is not below SpaceGuidCount " +
               std::to_string(View_.SpaceGuidCount())});
    }
    if (Variable.NameText) {
      if (Variable.NameText->empty()) {
        Add({Token.Number, kNameOffset + Index, Variable.Head + offsetof(VARIABLE_VALUE_HEAD, NameOffset),
             "the variable name is empty, so no variable can be found"});
      }
      Own({Variable.Name, Variable.Name + sizeof(CHAR16) * (Variable.NameText->size() + 1), false, Token.Number,
           "variable name" + At, kNameOffset + Index, Variable.Head + offsetof(VARIABLE_VALUE_HEAD, NameOffset)});
    }
  }

  void CheckToken(std::uint32_t Number, const std::vector<std::uint8_t> &Skus) {
    const DecodedToken Token = View_.Decode(Number);
    for (const Violation &Found : Token.Violations) Add(Found);
    const std::uint64_t At =
        View_.TokenTableOffset() + static_cast<std::uint64_t>(sizeof(TOKEN_DESCRIPTOR)) * (Number - 1);
    if (Token.Violations.size() == 1 && Token.Violations.front().Field == kDescriptor) return;
    CheckDescriptor(Token, At);
    if (Token.SkuEnabled && Token.SkuList) {
      Own({*Token.SkuHead, *Token.SkuHead + sizeof(SKU_VALUE_HEAD), false, Number, "SKU_VALUE_HEAD", kSkuHead,
           *Token.SkuHead});
      Own({*Token.SkuList, *Token.SkuList + 1 + Token.SkuIds.size(), false, Number, "SKU_ID_LIST", kSkuIds,
           *Token.SkuList});
      CheckSkuList(Token, Skus);
    }
    CheckRun(Token);
    for (std::uint32_t Position = 0; Position < Token.Elements.size(); ++Position) {
      CheckElement(Token, Position, Token.Elements[Position]);
    }
  }

  void CheckMap(bool GuidsInside) {
    // The first index of every GUID, so that an entry naming a later copy shows.
    std::map<std::array<std::uint8_t, 16>, std::uint32_t> FirstIndex;
    std::vector<std::uint32_t> FirstOf(View_.SpaceGuidCount());
    if (GuidsInside) {
      for (std::uint32_t Index = 0; Index < View_.SpaceGuidCount(); ++Index) {
        FirstOf[Index] = FirstIndex.emplace(*View_.Guid(Index), Index).first->second;
      }
    }
    const std::uint32_t Plain = View_.PlainLocalCount();
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> Pairs;
    for (std::uint32_t Entry = 0; Entry < View_.ExternalTokenCount(); ++Entry) {
      const std::uint64_t At =
          View_.ExternalMapOffset() + static_cast<std::uint64_t>(sizeof(EXTERNAL_TOKEN_ENTRY)) * Entry;
      const std::uint32_t External = *View_.U32(At + offsetof(EXTERNAL_TOKEN_ENTRY, ExternalToken));
      const std::uint32_t Local = *View_.U16(At + offsetof(EXTERNAL_TOKEN_ENTRY, LocalToken));
      const std::uint32_t Space = *View_.U16(At + offsetof(EXTERNAL_TOKEN_ENTRY, SpaceIndex));
      const std::string Name = "map[" + std::to_string(Entry) + "].";
      const std::optional<std::uint32_t> Token =
          Local >= 1 && Local <= View_.TokenCount() ? std::optional<std::uint32_t>(Local) : std::nullopt;
      if (External == 0) {
        Add({Token, Name + "ExternalToken", At + offsetof(EXTERNAL_TOKEN_ENTRY, ExternalToken),
             "external token number 0 names no token"});
      }
      if (Local < Plain + 1ull || Local > View_.TokenCount()) {
        Add({Token, Name + "LocalToken", At + offsetof(EXTERNAL_TOKEN_ENTRY, LocalToken),
             "LocalToken " + std::to_string(Local) + " is outside the external tokens " + std::to_string(Plain + 1ull) +
                 " to " + std::to_string(View_.TokenCount())});
      }
      if (Space >= View_.SpaceGuidCount()) {
        Add({Token, Name + "SpaceIndex", At + offsetof(EXTERNAL_TOKEN_ENTRY, SpaceIndex),
             "SpaceIndex " + std::to_string(Space) + " is not below SpaceGuidCount " +
                 std::to_string(View_.SpaceGuidCount())});
      } else if (GuidsInside && FirstOf[Space] != Space) {
        Add({Token, Name + "SpaceIndex", At + offsetof(EXTERNAL_TOKEN_ENTRY, SpaceIndex),
             "the GUID at index " + std::to_string(Space) + " is also at index " + std::to_string(FirstOf[Space]) +
                 ", where every search finds it, so this entry is never reached"});
      }
      const auto [Earlier, Fresh] = Pairs.emplace(std::make_pair(Space, External), Entry);
      if (!Fresh && External != 0) {
        Add({Token, Name + "ExternalToken", At + offsetof(EXTERNAL_TOKEN_ENTRY, ExternalToken),
             "space " + std::to_string(Space) + " and external token " + Hex(External) + " are already at map[" +
                 std::to_string(Earlier->second) + "]; this entry is never reached"});
      }
    }
  }

  // A writable area that shares a byte with any other area. Sorted by start,
  // each area is compared with the furthest-reaching area before it (and the
  // furthest-reaching writable one), so every overlapping area is reported
  // once, with one area it overlaps.
  void CheckOverlaps() {
    std::sort(Areas_.begin(), Areas_.end(), [](const Area &Left, const Area &Right) {
      return Left.Begin != Right.Begin ? Left.Begin < Right.Begin : Left.End > Right.End;
    });
    const Area *Furthest = nullptr;
    const Area *FurthestWritable = nullptr;
    for (const Area &Current : Areas_) {
      const Area *Other = Current.Writable ? Furthest : FurthestWritable;
      if (Other != nullptr && Other->End > Current.Begin) {
        Add({Current.Token, Current.Field, Current.FieldAt,
             "the " + Current.What + " " + Span(Current.Begin, Current.End - Current.Begin) + " overlaps " +
                 (Other->Token ? "token " + std::to_string(*Other->Token) + "'s " : std::string("the ")) + Other->What +
                 " " + Span(Other->Begin, Other->End - Other->Begin)});
      }
      if (Furthest == nullptr || Current.End > Furthest->End) Furthest = &Current;
      if (Current.Writable && (FurthestWritable == nullptr || Current.End > FurthestWritable->End)) {
        FurthestWritable = &Current;
      }
    }
  }

  ImageView View_;
  bool WithinHobLimits_ = true;
  bool TooManyTokens_ = false;
  std::vector<Violation> Found_;
  std::size_t Unlisted_ = 0;
  std::vector<Area> Areas_;
};

}  // namespace

std::vector<std::uint8_t> CheckedSkuIds(const ImageView &View) {
  std::set<std::uint8_t> Ids{View.CurrentSkuId()};
  if (View.HasHeader() && View.Holds(View.TokenTableOffset(), 4ull * View.TokenCount())) {
    for (std::uint32_t Token = 1; Token <= View.TokenCount(); ++Token) {
      const std::uint32_t Raw = *View.Descriptor(Token);
      if (!DescriptorHasSku(Raw)) continue;
      const std::optional<std::uint32_t> List =
          View.U32(DescriptorOffset(Raw) + offsetof(SKU_VALUE_HEAD, SkuListOffset));
      const std::optional<std::uint8_t> Count = List ? View.U8(*List) : std::nullopt;
      for (std::uint32_t Position = 0; Count && Position < *Count; ++Position) {
        if (const auto Id = View.U8(*List + offsetof(SKU_ID_LIST, SkuIds) + Position)) Ids.insert(*Id);
      }
    }
  }
  return {Ids.begin(), Ids.end()};
}

std::vector<Violation> CheckImage(std::span<const std::uint8_t> Image) { return Checker(Image).Run(); }

}  // namespace cfgdb::check
