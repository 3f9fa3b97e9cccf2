// The first step of ImageBuilder::Build: every token checked and completed
// with its defaults, in number order, and the GUID table gathered.
#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "build_steps.h"
#include "image_builder.h"
#include "value_rules.h"

namespace cfgdb::image {

namespace {

bool IsTypedWidth(unsigned Width) { return Width == 1 || Width == 2 || Width == 4 || Width == 8; }

bool AllZero(const Bytes &Content) {
  return std::all_of(Content.begin(), Content.end(), [](std::uint8_t B) { return B == 0; });
}

// The index of TheGuid in Guids, appended when it is not there yet.
std::uint16_t InternIn(std::vector<Guid> &Guids, const Guid &TheGuid) {
  const auto Found = std::find(Guids.begin(), Guids.end(), TheGuid);
  if (Found != Guids.end()) return static_cast<std::uint16_t>(Found - Guids.begin());
  Guids.push_back(TheGuid);
  return static_cast<std::uint16_t>(Guids.size() - 1);
}

// A value rule's answer (value_rules.h), a failure put at the token.
ErrorOr<void> Ruled(const std::string &Label, const auto &Answer) {
  if (Answer.IsError()) return Error{Label + ": " + Answer.GetError().Message};
  return {};
}

}  // namespace

std::string TokenLabel(const TokenDef &Def, std::uint32_t Id) {
  const std::string Label =
      Def.Name.empty() ? fmt::format("token #{} (unnamed)", Id + 1) : fmt::format("token \"{}\"", Def.Name);
  return Def.Origin.empty() ? Label : Def.Origin + ": " + Label;
}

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
  std::vector<Planned> PlannedTokens;
  for (std::uint32_t Id : Order) PlannedTokens.push_back(CFGDB_TRY(PlanToken(Id, External[Id], Guids)));

  Plan ThePlan{std::move(PlannedTokens), std::move(Guids), {}};
  if (!AllowOdd_) CFGDB_TRY(CheckTokens(ThePlan, ThePlan.Warnings));
  return ThePlan;
}

// One token: its elements, value area and descriptor bits, then its run.
// Variable vendors given as GUIDs are interned into Guids.
ErrorOr<ImageBuilder::Planned> ImageBuilder::PlanToken(std::uint32_t Id, bool External,
                                                       std::vector<Guid> &Guids) const {
  const TokenDef &Def = Defs_[Id];
  const std::string Label = TokenLabel(Def, Id);
  Planned P;
  P.Def = &Def;
  P.Id = Id;
  P.External = External;
  P.Elements = Def.Elements;
  if (Def.TokenKind == Kind::Raw) {
    P.DescriptorBits = Def.Descriptor;
  } else {
    CFGDB_TRY(PlanArea(P, Label));
    CFGDB_TRY(PlanContents(P, Label, Guids));
    const unsigned DatumBits = Def.DatumSizeBits.value_or(Def.DatumSize);
    if (DatumBits > 15) return Error{fmt::format("{}: datum size {} does not fit 4 bits", Label, DatumBits)};
    P.DescriptorBits =
        static_cast<std::uint32_t>(Def.TokenKind) | DatumBits << TOKEN_SIZE_SHIFT | (Def.Sku ? TOKEN_FLAG_SKU : 0u);
  }
  P.DescriptorBits |= Def.ExtraBits;
  if (Def.TokenKind != Kind::Raw && Def.KindBits) {
    P.DescriptorBits = (P.DescriptorBits & ~TOKEN_KIND_MASK) | (*Def.KindBits & TOKEN_KIND_MASK);
  }
  CFGDB_TRY(PlanRun(P, Label));
  return P;
}

// How many elements the token has, whether it is a buffer, how large its
// value area is, and that every value and current size fits it.
ErrorOr<void> ImageBuilder::PlanArea(Planned &P, const std::string &Label) const {
  const TokenDef &Def = *P.Def;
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
    return Error{fmt::format("{}: datum size {} is not 1, 2, 4 or 8 (use datum_size_bits for odd descriptors)", Label,
                             Def.DatumSize)};
  }
  if (!P.Buffer && Def.MaxSize) {
    return Error{fmt::format("{}: a typed token has no maximum size", Label)};
  }
  // The value rules of a source (value_rules.h), for descriptions made in code.
  if (P.Buffer) {
    std::size_t Longest = 0;
    for (const Element &Elem : P.Elements) Longest = std::max(Longest, Elem.Value.size());
    if (!Def.MaxSize) CFGDB_TRY(Ruled(Label, BufferFits(Longest, 0xFFFF)));
    P.Area = Def.MaxSize.value_or(static_cast<std::uint16_t>(Longest));
  } else {
    P.Area = Def.DatumSize;
  }
  for (const Element &Elem : P.Elements) {
    if (Def.TokenKind == Kind::Fixed) continue;
    CFGDB_TRY(Ruled(Label, P.Buffer ? BufferFits(Elem.Value.size(), P.Area) : TypedFits(Elem.Value.size(), P.Area)));
    if (Elem.CurrentSize) CFGDB_TRY(Ruled(Label, CurrentSize(*Elem.CurrentSize, P.Area)));
  }
  return {};
}

// What the values hold beyond their bytes: a zero-tail value is all zero,
// and a variable-backed one names its vendor, by index or by GUID.
ErrorOr<void> ImageBuilder::PlanContents(Planned &P, const std::string &Label, std::vector<Guid> &Guids) const {
  const TokenDef &Def = *P.Def;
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
        P.VendorIndex.push_back(InternIn(Guids, *Elem.Vendor));
      } else {
        return Error{fmt::format("{}: a variable-backed value needs a vendor GUID", Label)};
      }
    }
  }
  return {};
}

// The run follows from the descriptor as it will be written, exactly as
// the module's SizeTableSlot walks it.
ErrorOr<void> ImageBuilder::PlanRun(Planned &P, const std::string &Label) const {
  const TokenDef &Def = *P.Def;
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
  return {};
}

}  // namespace cfgdb::image
