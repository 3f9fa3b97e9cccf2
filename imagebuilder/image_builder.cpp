// Lays out a database image: the header, the token table, the external map,
// the GUID table, SIZE_TABLE, the data area (values, heads, SKU lists) and
// the string pool, back to back, then the zero-filled tail.
#include "image_builder.h"
#include "build_steps.h"
#include "value_rules.h"

#include <algorithm>
#include <map>
#include <set>

#include <cfgdb_format/le_bytes.h>
#include <cfgdb_format/sku_values.h>
#include <fmt/format.h>

namespace cfgdb::image {

namespace {

// Field writes through the format library; a field that would leave the
// image is refused rather than written past its end.
std::uint8_t *FieldAt(Bytes &Out, std::uint64_t Offset, unsigned Width) {
  static_cast<void>(Out.at(Offset + Width - 1));
  return Out.data() + Offset;
}
void Put8(Bytes &Out, std::uint64_t Offset, std::uint64_t Value) {
  WriteU8(FieldAt(Out, Offset, 1), static_cast<UINT8>(Value));
}
void Put16(Bytes &Out, std::uint64_t Offset, std::uint64_t Value) {
  WriteU16(FieldAt(Out, Offset, 2), static_cast<UINT16>(Value));
}
void Put32(Bytes &Out, std::uint64_t Offset, std::uint64_t Value) {
  WriteU32(FieldAt(Out, Offset, 4), static_cast<UINT32>(Value));
}

void PutBytes(Bytes &Out, std::uint32_t Offset, const Bytes &Content) {
  std::copy(Content.begin(), Content.end(), Out.begin() + Offset);
}

bool IsTypedWidth(unsigned Width) { return Width == 1 || Width == 2 || Width == 4 || Width == 8; }

bool AllZero(const Bytes &Content) {
  return std::all_of(Content.begin(), Content.end(), [](std::uint8_t B) { return B == 0; });
}

}  // namespace

namespace {

std::string TokenLabel(const TokenDef &Def, std::uint32_t Id) {
  const std::string Label =
      Def.Name.empty() ? fmt::format("token #{} (unnamed)", Id + 1) : fmt::format("token \"{}\"", Def.Name);
  return Def.Origin.empty() ? Label : Def.Origin + ": " + Label;
}

}  // namespace

Token ImageBuilder::Add(TokenDef Def) {
  for (const Element &Elem : Def.Elements) {
    if (Elem.Vendor && !Elem.VendorIndex) InternGuid(*Elem.Vendor);
  }
  Defs_.push_back(std::move(Def));
  return Token{static_cast<std::uint32_t>(Defs_.size() - 1)};
}

Token ImageBuilder::Data(unsigned Width, std::uint64_t Value, std::string Name) {
  return Add({.Name = std::move(Name),
              .TokenKind = Kind::Data,
              .DatumSize = Width,
              .Elements = {{.Value = Le(Value, Width)}}});
}

Token ImageBuilder::Bool(bool Value, std::string Name) {
  return Add({.Name = std::move(Name),
              .TokenKind = Kind::Data,
              .DatumSize = 1,
              .Bool = true,
              .Elements = {{.Value = Le(Value ? 1 : 0, 1)}}});
}

Token ImageBuilder::Buffer(Bytes Value, std::uint16_t MaxSize, std::string Name) {
  return Add({.Name = std::move(Name),
              .TokenKind = Kind::Data,
              .MaxSize = MaxSize,
              .Elements = {{.Value = std::move(Value)}}});
}

Token ImageBuilder::String(Bytes Value, std::uint16_t MaxSize, std::string Name) {
  return Add({.Name = std::move(Name),
              .TokenKind = Kind::String,
              .MaxSize = MaxSize,
              .Elements = {{.Value = std::move(Value)}}});
}

Token ImageBuilder::Fixed(unsigned Width, std::uint32_t Address, std::uint16_t MaxSize, std::string Name) {
  TokenDef Def{
      .Name = std::move(Name), .TokenKind = Kind::Fixed, .DatumSize = Width, .Elements = {{.Address = Address}}};
  if (Width == 0) Def.MaxSize = MaxSize;
  return Add(std::move(Def));
}

Token ImageBuilder::Variable(const Guid &Vendor, std::string_view VariableName, std::uint16_t ValueOffset,
                             unsigned Width, Bytes DefaultValue, std::uint16_t MaxSize, std::string Name) {
  TokenDef Def{.Name = std::move(Name),
               .TokenKind = Kind::Variable,
               .DatumSize = Width,
               .Elements = {{.Value = std::move(DefaultValue),
                             .Vendor = Vendor,
                             .VariableName = Utf16String(VariableName),
                             .ValueOffset = ValueOffset}}};
  if (Width == 0) Def.MaxSize = MaxSize;
  return Add(std::move(Def));
}

Token ImageBuilder::VariableString(const Guid &Vendor, std::string_view VariableName, std::uint16_t ValueOffset,
                                   Bytes DefaultString, std::uint16_t MaxSize, std::string Name) {
  return Add({.Name = std::move(Name),
              .TokenKind = Kind::VariableString,
              .MaxSize = MaxSize,
              .Elements = {{.Value = std::move(DefaultString),
                            .Vendor = Vendor,
                            .VariableName = Utf16String(VariableName),
                            .ValueOffset = ValueOffset}}});
}

Token ImageBuilder::DataSku(unsigned Width, std::vector<std::pair<std::uint8_t, std::uint64_t>> Values,
                            std::string Name) {
  TokenDef Def{.Name = std::move(Name), .TokenKind = Kind::Data, .DatumSize = Width, .Sku = true};
  for (auto &[sku, value] : Values) Def.Elements.push_back({.Sku = sku, .Value = Le(value, Width)});
  return Add(std::move(Def));
}

Token ImageBuilder::BufferSku(std::uint16_t MaxSize, std::vector<std::pair<std::uint8_t, Bytes>> Values,
                              std::string Name) {
  TokenDef Def{.Name = std::move(Name), .TokenKind = Kind::Data, .MaxSize = MaxSize, .Sku = true};
  for (auto &[sku, value] : Values) Def.Elements.push_back({.Sku = sku, .Value = std::move(value)});
  return Add(std::move(Def));
}

Token ImageBuilder::StringSku(std::uint16_t MaxSize, std::vector<std::pair<std::uint8_t, Bytes>> Values,
                              std::string Name) {
  TokenDef Def{.Name = std::move(Name), .TokenKind = Kind::String, .MaxSize = MaxSize, .Sku = true};
  for (auto &[sku, value] : Values) Def.Elements.push_back({.Sku = sku, .Value = std::move(value)});
  return Add(std::move(Def));
}

Token ImageBuilder::Raw(std::uint32_t Descriptor, std::vector<std::uint16_t> SizeRun, std::string Name) {
  TokenDef Def{.Name = std::move(Name), .TokenKind = Kind::Raw, .Descriptor = Descriptor};
  if (!SizeRun.empty()) Def.SizeRun = std::move(SizeRun);
  return Add(std::move(Def));
}

Token ImageBuilder::RawArea(std::uint32_t Descriptor, Bytes Area, std::vector<std::uint16_t> SizeRun,
                            std::string Name) {
  TokenDef Def{.Name = std::move(Name), .TokenKind = Kind::Raw, .Descriptor = Descriptor, .RawArea = std::move(Area)};
  if (!SizeRun.empty()) Def.SizeRun = std::move(SizeRun);
  return Add(std::move(Def));
}

std::uint16_t ImageBuilder::AddGuid(const Guid &TheGuid, std::string Name, std::string Origin) {
  Guids_.push_back(TheGuid);
  GuidSources_.push_back({std::move(Name), std::move(Origin)});
  return static_cast<std::uint16_t>(Guids_.size() - 1);
}

std::uint16_t ImageBuilder::InternGuid(const Guid &TheGuid) {
  const auto Found = std::find(Guids_.begin(), Guids_.end(), TheGuid);
  if (Found != Guids_.end()) return static_cast<std::uint16_t>(Found - Guids_.begin());
  return AddGuid(TheGuid);
}

void ImageBuilder::Map(Token Tok, const Guid &Space, std::uint32_t ExternalNumber, std::string Origin) {
  Map(Tok, InternGuid(Space), ExternalNumber, std::move(Origin));
}

void ImageBuilder::Map(Token Tok, std::uint16_t SpaceIndex, std::uint32_t ExternalNumber, std::string Origin,
                       FieldOrigins Fields) {
  Map_.push_back({.Tok = Tok,
                  .SpaceIndex = SpaceIndex,
                  .Number = ExternalNumber,
                  .Origin = std::move(Origin),
                  .Fields = std::move(Fields)});
}

void ImageBuilder::MapRaw(std::uint16_t LocalToken, std::uint16_t SpaceIndex, std::uint32_t ExternalNumber) {
  Map_.push_back({.Local = LocalToken, .SpaceIndex = SpaceIndex, .Number = ExternalNumber});
}

ErrorOr<Image> ImageBuilder::Build() const {
  const Plan ThePlan = CFGDB_TRY(PlanTokens());
  Placement Placed = CFGDB_TRY(Place(ThePlan));
  Image Img = CFGDB_TRY(Emit(ThePlan, std::move(Placed)));
  Img.Warnings = ThePlan.Warnings;
  if (!AllowOdd_) CFGDB_TRY(CheckBuilt(ThePlan, Img));
  return Img;
}

// Plan: checks every token and completes it with its defaults, in number
// order, and gathers the GUID table.
ErrorOr<ImageBuilder::Plan> ImageBuilder::PlanTokens() const {
  // Names are how the map, the TOML source and the layout listing refer to tokens.
  std::set<std::string> Names;
  for (const TokenDef &Def : Defs_) {
    if (!Def.Name.empty() && !Names.insert(Def.Name).second) {
      return Error{TokenLabel(Def, static_cast<std::uint32_t>(&Def - Defs_.data())) + " is defined twice"};
    }
  }

  std::vector<bool> External(Defs_.size());
  for (std::size_t I = 0; I < Defs_.size(); ++I) External[I] = Defs_[I].External;
  for (const MapEntry &Entry : Map_) {
    if (!Entry.Tok) continue;
    if (Entry.Tok->Id >= Defs_.size()) return Error{"external map entry names a token of another builder"};
    External[Entry.Tok->Id] = true;
  }

  // Plain local tokens take 1..L in the order they were added; the external
  // ones follow, also in the order they were added.
  std::vector<std::uint32_t> Order;
  for (int Pass = 0; Pass < 2; ++Pass) {
    for (std::uint32_t I = 0; I < Defs_.size(); ++I) {
      if (External[I] == (Pass == 1)) Order.push_back(I);
    }
  }
  if (!AllowOdd_) {
    CFGDB_TRY(CheckGuids());
    CFGDB_TRY(CheckMap(External));
  }
  const std::uint32_t ExternalCount = static_cast<std::uint32_t>(std::count(External.begin(), External.end(), true));
  if (!Header_.ExternalTokenCount && Map_.size() != ExternalCount) {
    return Error{fmt::format(
        "the external map has {} entries but {} tokens are external; ExternalTokenCount must equal the number of "
        "external tokens for the plain local tokens to be 1..L",
        Map_.size(), ExternalCount)};
  }

  std::vector<Guid> Guids = Guids_;
  auto Intern = [&Guids](const Guid &TheGuid) {
    const auto Found = std::find(Guids.begin(), Guids.end(), TheGuid);
    if (Found != Guids.end()) return static_cast<std::uint16_t>(Found - Guids.begin());
    Guids.push_back(TheGuid);
    return static_cast<std::uint16_t>(Guids.size() - 1);
  };

  // Check and complete every token in number order.
  std::vector<Planned> PlannedTokens;
  for (std::uint32_t Id : Order) {
    const TokenDef &Def = Defs_[Id];
    const std::string Label = TokenLabel(Def, Id);
    Planned P;
    P.Def = &Def;
    P.Id = Id;
    P.External = External[Id];
    P.Elements = Def.Elements;
    if (Def.TokenKind == Kind::Raw) {
      P.DescriptorBits = Def.Descriptor;
    } else {
      if (!Def.Sku && P.Elements.size() > 1) {
        return Error{
            fmt::format("{}: {} values given, but a token without the SKU flag has one", Label, P.Elements.size())};
      }
      if (!Def.Sku && P.Elements.empty()) P.Elements.emplace_back();
      const bool StringKind = Def.TokenKind == Kind::String || Def.TokenKind == Kind::VariableString;
      if (StringKind && Def.DatumSize != 0) {
        return Error{fmt::format("{}: {} tokens are always buffers", Label, KindName(Def.TokenKind))};
      }
      P.Buffer = Def.DatumSize == 0;
      if (!P.Buffer && !IsTypedWidth(Def.DatumSize)) {
        return Error{fmt::format("{}: datum size {} is not 1, 2, 4 or 8 (use datum_size_bits for odd descriptors)",
                                 Label, Def.DatumSize)};
      }
      if (!P.Buffer && Def.MaxSize) {
        return Error{fmt::format("{}: a typed token has no maximum size", Label)};
      }
      // The value rules of a source (value_rules.h), for descriptions made in code.
      const auto Ruled = [&Label](const auto &Answer) -> ErrorOr<void> {
        if (Answer.IsError()) return Error{Label + ": " + Answer.GetError().Message};
        return {};
      };
      if (P.Buffer) {
        std::size_t Longest = 0;
        for (const Element &Elem : P.Elements) Longest = std::max(Longest, Elem.Value.size());
        if (!Def.MaxSize) CFGDB_TRY(Ruled(BufferFits(Longest, 0xFFFF)));
        P.Area = Def.MaxSize.value_or(static_cast<std::uint16_t>(Longest));
      } else {
        P.Area = Def.DatumSize;
      }
      for (const Element &Elem : P.Elements) {
        if (Def.TokenKind == Kind::Fixed) continue;
        CFGDB_TRY(Ruled(P.Buffer ? BufferFits(Elem.Value.size(), P.Area) : TypedFits(Elem.Value.size(), P.Area)));
        if (Elem.CurrentSize) CFGDB_TRY(Ruled(CurrentSize(*Elem.CurrentSize, P.Area)));
      }
      if (Def.ZeroTail) {
        if (Def.TokenKind != Kind::Data && Def.TokenKind != Kind::Variable) {
          return Error{fmt::format("{}: only data and variable values can lie in the zero tail", Label)};
        }
        for (const Element &Elem : P.Elements) {
          if (!AllZero(Elem.Value)) {
            return Error{fmt::format("{}: its value lies in the zero tail, which holds only zeros", Label)};
          }
        }
      }
      if (Def.TokenKind == Kind::Variable || Def.TokenKind == Kind::VariableString) {
        for (const Element &Elem : P.Elements) {
          if (Elem.VendorIndex) {
            P.VendorIndex.push_back(*Elem.VendorIndex);
          } else if (Elem.Vendor) {
            P.VendorIndex.push_back(Intern(*Elem.Vendor));
          } else {
            return Error{fmt::format("{}: a variable-backed value needs a vendor GUID", Label)};
          }
        }
      }
      const unsigned DatumBits = Def.DatumSizeBits.value_or(Def.DatumSize);
      if (DatumBits > 15) return Error{fmt::format("{}: datum size {} does not fit 4 bits", Label, DatumBits)};
      P.DescriptorBits =
          static_cast<std::uint32_t>(Def.TokenKind) | DatumBits << TOKEN_SIZE_SHIFT | (Def.Sku ? TOKEN_FLAG_SKU : 0u);
    }
    P.DescriptorBits |= Def.ExtraBits;
    if (Def.TokenKind != Kind::Raw && Def.KindBits) {
      P.DescriptorBits = (P.DescriptorBits & ~TOKEN_KIND_MASK) | (*Def.KindBits & TOKEN_KIND_MASK);
    }

    // The run follows from the descriptor as it will be written, exactly as
    // the module's SizeTableSlot walks it.
    if (Def.SizeRun) {
      P.Run = *Def.SizeRun;
      P.HasRun = true;
    } else if ((P.DescriptorBits & TOKEN_SIZE_MASK) == 0) {
      P.HasRun = true;
      const bool FixedBit = (P.DescriptorBits & TOKEN_KIND_FIXED) != 0;
      const bool SkuBit = (P.DescriptorBits & TOKEN_FLAG_SKU) != 0;
      const bool LayoutSku = Def.TokenKind != Kind::Raw && Def.Sku;
      auto Current = [&](const Element &Elem) -> std::uint16_t {
        if (Elem.CurrentSize) return *Elem.CurrentSize;
        if (Def.TokenKind == Kind::Fixed || !P.Buffer) return static_cast<std::uint16_t>(P.Area);
        return static_cast<std::uint16_t>(Elem.Value.size());
      };
      P.Run.push_back(static_cast<std::uint16_t>(P.Area));
      if (FixedBit || !SkuBit) {
        P.Run.push_back(P.Elements.empty() ? 0 : Current(P.Elements[0]));
      } else if (LayoutSku) {
        for (const Element &Elem : P.Elements) P.Run.push_back(Current(Elem));
      } else {
        return Error{
            fmt::format("{}: its descriptor has the SKU flag but the token has no SKU list of its own; "
                        "give its size run",
                        Label)};
      }
    }
    PlannedTokens.push_back(std::move(P));
  }

  Plan ThePlan{std::move(PlannedTokens), std::move(Guids), {}};
  if (!AllowOdd_) CFGDB_TRY(CheckTokens(ThePlan, ThePlan.Warnings));
  return ThePlan;
}

// Place: where every table, value area, pool entry and zero-tail area lies.
ErrorOr<ImageBuilder::Placement> ImageBuilder::Place(const Plan &ThePlan) const {
  const std::vector<Planned> &PlannedTokens = ThePlan.Tokens;
  const std::vector<Guid> &Guids = ThePlan.Guids;
  Image Img;
  Img.TokenCount = static_cast<std::uint32_t>(PlannedTokens.size());
  Img.ExternalTokenCount = static_cast<std::uint32_t>(Map_.size());
  Img.GuidCount = static_cast<std::uint32_t>(Guids.size());
  Img.NumberOf.resize(Defs_.size());
  for (std::uint32_t N = 0; N < PlannedTokens.size(); ++N) Img.NumberOf[PlannedTokens[N].Id] = N + 1;

  std::uint32_t RunEntries = 0;
  for (const Planned &P : PlannedTokens) RunEntries += static_cast<std::uint32_t>(P.Run.size());

  Img.TokenTable = Header_.FirstTableOffset;
  Img.ExternalMap = Img.TokenTable + sizeof(TOKEN_DESCRIPTOR) * Img.TokenCount;
  Img.GuidTable = Img.ExternalMap + 8 * Img.ExternalTokenCount;
  Img.SizeTable = Img.GuidTable + 16 * Img.GuidCount;
  Img.DataArea = Img.SizeTable + sizeof(SIZE_TABLE_ENTRY) * RunEntries;

  // The pool is laid out first (its offsets are relative), then the data
  // area; the zero tail is placed once ImageLength is known. Both are counted
  // in 64 bits and refused below if they pass the 32-bit offsets, so that no
  // sum wraps into a short image that values are then written past.
  std::uint64_t PoolSize = 0;
  std::vector<std::vector<PoolPlan>> Pools(PlannedTokens.size());
  // Bytes each token takes in the pool, the data area and the zero tail.
  std::vector<std::uint64_t> Footprint(PlannedTokens.size());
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

  // Data-area placement: `Tail` areas are counted from ImageLength.
  std::uint64_t Cursor = Img.DataArea, TailCursor = 0;
  auto Take = [&](std::uint64_t Content, bool Tail) {
    Spot Slot{Tail ? TailCursor : Cursor, Tail};
    (Tail ? TailCursor : Cursor) += Content;
    return Slot;
  };
  std::vector<TokenSpots> Spots(PlannedTokens.size());
  for (std::size_t N = 0; N < PlannedTokens.size(); ++N) {
    const Planned &P = PlannedTokens[N];
    const TokenDef &Def = *P.Def;
    TokenSpots &S = Spots[N];
    const std::uint64_t Before = Cursor + TailCursor;
    struct Tally {
      std::uint64_t &Into;
      const std::uint64_t &Cursor, &TailCursor, Before;
      ~Tally() { Into += Cursor + TailCursor - Before; }
    } Counted{Footprint[N], Cursor, TailCursor, Before};
    S.Elements.resize(P.Elements.size());
    if (Def.TokenKind == Kind::Raw) {
      if (Def.RawArea) S.Raw = Take(static_cast<std::uint32_t>(Def.RawArea->size()), false);
      continue;
    }
    const bool Tail = Def.ZeroTail;
    const std::uint32_t Stride = SkuElementStride(static_cast<std::uint32_t>(Def.TokenKind), P.Area);
    if (Def.Sku) {
      S.Head = Take(8, false);
      S.List = Take(1 + static_cast<std::uint32_t>(P.Elements.size()), false);
      const bool ArrayInTail = Tail && Def.TokenKind == Kind::Data;
      const Spot Array = Take(std::uint64_t{Stride} * P.Elements.size(), ArrayInTail);
      for (std::size_t E = 0; E < P.Elements.size(); ++E) {
        S.Elements[E].Element = {Array.Offset + std::uint64_t{Stride} * E, Array.Tail};
      }
    } else {
      S.Head = Take(Def.TokenKind == Kind::Data ? P.Area : Stride, Tail && Def.TokenKind == Kind::Data);
      S.Elements[0].Element = S.Head;
    }
    for (ElementSpots &E : S.Elements) {
      switch (Def.TokenKind) {
        case Kind::Data:
        case Kind::Fixed:
          E.Value = E.Element;
          break;
        case Kind::Variable:
          E.Value = Take(P.Area, Tail);
          break;
        case Kind::VariableString:
          E.DefaultHead = Take(4, false);
          break;
        default:
          break;
      }
    }
  }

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

// Emit: the bytes of every field at the places chosen, and the layout
// record of every token.
ErrorOr<Image> ImageBuilder::Emit(const Plan &ThePlan, Placement Placed) const {
  const std::vector<Planned> &PlannedTokens = ThePlan.Tokens;
  const std::vector<Guid> &Guids = ThePlan.Guids;
  const std::vector<std::vector<PoolPlan>> &Pools = Placed.Pools;
  const std::vector<TokenSpots> &Spots = Placed.Spots;
  Image Img = std::move(Placed.Img);
  auto At = [&Img](const Spot &Slot) {
    return static_cast<std::uint32_t>(Slot.Tail ? Img.ImageLength + Slot.Offset : Slot.Offset);
  };

  Bytes &Out = Img.Bytes;
  Out.assign(Img.ImageLength, 0);
  std::copy(Header_.Unused0.begin(), Header_.Unused0.end(), Out.begin());
  std::copy(Header_.Unused48.begin(), Header_.Unused48.end(), Out.begin() + offsetof(CONFIG_DATABASE_HEADER, Unused48));
  Put32(Out, offsetof(CONFIG_DATABASE_HEADER, ImageLength), Header_.ImageLength.value_or(Img.ImageLength));
  Put32(Out, offsetof(CONFIG_DATABASE_HEADER, ZeroInitLength), Img.ZeroInitLength);
  Put32(Out, offsetof(CONFIG_DATABASE_HEADER, TokenTableOffset), Header_.TokenTableOffset.value_or(Img.TokenTable));
  Put32(Out, offsetof(CONFIG_DATABASE_HEADER, ExternalMapOffset), Header_.ExternalMapOffset.value_or(Img.ExternalMap));
  Put32(Out, offsetof(CONFIG_DATABASE_HEADER, SpaceGuidTableOffset),
        Header_.SpaceGuidTableOffset.value_or(Img.GuidTable));
  Put32(Out, offsetof(CONFIG_DATABASE_HEADER, StringPoolOffset), Header_.StringPoolOffset.value_or(Img.StringPool));
  Put32(Out, offsetof(CONFIG_DATABASE_HEADER, SizeTableOffset), Header_.SizeTableOffset.value_or(Img.SizeTable));
  Put16(Out, offsetof(CONFIG_DATABASE_HEADER, TokenCount),
        Header_.TokenCount.value_or(static_cast<std::uint16_t>(Img.TokenCount)));
  Put16(Out, offsetof(CONFIG_DATABASE_HEADER, ExternalTokenCount),
        Header_.ExternalTokenCount.value_or(static_cast<std::uint16_t>(Img.ExternalTokenCount)));
  Put16(Out, offsetof(CONFIG_DATABASE_HEADER, SpaceGuidCount),
        Header_.SpaceGuidCount.value_or(static_cast<std::uint16_t>(Img.GuidCount)));
  Put8(Out, offsetof(CONFIG_DATABASE_HEADER, CurrentSkuId), Header_.CurrentSku);
  if (Img.TokenCount > 0xFFFF || Img.ExternalTokenCount > 0xFFFF || Img.GuidCount > 0xFFFF) {
    return Error{"more than 65535 tokens, map entries or GUIDs"};
  }

  for (std::size_t G = 0; G < Guids.size(); ++G) {
    std::copy(Guids[G].Bytes.begin(), Guids[G].Bytes.end(), Out.begin() + Img.GuidEntry(G));
  }
  Img.Guids = Guids;
  for (std::size_t G = 0; G < Guids.size(); ++G) {
    Img.GuidNames.push_back(G < GuidSources_.size() ? GuidSources_[G].Name : std::string());
  }
  for (std::size_t K = 0; K < Map_.size(); ++K) {
    const MapEntry &Entry = Map_[K];
    const std::uint32_t Local = Entry.Tok ? Img.NumberOf[Entry.Tok->Id] : Entry.Local;
    Img.Map.push_back({.ExternalNumber = Entry.Number, .Local = Local, .SpaceIndex = Entry.SpaceIndex});
    Put32(Out, Img.MapEntry(K), Entry.Number);
    Put16(Out, Img.MapEntry(K) + offsetof(EXTERNAL_TOKEN_ENTRY, LocalToken), Local);
    Put16(Out, Img.MapEntry(K) + offsetof(EXTERNAL_TOKEN_ENTRY, SpaceIndex), Entry.SpaceIndex);
  }

  std::uint32_t RunStart = 0;
  for (std::size_t N = 0; N < PlannedTokens.size(); ++N) {
    const Planned &P = PlannedTokens[N];
    const TokenDef &Def = *P.Def;
    const TokenSpots &S = Spots[N];
    const std::string Label = TokenLabel(Def, P.Id);
    TokenLayout Layout;
    Layout.Name = Def.Name;
    Layout.Number = static_cast<std::uint32_t>(N + 1);
    Layout.TokenKind = Def.TokenKind;
    Layout.Bool = Def.Bool;
    Layout.Sku = Def.TokenKind != Kind::Raw && Def.Sku;
    Layout.External = P.External;
    Layout.DatumSize = Def.DatumSize;
    Layout.DescriptorOffset = Img.TokenTable + sizeof(TOKEN_DESCRIPTOR) * static_cast<std::uint32_t>(N);

    std::uint32_t Descriptor = P.DescriptorBits;
    if (Def.TokenKind == Kind::Raw) {
      if (Def.RawArea) {
        Layout.Head = At(S.Raw);
        Descriptor |= Layout.Head;
        PutBytes(Out, Layout.Head, *Def.RawArea);
      } else {
        Layout.Head = Descriptor & TOKEN_OFFSET_MASK;
      }
    } else {
      Layout.Head = At(S.Head);
      if ((Layout.Head & ~TOKEN_OFFSET_MASK) != 0) {
        return Error{fmt::format("{}: offset {:#x} does not fit a descriptor", Label, Layout.Head)};
      }
      Descriptor |= Layout.Head;
      if (Layout.Sku) {
        Layout.SkuList = At(S.List);
        const std::uint32_t Values = P.Elements.empty() ? At(S.List) + 1 : At(S.Elements[0].Element);
        Put32(Out, Layout.Head, Values);
        Put32(Out, Layout.Head + offsetof(SKU_VALUE_HEAD, SkuListOffset), *Layout.SkuList);
        Put8(Out, *Layout.SkuList, P.Elements.size());
        if (P.Elements.size() > 255) return Error{fmt::format("{}: more than 255 SKU ids", Label)};
      }
      for (std::size_t E = 0; E < P.Elements.size(); ++E) {
        const Element &Elem = P.Elements[E];
        const ElementSpots &Es = S.Elements[E];
        ElementLayout El;
        El.Sku = Elem.Sku;
        El.ElementOffset = At(Es.Element);
        El.AreaSize = Def.TokenKind == Kind::Fixed ? 4 : P.Area;
        if (Layout.Sku)
          Put8(Out, *Layout.SkuList + offsetof(SKU_ID_LIST, SkuIds) + static_cast<std::uint32_t>(E), Elem.Sku);
        const PoolPlan &Pool = Pools[N][E];
        if (Pool.Name) {
          El.PoolName = *Pool.Name;
          std::uint32_t AtName = Img.StringPool + *Pool.Name;
          for (char16_t Unit : Elem.VariableName) {
            Put16(Out, AtName, Unit);
            AtName += 2;
          }
        }
        if (Pool.Area) El.Pool = *Pool.Area;
        switch (Def.TokenKind) {
          case Kind::Data:
            El.Value = El.ElementOffset;
            if (!Es.Element.Tail) PutBytes(Out, El.Value, Elem.Value);
            break;
          case Kind::String:
            El.Value = Img.StringPool + *Pool.Area;
            Put32(Out, El.ElementOffset, *Pool.Area);
            PutBytes(Out, El.Value, Elem.Value);
            break;
          case Kind::Fixed:
            El.Value = El.ElementOffset;
            Put32(Out, El.ElementOffset, Elem.Address);
            break;
          case Kind::Variable:
            El.Value = At(Es.Value);
            Put32(Out, El.ElementOffset, *Pool.Name);
            Put32(Out, El.ElementOffset + offsetof(VARIABLE_VALUE_HEAD, DefaultOffset), El.Value);
            Put16(Out, El.ElementOffset + offsetof(VARIABLE_VALUE_HEAD, GuidIndex), P.VendorIndex[E]);
            Put16(Out, El.ElementOffset + offsetof(VARIABLE_VALUE_HEAD, ValueOffset), Elem.ValueOffset);
            if (!Es.Value.Tail) PutBytes(Out, El.Value, Elem.Value);
            break;
          case Kind::VariableString:
            El.DefaultHead = At(Es.DefaultHead);
            El.Value = Img.StringPool + *Pool.Area;
            Put32(Out, El.ElementOffset, *Pool.Name);
            Put32(Out, El.ElementOffset + offsetof(VARIABLE_VALUE_HEAD, DefaultOffset), *El.DefaultHead);
            Put16(Out, El.ElementOffset + offsetof(VARIABLE_VALUE_HEAD, GuidIndex), P.VendorIndex[E]);
            Put16(Out, El.ElementOffset + offsetof(VARIABLE_VALUE_HEAD, ValueOffset), Elem.ValueOffset);
            Put32(Out, *El.DefaultHead, *Pool.Area);
            PutBytes(Out, El.Value, Elem.Value);
            break;
          case Kind::Raw:
            break;
        }
        Layout.Elements.push_back(El);
      }
    }
    Layout.Descriptor = Descriptor;
    Put32(Out, Layout.DescriptorOffset, Descriptor);
    if (P.HasRun) {
      Layout.RunStart = RunStart;
      Layout.Run = P.Run;
      for (std::size_t K = 0; K < P.Run.size(); ++K) {
        Put16(Out, Img.SizeTable + sizeof(SIZE_TABLE_ENTRY) * (RunStart + static_cast<std::uint32_t>(K)), P.Run[K]);
      }
      RunStart += static_cast<std::uint32_t>(P.Run.size());
    }
    Img.Tokens.push_back(std::move(Layout));
  }
  Out.insert(Out.end(), Header_.FileTail.begin(), Header_.FileTail.end());
  return Img;
}

Bytes Image::WorkingDatabase() const {
  image::Bytes Working = Bytes;
  Working.resize(Bytes.size() + ZeroInitLength, 0);
  return Working;
}

std::string Image::Describe() const {
  std::string Text;
  for (const TokenLayout &T : Tokens) {
    Text +=
        fmt::format("token {} {} {}{}{} descriptor {:#010x} offset {:#x}", T.Number, T.Name.empty() ? "-" : T.Name,
                    KindName(T.TokenKind), T.Sku ? "+sku" : "", T.External ? " external" : "", T.Descriptor, T.Head);
    if (T.SkuList) Text += fmt::format(" sku_list {:#x}", *T.SkuList);
    for (const ElementLayout &E : T.Elements) {
      Text += T.Sku ? fmt::format(" [sku {}: value {:#x}", E.Sku, E.Value) : fmt::format(" [value {:#x}", E.Value);
      if (T.Sku) Text += fmt::format(" element {:#x}", E.ElementOffset);
      if (E.Pool) Text += fmt::format(" pool {:#x}", *E.Pool);
      if (E.PoolName) Text += fmt::format(" name pool {:#x}", *E.PoolName);
      Text += "]";
    }
    if (T.RunStart) {
      Text += fmt::format(" run {} [", *T.RunStart);
      for (std::size_t K = 0; K < T.Run.size(); ++K) Text += fmt::format("{}{}", K ? " " : "", T.Run[K]);
      Text += "]";
    }
    Text += "\n";
  }
  Text += fmt::format(
      "tables: token_table {:#x} external_map {:#x} guid_table {:#x} size_table {:#x} data {:#x} string_pool {:#x} "
      "image_length {:#x} zero_init_length {:#x}\n",
      TokenTable, ExternalMap, GuidTable, SizeTable, DataArea, StringPool, ImageLength, ZeroInitLength);
  return Text;
}

}  // namespace cfgdb::image
