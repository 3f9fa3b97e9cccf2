// The bytes of an image as the module reads them: header fields, bounded
// reads that never leave the working database, names, GUIDs, the external
// map, descriptors and size runs. Tokens are decoded in image_view_decode.cpp.
#include "cfgdb_imagecheck/image_view.h"

#include <cfgdb_format/database_format.h>

#include <algorithm>
#include <cstring>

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
  for (std::uint32_t Token = 1; Token <= TokenCount_; ++Token) {
    RunStarts_[Token] = RunStarts_[Token - 1] + RunLength(Token);
  }
}

std::uint64_t ImageView::DatabaseLength() const { return static_cast<std::uint64_t>(ImageLength_) + ZeroInitLength_; }

bool ImageView::Holds(std::uint64_t Offset, std::uint64_t Length) const {
  return HasHeader_ && Offset <= DatabaseLength() && Length <= DatabaseLength() - Offset;
}

bool ImageView::Gather(std::uint64_t Offset, std::uint32_t Length, std::uint8_t *Out) const {
  if (!Holds(Offset, Length)) {
    return false;
  }
  // Bytes the image does not hold (the zero tail, or what a short image
  // lacks) read as 0.
  const std::uint64_t Present = std::min<std::uint64_t>(ImageLength_, Image_.size());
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

std::optional<std::u16string> ImageView::Utf16z(std::uint64_t Offset) const {
  std::u16string Text;
  for (std::uint64_t At = Offset;; At += sizeof(CHAR16)) {
    const std::optional<std::uint16_t> Unit = U16(At);
    if (!Unit) return std::nullopt;
    if (*Unit == 0) return Text;
    Text.push_back(static_cast<char16_t>(*Unit));
  }
}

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
      if (*Number == External && *SpaceIndex == Space) {
        return *Local;
      }
    }
    return 0;
  }
  return 0;
}

std::optional<std::uint32_t> ImageView::Descriptor(std::uint32_t Token) const {
  if (Token < 1 || Token > TokenCount_) return std::nullopt;
  return U32(TokenTable_ + static_cast<std::uint64_t>(sizeof(TOKEN_DESCRIPTOR)) * (Token - 1));
}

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

std::uint32_t ImageView::RunStart(std::uint32_t Token) const {
  return Token >= 1 && Token <= TokenCount_ ? RunStarts_[Token - 1] : 0;
}

}  // namespace cfgdb::check
