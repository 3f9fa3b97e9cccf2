// The last step of ImageBuilder::Build: the bytes of every field at the
// places Place chose, and the layout record (Image::Tokens, Map, Guids) that
// tests and the readers of a compiled board use to find each token again.
#include <algorithm>

#include <cfgdb_format/le_bytes.h>
#include <fmt/format.h>

#include "build_steps.h"
#include "image_builder.h"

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

}  // namespace

// The image is written zero-filled at its computed length, the header
// first, then the GUID table and the map, then each token (its descriptor,
// heads, values, pool entries and size run) in number order; the bytes a
// file holds beyond the image come last. A header field given by the
// description replaces the computed one and moves nothing.
ErrorOr<Image> ImageBuilder::Emit(const Plan &ThePlan, Placement Placed) const {
  Image Img = std::move(Placed.Img);
  Img.Bytes.assign(Img.ImageLength, 0);
  CFGDB_TRY(EmitHeader(Img));
  EmitTables(Img, ThePlan.Guids);
  std::uint32_t RunStart = 0;
  for (std::size_t N = 0; N < ThePlan.Tokens.size(); ++N) {
    Img.Tokens.push_back(CFGDB_TRY(EmitToken(Img, N, ThePlan.Tokens[N], Placed, RunStart)));
  }
  Img.Bytes.insert(Img.Bytes.end(), Header_.FileTail.begin(), Header_.FileTail.end());
  return Img;
}

ErrorOr<void> ImageBuilder::EmitHeader(Image &Img) const {
  Bytes &Out = Img.Bytes;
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
  return {};
}

// The GUID table and the external map, with their records.
void ImageBuilder::EmitTables(Image &Img, const std::vector<Guid> &Guids) const {
  Bytes &Out = Img.Bytes;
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
}

// Token number N + 1: its descriptor, its SKU head and list, each element,
// and its size run, which starts at RunStart and moves it on.
ErrorOr<TokenLayout> ImageBuilder::EmitToken(Image &Img, std::size_t N, const Planned &P, const Placement &Placed,
                                             std::uint32_t &RunStart) const {
  const TokenDef &Def = *P.Def;
  TokenLayout Layout = LayoutRecord(Img, N, P);
  if (Def.TokenKind != Kind::Raw) {
    CFGDB_TRY(EmitElements(Img, N, P, Placed, Layout));
  } else if (Def.RawArea) {
    Layout.Head = Placed.Spots[N].Raw.At(Img);
    PutBytes(Img.Bytes, Layout.Head, *Def.RawArea);
  } else {
    Layout.Head = P.DescriptorBits & TOKEN_OFFSET_MASK;
  }
  // A raw token without an area keeps its descriptor as given: its head is
  // the descriptor's own offset.
  Layout.Descriptor = P.DescriptorBits | Layout.Head;
  Put32(Img.Bytes, Layout.DescriptorOffset, Layout.Descriptor);
  if (P.HasRun) EmitRun(Img, P, Layout, RunStart);
  return Layout;
}

// The layout record of token number N + 1 as far as its definition and
// place in the token table give it.
TokenLayout ImageBuilder::LayoutRecord(const Image &Img, std::size_t N, const Planned &P) const {
  const TokenDef &Def = *P.Def;
  TokenLayout Layout;
  Layout.Name = Def.Name;
  Layout.Number = static_cast<std::uint32_t>(N + 1);
  Layout.TokenKind = Def.TokenKind;
  Layout.Bool = Def.Bool;
  Layout.Sku = Def.TokenKind != Kind::Raw && Def.Sku;
  Layout.External = P.External;
  Layout.DatumSize = Def.DatumSize;
  Layout.DescriptorOffset = Img.TokenTable + sizeof(TOKEN_DESCRIPTOR) * static_cast<std::uint32_t>(N);
  return Layout;
}

// A typed token's head (its SKU head, with the SKU list, for a SKU token)
// and each of its elements.
ErrorOr<void> ImageBuilder::EmitElements(Image &Img, std::size_t N, const Planned &P, const Placement &Placed,
                                         TokenLayout &Layout) const {
  Bytes &Out = Img.Bytes;
  const TokenSpots &S = Placed.Spots[N];
  Layout.Head = S.Head.At(Img);
  if ((Layout.Head & ~TOKEN_OFFSET_MASK) != 0) {
    return Error{fmt::format("{}: offset {:#x} does not fit a descriptor", TokenLabel(*P.Def, P.Id), Layout.Head)};
  }
  if (Layout.Sku) {
    Layout.SkuList = S.List.At(Img);
    const std::uint32_t Values = P.Elements.empty() ? S.List.At(Img) + 1 : S.Elements[0].Element.At(Img);
    Put32(Out, Layout.Head, Values);
    Put32(Out, Layout.Head + offsetof(SKU_VALUE_HEAD, SkuListOffset), *Layout.SkuList);
    Put8(Out, *Layout.SkuList, P.Elements.size());
    if (P.Elements.size() > 255) return Error{fmt::format("{}: more than 255 SKU ids", TokenLabel(*P.Def, P.Id))};
  }
  for (std::size_t E = 0; E < P.Elements.size(); ++E) {
    if (Layout.Sku) {
      Put8(Out, *Layout.SkuList + offsetof(SKU_ID_LIST, SkuIds) + static_cast<std::uint32_t>(E), P.Elements[E].Sku);
    }
    Layout.Elements.push_back(EmitElement(Img, P, E, S.Elements[E], Placed.Pools[N][E]));
  }
  return {};
}

// The token's size run at entry RunStart of SIZE_TABLE, which it moves on.
void ImageBuilder::EmitRun(Image &Img, const Planned &P, TokenLayout &Layout, std::uint32_t &RunStart) const {
  Layout.RunStart = RunStart;
  Layout.Run = P.Run;
  for (std::size_t K = 0; K < P.Run.size(); ++K) {
    Put16(Img.Bytes, Img.SizeTable + sizeof(SIZE_TABLE_ENTRY) * (RunStart + static_cast<std::uint32_t>(K)), P.Run[K]);
  }
  RunStart += static_cast<std::uint32_t>(P.Run.size());
}

// Element E of a token: its variable name in the pool, and its value, head
// or default as its kind lays them out.
ElementLayout ImageBuilder::EmitElement(Image &Img, const Planned &P, std::size_t E, const ElementSpots &Es,
                                        const PoolPlan &Pool) const {
  const Element &Elem = P.Elements[E];
  ElementLayout El;
  El.Sku = Elem.Sku;
  El.ElementOffset = Es.Element.At(Img);
  El.AreaSize = P.Def->TokenKind == Kind::Fixed ? 4 : P.Area;
  if (Pool.Name) {
    El.PoolName = *Pool.Name;
    std::uint32_t AtName = Img.StringPool + *Pool.Name;
    for (char16_t Unit : Elem.VariableName) {
      Put16(Img.Bytes, AtName, Unit);
      AtName += 2;
    }
  }
  if (Pool.Area) El.Pool = *Pool.Area;
  EmitElementValue(Img, P, E, Es, Pool, El);
  return El;
}

// The element's bytes by kind: a data value in place (none in the zero
// tail), a string's pool offset and text, a fixed address, or a variable's
// head with its default.
void ImageBuilder::EmitElementValue(Image &Img, const Planned &P, std::size_t E, const ElementSpots &Es,
                                    const PoolPlan &Pool, ElementLayout &El) const {
  Bytes &Out = Img.Bytes;
  const Element &Elem = P.Elements[E];
  // A variable's head: its name in the pool, its default, GUID and offset.
  auto PutVariableHead = [&](std::uint32_t Default) {
    Put32(Out, El.ElementOffset, *Pool.Name);
    Put32(Out, El.ElementOffset + offsetof(VARIABLE_VALUE_HEAD, DefaultOffset), Default);
    Put16(Out, El.ElementOffset + offsetof(VARIABLE_VALUE_HEAD, GuidIndex), P.VendorIndex[E]);
    Put16(Out, El.ElementOffset + offsetof(VARIABLE_VALUE_HEAD, ValueOffset), Elem.ValueOffset);
  };
  switch (P.Def->TokenKind) {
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
      El.Value = Es.Value.At(Img);
      PutVariableHead(El.Value);
      if (!Es.Value.Tail) PutBytes(Out, El.Value, Elem.Value);
      break;
    case Kind::VariableString:
      El.DefaultHead = Es.DefaultHead.At(Img);
      El.Value = Img.StringPool + *Pool.Area;
      PutVariableHead(*El.DefaultHead);
      Put32(Out, *El.DefaultHead, *Pool.Area);
      PutBytes(Out, El.Value, Elem.Value);
      break;
    case Kind::Raw:
      break;
  }
}

}  // namespace cfgdb::image
