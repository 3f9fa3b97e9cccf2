// The second step of ImageBuilder::Build: where every table, value area,
// pool entry and zero-tail area lies. Nothing is written yet.
#include <algorithm>

#include <cfgdb_format/sku_values.h>
#include <fmt/format.h>

#include "build_steps.h"
#include "image_builder.h"

namespace cfgdb::image {

ErrorOr<ImageBuilder::Placement> ImageBuilder::Place(const Plan &ThePlan) const {
  const std::vector<Planned> &PlannedTokens = ThePlan.Tokens;
  Image Img = PlaceTables(ThePlan);

  // The pool is laid out first (its offsets are relative), then the data
  // area; the zero tail is placed once ImageLength is known. Both are counted
  // in 64 bits and refused below if they pass the 32-bit offsets, so that no
  // sum wraps into a short image that values are then written past.
  std::vector<std::vector<PoolPlan>> Pools(PlannedTokens.size());
  // Bytes each token takes in the pool, the data area and the zero tail.
  std::vector<std::uint64_t> Footprint(PlannedTokens.size());
  const std::uint64_t PoolSize = PlacePool(ThePlan, Pools, Footprint);

  DataCursor Values{Img.DataArea, 0};
  std::vector<TokenSpots> Spots(PlannedTokens.size());
  for (std::size_t N = 0; N < PlannedTokens.size(); ++N) {
    const std::uint64_t Before = Values.Cursor + Values.TailCursor;
    Spots[N] = PlaceValues(PlannedTokens[N], Values);
    Footprint[N] += Values.Cursor + Values.TailCursor - Before;
  }

  const std::uint64_t Cursor = Values.Cursor, TailCursor = Values.TailCursor;
  if (Cursor + PoolSize > 0xFFFFFFFFu || TailCursor > 0xFFFFFFFFu - (Cursor + PoolSize)) {
    const std::string What = fmt::format(
        "the image and its zero tail would take {:#x} bytes, more than 32-bit "
        "offsets reach",
        Cursor + PoolSize + TailCursor);
    return AllowOdd_ ? Error{What} : AtLargestToken(ThePlan, Footprint, What);
  }
  Img.StringPool = static_cast<std::uint32_t>(Cursor);
  Img.ImageLength = Img.StringPool + static_cast<std::uint32_t>(PoolSize);
  Img.ZeroInitLength = std::max(Header_.ZeroInitLength, static_cast<std::uint32_t>(TailCursor));
  if (!AllowOdd_) CFGDB_TRY(CheckHobLimits(ThePlan, Img, Footprint));
  return Placement{std::move(Img), std::move(Pools), std::move(Spots)};
}

// The counts, every token's number, and the tables that come before the
// data area, back to back from the first table offset.
Image ImageBuilder::PlaceTables(const Plan &ThePlan) const {
  const std::vector<Planned> &PlannedTokens = ThePlan.Tokens;
  Image Img;
  Img.TokenCount = static_cast<std::uint32_t>(PlannedTokens.size());
  Img.ExternalTokenCount = static_cast<std::uint32_t>(Map_.size());
  Img.GuidCount = static_cast<std::uint32_t>(ThePlan.Guids.size());
  Img.NumberOf.resize(Defs_.size());
  for (std::uint32_t N = 0; N < PlannedTokens.size(); ++N) Img.NumberOf[PlannedTokens[N].Id] = N + 1;

  std::uint32_t RunEntries = 0;
  for (const Planned &P : PlannedTokens) RunEntries += static_cast<std::uint32_t>(P.Run.size());

  Img.TokenTable = Header_.FirstTableOffset;
  Img.ExternalMap = Img.TokenTable + sizeof(TOKEN_DESCRIPTOR) * Img.TokenCount;
  Img.GuidTable = Img.ExternalMap + sizeof(EXTERNAL_TOKEN_ENTRY) * Img.ExternalTokenCount;
  Img.SizeTable = Img.GuidTable + sizeof(EFI_GUID) * Img.GuidCount;
  Img.DataArea = Img.SizeTable + sizeof(SIZE_TABLE_ENTRY) * RunEntries;
  return Img;
}

// Every variable name and string area in the pool, in token order; answers
// the pool's size and counts each token's share into Footprint.
std::uint64_t ImageBuilder::PlacePool(const Plan &ThePlan, std::vector<std::vector<PoolPlan>> &Pools,
                                      std::vector<std::uint64_t> &Footprint) const {
  const std::vector<Planned> &PlannedTokens = ThePlan.Tokens;
  std::uint64_t PoolSize = 0;
  for (std::size_t N = 0; N < PlannedTokens.size(); ++N) {
    const Planned &P = PlannedTokens[N];
    const Kind TokenKind = P.Def->TokenKind;
    const std::uint64_t PoolBefore = PoolSize;
    for (const Element &Elem : P.Elements) {
      PoolPlan InPool;
      if (TokenKind == Kind::Variable || TokenKind == Kind::VariableString) {
        InPool.Name = static_cast<std::uint32_t>(PoolSize);
        PoolSize += 2 * static_cast<std::uint32_t>(Elem.VariableName.size() + 1);
      }
      if (TokenKind == Kind::String || TokenKind == Kind::VariableString) {
        InPool.Area = static_cast<std::uint32_t>(PoolSize);
        PoolSize += P.Area;
      }
      Pools[N].push_back(InPool);
    }
    Footprint[N] = PoolSize - PoolBefore;
  }
  return PoolSize;
}

// One token's heads, SKU list, value array and value areas in the data
// area or the zero tail, taken from Values.
ImageBuilder::TokenSpots ImageBuilder::PlaceValues(const Planned &P, DataCursor &Values) const {
  const TokenDef &Def = *P.Def;
  TokenSpots S;
  S.Elements.resize(P.Elements.size());
  if (Def.TokenKind == Kind::Raw) {
    if (Def.RawArea) S.Raw = Values.Take(static_cast<std::uint32_t>(Def.RawArea->size()), false);
    return S;
  }
  PlaceElements(P, Values, S);
  PlaceElementAreas(P, Values, S);
  return S;
}

// A SKU token's head, list and value array of one element per SKU id, or a
// plain token's one element; a data token's value may go to the zero tail.
void ImageBuilder::PlaceElements(const Planned &P, DataCursor &Values, TokenSpots &S) const {
  const TokenDef &Def = *P.Def;
  const bool DataInTail = Def.ZeroTail && Def.TokenKind == Kind::Data;
  const std::uint32_t Stride = SkuElementStride(static_cast<std::uint32_t>(Def.TokenKind), P.Area);
  if (Def.Sku) {
    S.Head = Values.Take(sizeof(SKU_VALUE_HEAD), false);
    S.List = Values.Take(offsetof(SKU_ID_LIST, SkuIds) + static_cast<std::uint32_t>(P.Elements.size()), false);
    const Spot Array = Values.Take(std::uint64_t{Stride} * P.Elements.size(), DataInTail);
    for (std::size_t E = 0; E < P.Elements.size(); ++E) {
      S.Elements[E].Element = {Array.Offset + std::uint64_t{Stride} * E, Array.Tail};
    }
  } else {
    S.Head = Values.Take(Def.TokenKind == Kind::Data ? P.Area : Stride, DataInTail);
    S.Elements[0].Element = S.Head;
  }
}

// What each element's head points at: a data or fixed-address token's
// value is the element itself, a variable's default has an area of its own
// (in the zero tail when asked for), a variable string's default a head.
void ImageBuilder::PlaceElementAreas(const Planned &P, DataCursor &Values, TokenSpots &S) const {
  const TokenDef &Def = *P.Def;
  for (ElementSpots &E : S.Elements) {
    switch (Def.TokenKind) {
      case Kind::Data:
      case Kind::Fixed:
        E.Value = E.Element;
        break;
      case Kind::Variable:
        E.Value = Values.Take(P.Area, Def.ZeroTail);
        break;
      case Kind::VariableString:
        E.DefaultHead = Values.Take(sizeof(STRING_VALUE_HEAD), false);
        break;
      default:
        break;
    }
  }
}

}  // namespace cfgdb::image
