// Lays out a database image: the header, the token table, the external map,
// the GUID table, SIZE_TABLE, the data area (values, heads, SKU lists) and
// the string pool, back to back, then the zero-filled tail.
#include "image_builder.h"
#include "build_steps.h"

#include <algorithm>
#include <map>
#include <set>

#include <cfgdb_format/le_bytes.h>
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
      Def.name.empty() ? fmt::format("token #{} (unnamed)", Id + 1) : fmt::format("token \"{}\"", Def.name);
  return Def.origin.empty() ? Label : Def.origin + ": " + Label;
}

}  // namespace

Token ImageBuilder::Add(TokenDef Def) {
  for (const Element &Elem : Def.elements) {
    if (Elem.vendor && !Elem.vendor_index) InternGuid(*Elem.vendor);
  }
  Defs_.push_back(std::move(Def));
  return Token{static_cast<std::uint32_t>(Defs_.size() - 1)};
}

Token ImageBuilder::Data(unsigned Width, std::uint64_t Value, std::string Name) {
  return Add(
      {.name = std::move(Name), .kind = Kind::Data, .datum_size = Width, .elements = {{.value = Le(Value, Width)}}});
}

Token ImageBuilder::Buffer(Bytes Value, std::uint16_t MaxSize, std::string Name) {
  return Add(
      {.name = std::move(Name), .kind = Kind::Data, .max_size = MaxSize, .elements = {{.value = std::move(Value)}}});
}

Token ImageBuilder::String(Bytes Value, std::uint16_t MaxSize, std::string Name) {
  return Add(
      {.name = std::move(Name), .kind = Kind::String, .max_size = MaxSize, .elements = {{.value = std::move(Value)}}});
}

Token ImageBuilder::Fixed(unsigned Width, std::uint32_t Address, std::uint16_t MaxSize, std::string Name) {
  TokenDef Def{.name = std::move(Name), .kind = Kind::Fixed, .datum_size = Width, .elements = {{.address = Address}}};
  if (Width == 0) Def.max_size = MaxSize;
  return Add(std::move(Def));
}

Token ImageBuilder::Variable(const Guid &Vendor, std::string_view VariableName, std::uint16_t ValueOffset,
                             unsigned Width, Bytes DefaultValue, std::uint16_t MaxSize, std::string Name) {
  TokenDef Def{.name = std::move(Name),
               .kind = Kind::Variable,
               .datum_size = Width,
               .elements = {{.value = std::move(DefaultValue),
                             .vendor = Vendor,
                             .variable_name = Utf16String(VariableName),
                             .value_offset = ValueOffset}}};
  if (Width == 0) Def.max_size = MaxSize;
  return Add(std::move(Def));
}

Token ImageBuilder::VariableString(const Guid &Vendor, std::string_view VariableName, std::uint16_t ValueOffset,
                                   Bytes DefaultString, std::uint16_t MaxSize, std::string Name) {
  return Add({.name = std::move(Name),
              .kind = Kind::VariableString,
              .max_size = MaxSize,
              .elements = {{.value = std::move(DefaultString),
                            .vendor = Vendor,
                            .variable_name = Utf16String(VariableName),
                            .value_offset = ValueOffset}}});
}

Token ImageBuilder::DataSku(unsigned Width, std::vector<std::pair<std::uint8_t, std::uint64_t>> Values,
                            std::string Name) {
  TokenDef Def{.name = std::move(Name), .kind = Kind::Data, .datum_size = Width, .sku = true};
  for (auto &[sku, value] : Values) Def.elements.push_back({.sku = sku, .value = Le(value, Width)});
  return Add(std::move(Def));
}

Token ImageBuilder::BufferSku(std::uint16_t MaxSize, std::vector<std::pair<std::uint8_t, Bytes>> Values,
                              std::string Name) {
  TokenDef Def{.name = std::move(Name), .kind = Kind::Data, .max_size = MaxSize, .sku = true};
  for (auto &[sku, value] : Values) Def.elements.push_back({.sku = sku, .value = std::move(value)});
  return Add(std::move(Def));
}

Token ImageBuilder::StringSku(std::uint16_t MaxSize, std::vector<std::pair<std::uint8_t, Bytes>> Values,
                              std::string Name) {
  TokenDef Def{.name = std::move(Name), .kind = Kind::String, .max_size = MaxSize, .sku = true};
  for (auto &[sku, value] : Values) Def.elements.push_back({.sku = sku, .value = std::move(value)});
  return Add(std::move(Def));
}

Token ImageBuilder::Raw(std::uint32_t Descriptor, std::vector<std::uint16_t> SizeRun, std::string Name) {
  TokenDef Def{.name = std::move(Name), .kind = Kind::Raw, .descriptor = Descriptor};
  if (!SizeRun.empty()) Def.size_run = std::move(SizeRun);
  return Add(std::move(Def));
}

Token ImageBuilder::RawArea(std::uint32_t Descriptor, Bytes Area, std::vector<std::uint16_t> SizeRun,
                            std::string Name) {
  TokenDef Def{.name = std::move(Name), .kind = Kind::Raw, .descriptor = Descriptor, .raw_area = std::move(Area)};
  if (!SizeRun.empty()) Def.size_run = std::move(SizeRun);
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

void ImageBuilder::Map(Token Tok, std::uint16_t SpaceIndex, std::uint32_t ExternalNumber, std::string Origin) {
  Map_.push_back({.token = Tok, .space_index = SpaceIndex, .number = ExternalNumber, .origin = std::move(Origin)});
}

void ImageBuilder::MapRaw(std::uint16_t LocalToken, std::uint16_t SpaceIndex, std::uint32_t ExternalNumber) {
  Map_.push_back({.local = LocalToken, .space_index = SpaceIndex, .number = ExternalNumber});
}

ErrorOr<Image> ImageBuilder::Build() const {
  const Plan ThePlan = CFGDB_TRY(PlanTokens());
  Placement Placed = CFGDB_TRY(Place(ThePlan));
  Image Img = CFGDB_TRY(Emit(ThePlan, std::move(Placed)));
  Img.warnings = ThePlan.warnings;
  if (!AllowOdd_) CFGDB_TRY(CheckBuilt(ThePlan, Img));
  return Img;
}

// Plan: checks every token and completes it with its defaults, in number
// order, and gathers the GUID table.
ErrorOr<ImageBuilder::Plan> ImageBuilder::PlanTokens() const {
  // Names are how the map, the TOML source and the layout listing refer to tokens.
  std::set<std::string> Names;
  for (const TokenDef &Def : Defs_) {
    if (!Def.name.empty() && !Names.insert(Def.name).second) {
      return Error{TokenLabel(Def, static_cast<std::uint32_t>(&Def - Defs_.data())) + " is defined twice"};
    }
  }

  std::vector<bool> External(Defs_.size());
  for (std::size_t I = 0; I < Defs_.size(); ++I) External[I] = Defs_[I].external;
  for (const MapEntry &Entry : Map_) {
    if (!Entry.token) continue;
    if (Entry.token->id >= Defs_.size()) return Error{"external map entry names a token of another builder"};
    External[Entry.token->id] = true;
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
  if (!Header_.external_token_count && Map_.size() != ExternalCount) {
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
    P.def = &Def;
    P.id = Id;
    P.external = External[Id];
    P.elements = Def.elements;
    if (Def.kind == Kind::Raw) {
      P.descriptor_bits = Def.descriptor;
    } else {
      if (!Def.sku && P.elements.size() > 1) {
        return Error{
            fmt::format("{}: {} values given, but a token without the SKU flag has one", Label, P.elements.size())};
      }
      if (!Def.sku && P.elements.empty()) P.elements.emplace_back();
      const bool StringKind = Def.kind == Kind::String || Def.kind == Kind::VariableString;
      if (StringKind && Def.datum_size != 0) {
        return Error{fmt::format("{}: {} tokens are always buffers", Label, KindName(Def.kind))};
      }
      P.buffer = Def.datum_size == 0;
      if (!P.buffer && !IsTypedWidth(Def.datum_size)) {
        return Error{fmt::format("{}: datum size {} is not 1, 2, 4 or 8 (use datum_size_bits for odd descriptors)",
                                 Label, Def.datum_size)};
      }
      if (!P.buffer && Def.max_size) {
        return Error{fmt::format("{}: a typed token has no maximum size", Label)};
      }
      if (P.buffer) {
        std::size_t Longest = 0;
        for (const Element &Elem : P.elements) Longest = std::max(Longest, Elem.value.size());
        if (!Def.max_size && Longest > 0xFFFF) {
          return Error{
              fmt::format("{}: a value of {} bytes exceeds the 65535 bytes a buffer can hold", Label, Longest)};
        }
        P.area = Def.max_size.value_or(static_cast<std::uint16_t>(Longest));
      } else {
        P.area = Def.datum_size;
      }
      for (const Element &Elem : P.elements) {
        if (Def.kind != Kind::Fixed && Elem.value.size() > P.area) {
          return Error{
              fmt::format("{}: value of {} bytes does not fit its area of {} bytes", Label, Elem.value.size(), P.area)};
        }
        if (Elem.current_size && *Elem.current_size > P.area && Def.kind != Kind::Fixed) {
          return Error{fmt::format("{}: current size {} exceeds the maximum {}", Label, *Elem.current_size, P.area)};
        }
      }
      if (Def.zero_tail) {
        if (Def.kind != Kind::Data && Def.kind != Kind::Variable) {
          return Error{fmt::format("{}: only data and variable values can lie in the zero tail", Label)};
        }
        for (const Element &Elem : P.elements) {
          if (!AllZero(Elem.value)) {
            return Error{fmt::format("{}: its value lies in the zero tail, which holds only zeros", Label)};
          }
        }
      }
      if (Def.kind == Kind::Variable || Def.kind == Kind::VariableString) {
        for (const Element &Elem : P.elements) {
          if (Elem.vendor_index) {
            P.vendor_index.push_back(*Elem.vendor_index);
          } else if (Elem.vendor) {
            P.vendor_index.push_back(Intern(*Elem.vendor));
          } else {
            return Error{fmt::format("{}: a variable-backed value needs a vendor GUID", Label)};
          }
        }
      }
      const unsigned DatumBits = Def.datum_size_bits.value_or(Def.datum_size);
      if (DatumBits > 15) return Error{fmt::format("{}: datum size {} does not fit 4 bits", Label, DatumBits)};
      P.descriptor_bits =
          static_cast<std::uint32_t>(Def.kind) | DatumBits << TOKEN_SIZE_SHIFT | (Def.sku ? TOKEN_FLAG_SKU : 0u);
    }
    P.descriptor_bits |= Def.extra_bits;
    if (Def.kind != Kind::Raw && Def.kind_bits) {
      P.descriptor_bits = (P.descriptor_bits & ~TOKEN_KIND_MASK) | (*Def.kind_bits & TOKEN_KIND_MASK);
    }

    // The run follows from the descriptor as it will be written, exactly as
    // the module's SizeTableSlot walks it.
    if (Def.size_run) {
      P.run = *Def.size_run;
      P.has_run = true;
    } else if ((P.descriptor_bits & TOKEN_SIZE_MASK) == 0) {
      P.has_run = true;
      const bool FixedBit = (P.descriptor_bits & TOKEN_KIND_FIXED) != 0;
      const bool SkuBit = (P.descriptor_bits & TOKEN_FLAG_SKU) != 0;
      const bool LayoutSku = Def.kind != Kind::Raw && Def.sku;
      auto Current = [&](const Element &Elem) -> std::uint16_t {
        if (Elem.current_size) return *Elem.current_size;
        if (Def.kind == Kind::Fixed || !P.buffer) return static_cast<std::uint16_t>(P.area);
        return static_cast<std::uint16_t>(Elem.value.size());
      };
      P.run.push_back(static_cast<std::uint16_t>(P.area));
      if (FixedBit || !SkuBit) {
        P.run.push_back(P.elements.empty() ? 0 : Current(P.elements[0]));
      } else if (LayoutSku) {
        for (const Element &Elem : P.elements) P.run.push_back(Current(Elem));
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
  if (!AllowOdd_) CFGDB_TRY(CheckTokens(ThePlan, ThePlan.warnings));
  return ThePlan;
}

// Place: where every table, value area, pool entry and zero-tail area lies.
ErrorOr<ImageBuilder::Placement> ImageBuilder::Place(const Plan &ThePlan) const {
  const std::vector<Planned> &PlannedTokens = ThePlan.planned;
  const std::vector<Guid> &Guids = ThePlan.guids;
  Image Img;
  Img.token_count = static_cast<std::uint32_t>(PlannedTokens.size());
  Img.external_token_count = static_cast<std::uint32_t>(Map_.size());
  Img.guid_count = static_cast<std::uint32_t>(Guids.size());
  Img.number_of.resize(Defs_.size());
  for (std::uint32_t N = 0; N < PlannedTokens.size(); ++N) Img.number_of[PlannedTokens[N].id] = N + 1;

  std::uint32_t RunEntries = 0;
  for (const Planned &P : PlannedTokens) RunEntries += static_cast<std::uint32_t>(P.run.size());

  Img.token_table = Header_.first_table_offset;
  Img.external_map = Img.token_table + sizeof(TOKEN_DESCRIPTOR) * Img.token_count;
  Img.guid_table = Img.external_map + 8 * Img.external_token_count;
  Img.size_table = Img.guid_table + 16 * Img.guid_count;
  Img.data_area = Img.size_table + sizeof(SIZE_TABLE_ENTRY) * RunEntries;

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
    const Kind TokenKind = P.def->kind;
    const std::uint64_t PoolBefore = PoolSize;
    for (const Element &Elem : P.elements) {
      PoolPlan InPool;
      if (TokenKind == Kind::Variable || TokenKind == Kind::VariableString) {
        InPool.name = static_cast<std::uint32_t>(PoolSize);
        PoolSize += 2 * static_cast<std::uint32_t>(Elem.variable_name.size() + 1);
      }
      if (TokenKind == Kind::String || TokenKind == Kind::VariableString) {
        InPool.area = static_cast<std::uint32_t>(PoolSize);
        PoolSize += P.area;
      }
      Pools[N].push_back(InPool);
    }
    Footprint[N] = PoolSize - PoolBefore;
  }

  // Data-area placement: `tail` areas are counted from ImageLength.
  std::uint64_t Cursor = Img.data_area, TailCursor = 0;
  auto Take = [&](std::uint64_t Content, bool Tail) {
    Spot Slot{Tail ? TailCursor : Cursor, Tail};
    (Tail ? TailCursor : Cursor) += Content;
    return Slot;
  };
  std::vector<TokenSpots> Spots(PlannedTokens.size());
  for (std::size_t N = 0; N < PlannedTokens.size(); ++N) {
    const Planned &P = PlannedTokens[N];
    const TokenDef &Def = *P.def;
    TokenSpots &S = Spots[N];
    const std::uint64_t Before = Cursor + TailCursor;
    struct Tally {
      std::uint64_t &Into;
      const std::uint64_t &Cursor, &TailCursor, Before;
      ~Tally() { Into += Cursor + TailCursor - Before; }
    } Counted{Footprint[N], Cursor, TailCursor, Before};
    S.elements.resize(P.elements.size());
    if (Def.kind == Kind::Raw) {
      if (Def.raw_area) S.raw = Take(static_cast<std::uint32_t>(Def.raw_area->size()), false);
      continue;
    }
    const bool Tail = Def.zero_tail;
    std::uint32_t Stride = 0;
    switch (Def.kind) {
      case Kind::Data:
        Stride = P.area;
        break;
      case Kind::String:
        Stride = SKU_STRIDE_STRING;
        break;
      case Kind::Fixed:
        Stride = SKU_STRIDE_FIXED;
        break;
      default:
        Stride = SKU_STRIDE_VARIABLE;
        break;
    }
    if (Def.sku) {
      S.head = Take(8, false);
      S.list = Take(1 + static_cast<std::uint32_t>(P.elements.size()), false);
      const bool ArrayInTail = Tail && Def.kind == Kind::Data;
      const Spot Array = Take(std::uint64_t{Stride} * P.elements.size(), ArrayInTail);
      for (std::size_t E = 0; E < P.elements.size(); ++E) {
        S.elements[E].element = {Array.offset + std::uint64_t{Stride} * E, Array.tail};
      }
    } else {
      S.head = Take(Def.kind == Kind::Data ? P.area : Stride, Tail && Def.kind == Kind::Data);
      S.elements[0].element = S.head;
    }
    for (ElementSpots &E : S.elements) {
      switch (Def.kind) {
        case Kind::Data:
        case Kind::Fixed:
          E.value = E.element;
          break;
        case Kind::Variable:
          E.value = Take(P.area, Tail);
          break;
        case Kind::VariableString:
          E.default_head = Take(4, false);
          break;
        default:
          break;
      }
    }
  }

  if (Cursor + PoolSize > 0xFFFFFFFFu || TailCursor > 0xFFFFFFFFu - (Cursor + PoolSize)) {
    return Error{fmt::format("the image and its zero tail would take {:#x} bytes, more than 32-bit offsets reach",
                             Cursor + PoolSize + TailCursor)};
  }
  Img.string_pool = static_cast<std::uint32_t>(Cursor);
  Img.image_length = Img.string_pool + static_cast<std::uint32_t>(PoolSize);
  Img.zero_init_length = std::max(Header_.zero_init_length, static_cast<std::uint32_t>(TailCursor));
  if (!AllowOdd_) CFGDB_TRY(CheckHobLimits(ThePlan, Img, Footprint));
  return Placement{std::move(Img), std::move(Pools), std::move(Spots)};
}

// Emit: the bytes of every field at the places chosen, and the layout
// record of every token.
ErrorOr<Image> ImageBuilder::Emit(const Plan &ThePlan, Placement Placed) const {
  const std::vector<Planned> &PlannedTokens = ThePlan.planned;
  const std::vector<Guid> &Guids = ThePlan.guids;
  const std::vector<std::vector<PoolPlan>> &Pools = Placed.pools;
  const std::vector<TokenSpots> &Spots = Placed.spots;
  Image Img = std::move(Placed.image);
  auto At = [&Img](const Spot &Slot) {
    return static_cast<std::uint32_t>(Slot.tail ? Img.image_length + Slot.offset : Slot.offset);
  };

  Bytes &Out = Img.bytes;
  Out.assign(Img.image_length, 0);
  std::copy(Header_.unused0.begin(), Header_.unused0.end(), Out.begin());
  std::copy(Header_.unused48.begin(), Header_.unused48.end(), Out.begin() + offsetof(CONFIG_DATABASE_HEADER, Unused48));
  Put32(Out, offsetof(CONFIG_DATABASE_HEADER, ImageLength), Header_.image_length.value_or(Img.image_length));
  Put32(Out, offsetof(CONFIG_DATABASE_HEADER, ZeroInitLength), Img.zero_init_length);
  Put32(Out, offsetof(CONFIG_DATABASE_HEADER, TokenTableOffset), Header_.token_table_offset.value_or(Img.token_table));
  Put32(Out, offsetof(CONFIG_DATABASE_HEADER, ExternalMapOffset),
        Header_.external_map_offset.value_or(Img.external_map));
  Put32(Out, offsetof(CONFIG_DATABASE_HEADER, SpaceGuidTableOffset),
        Header_.space_guid_table_offset.value_or(Img.guid_table));
  Put32(Out, offsetof(CONFIG_DATABASE_HEADER, StringPoolOffset), Header_.string_pool_offset.value_or(Img.string_pool));
  Put32(Out, offsetof(CONFIG_DATABASE_HEADER, SizeTableOffset), Header_.size_table_offset.value_or(Img.size_table));
  Put16(Out, offsetof(CONFIG_DATABASE_HEADER, TokenCount),
        Header_.token_count.value_or(static_cast<std::uint16_t>(Img.token_count)));
  Put16(Out, offsetof(CONFIG_DATABASE_HEADER, ExternalTokenCount),
        Header_.external_token_count.value_or(static_cast<std::uint16_t>(Img.external_token_count)));
  Put16(Out, offsetof(CONFIG_DATABASE_HEADER, SpaceGuidCount),
        Header_.space_guid_count.value_or(static_cast<std::uint16_t>(Img.guid_count)));
  Put8(Out, offsetof(CONFIG_DATABASE_HEADER, CurrentSkuId), Header_.current_sku);
  if (Img.token_count > 0xFFFF || Img.external_token_count > 0xFFFF || Img.guid_count > 0xFFFF) {
    return Error{"more than 65535 tokens, map entries or GUIDs"};
  }

  for (std::size_t G = 0; G < Guids.size(); ++G) {
    std::copy(Guids[G].bytes.begin(), Guids[G].bytes.end(), Out.begin() + Img.GuidEntry(G));
  }
  Img.guids = Guids;
  for (std::size_t G = 0; G < Guids.size(); ++G) {
    Img.guid_names.push_back(G < GuidSources_.size() ? GuidSources_[G].name : std::string());
  }
  for (std::size_t K = 0; K < Map_.size(); ++K) {
    const MapEntry &Entry = Map_[K];
    const std::uint32_t Local = Entry.token ? Img.number_of[Entry.token->id] : Entry.local;
    Img.map.push_back({.external_number = Entry.number, .local = Local, .space_index = Entry.space_index});
    Put32(Out, Img.MapEntry(K), Entry.number);
    Put16(Out, Img.MapEntry(K) + offsetof(EXTERNAL_TOKEN_ENTRY, LocalToken), Local);
    Put16(Out, Img.MapEntry(K) + offsetof(EXTERNAL_TOKEN_ENTRY, SpaceIndex), Entry.space_index);
  }

  std::uint32_t RunStart = 0;
  for (std::size_t N = 0; N < PlannedTokens.size(); ++N) {
    const Planned &P = PlannedTokens[N];
    const TokenDef &Def = *P.def;
    const TokenSpots &S = Spots[N];
    const std::string Label = TokenLabel(Def, P.id);
    TokenLayout Layout;
    Layout.name = Def.name;
    Layout.number = static_cast<std::uint32_t>(N + 1);
    Layout.kind = Def.kind;
    Layout.sku = Def.kind != Kind::Raw && Def.sku;
    Layout.external = P.external;
    Layout.descriptor_offset = Img.token_table + sizeof(TOKEN_DESCRIPTOR) * static_cast<std::uint32_t>(N);

    std::uint32_t Descriptor = P.descriptor_bits;
    if (Def.kind == Kind::Raw) {
      if (Def.raw_area) {
        Layout.head = At(S.raw);
        Descriptor |= Layout.head;
        PutBytes(Out, Layout.head, *Def.raw_area);
      } else {
        Layout.head = Descriptor & TOKEN_OFFSET_MASK;
      }
    } else {
      Layout.head = At(S.head);
      if ((Layout.head & ~TOKEN_OFFSET_MASK) != 0) {
        return Error{fmt::format("{}: offset {:#x} does not fit a descriptor", Label, Layout.head)};
      }
      Descriptor |= Layout.head;
      if (Layout.sku) {
        Layout.sku_list = At(S.list);
        const std::uint32_t Values = P.elements.empty() ? At(S.list) + 1 : At(S.elements[0].element);
        Put32(Out, Layout.head, Values);
        Put32(Out, Layout.head + offsetof(SKU_VALUE_HEAD, SkuListOffset), *Layout.sku_list);
        Put8(Out, *Layout.sku_list, P.elements.size());
        if (P.elements.size() > 255) return Error{fmt::format("{}: more than 255 SKU ids", Label)};
      }
      for (std::size_t E = 0; E < P.elements.size(); ++E) {
        const Element &Elem = P.elements[E];
        const ElementSpots &Es = S.elements[E];
        ElementLayout El;
        El.sku = Elem.sku;
        El.element = At(Es.element);
        El.area_size = Def.kind == Kind::Fixed ? 4 : P.area;
        if (Layout.sku)
          Put8(Out, *Layout.sku_list + offsetof(SKU_ID_LIST, SkuIds) + static_cast<std::uint32_t>(E), Elem.sku);
        const PoolPlan &Pool = Pools[N][E];
        if (Pool.name) {
          El.pool_name = *Pool.name;
          std::uint32_t AtName = Img.string_pool + *Pool.name;
          for (char16_t Unit : Elem.variable_name) {
            Put16(Out, AtName, Unit);
            AtName += 2;
          }
        }
        if (Pool.area) El.pool = *Pool.area;
        switch (Def.kind) {
          case Kind::Data:
            El.value = El.element;
            if (!Es.element.tail) PutBytes(Out, El.value, Elem.value);
            break;
          case Kind::String:
            El.value = Img.string_pool + *Pool.area;
            Put32(Out, El.element, *Pool.area);
            PutBytes(Out, El.value, Elem.value);
            break;
          case Kind::Fixed:
            El.value = El.element;
            Put32(Out, El.element, Elem.address);
            break;
          case Kind::Variable:
            El.value = At(Es.value);
            Put32(Out, El.element, *Pool.name);
            Put32(Out, El.element + offsetof(VARIABLE_VALUE_HEAD, DefaultOffset), El.value);
            Put16(Out, El.element + offsetof(VARIABLE_VALUE_HEAD, GuidIndex), P.vendor_index[E]);
            Put16(Out, El.element + offsetof(VARIABLE_VALUE_HEAD, ValueOffset), Elem.value_offset);
            if (!Es.value.tail) PutBytes(Out, El.value, Elem.value);
            break;
          case Kind::VariableString:
            El.default_head = At(Es.default_head);
            El.value = Img.string_pool + *Pool.area;
            Put32(Out, El.element, *Pool.name);
            Put32(Out, El.element + offsetof(VARIABLE_VALUE_HEAD, DefaultOffset), *El.default_head);
            Put16(Out, El.element + offsetof(VARIABLE_VALUE_HEAD, GuidIndex), P.vendor_index[E]);
            Put16(Out, El.element + offsetof(VARIABLE_VALUE_HEAD, ValueOffset), Elem.value_offset);
            Put32(Out, *El.default_head, *Pool.area);
            PutBytes(Out, El.value, Elem.value);
            break;
          case Kind::Raw:
            break;
        }
        Layout.elements.push_back(El);
      }
    }
    Layout.descriptor = Descriptor;
    Put32(Out, Layout.descriptor_offset, Descriptor);
    if (P.has_run) {
      Layout.run_start = RunStart;
      Layout.run = P.run;
      for (std::size_t K = 0; K < P.run.size(); ++K) {
        Put16(Out, Img.size_table + sizeof(SIZE_TABLE_ENTRY) * (RunStart + static_cast<std::uint32_t>(K)), P.run[K]);
      }
      RunStart += static_cast<std::uint32_t>(P.run.size());
    }
    Img.tokens.push_back(std::move(Layout));
  }
  return Img;
}

Bytes Image::WorkingDatabase() const {
  Bytes Working = bytes;
  Working.resize(bytes.size() + zero_init_length, 0);
  return Working;
}

std::string Image::Describe() const {
  std::string Text;
  for (const TokenLayout &T : tokens) {
    Text += fmt::format("token {} {} {}{}{} descriptor {:#010x} offset {:#x}", T.number, T.name.empty() ? "-" : T.name,
                        KindName(T.kind), T.sku ? "+sku" : "", T.external ? " external" : "", T.descriptor, T.head);
    if (T.sku_list) Text += fmt::format(" sku_list {:#x}", *T.sku_list);
    for (const ElementLayout &E : T.elements) {
      Text += T.sku ? fmt::format(" [sku {}: value {:#x}", E.sku, E.value) : fmt::format(" [value {:#x}", E.value);
      if (T.sku) Text += fmt::format(" element {:#x}", E.element);
      if (E.pool) Text += fmt::format(" pool {:#x}", *E.pool);
      if (E.pool_name) Text += fmt::format(" name pool {:#x}", *E.pool_name);
      Text += "]";
    }
    if (T.run_start) {
      Text += fmt::format(" run {} [", *T.run_start);
      for (std::size_t K = 0; K < T.run.size(); ++K) Text += fmt::format("{}{}", K ? " " : "", T.run[K]);
      Text += "]";
    }
    Text += "\n";
  }
  Text += fmt::format(
      "tables: token_table {:#x} external_map {:#x} guid_table {:#x} size_table {:#x} data {:#x} string_pool {:#x} "
      "image_length {:#x} zero_init_length {:#x}\n",
      token_table, external_map, guid_table, size_table, data_area, string_pool, image_length, zero_init_length);
  return Text;
}

}  // namespace cfgdb::image
