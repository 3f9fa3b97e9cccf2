// The image builder's calls: one per kind of token, the GUID table and the
// external map; Build, which lays out a database image in three steps (the
// header, the token table, the external map, the GUID table, SIZE_TABLE, the
// data area with values, heads and SKU lists, and the string pool, back to
// back, then the zero-filled tail); and the layout record's readers.
#include "image_builder.h"
#include "build_steps.h"

#include <algorithm>

#include <fmt/format.h>

namespace cfgdb::image {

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
