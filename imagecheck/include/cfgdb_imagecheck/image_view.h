// A bounds-checked reading of a database image as the module would see it
// after start: the image's first ImageLength bytes followed by
// ZeroInitLength zero bytes. Every read answers "outside" instead of
// touching a byte that the working database does not hold, whatever the
// image says, so the view serves any bytes. Tools build on it to check,
// inspect, compare or edit images, and `cfgdb run` to tell where a read
// lands.
#pragma once

#include <cfgdb/config_database.h>

#include <array>
#include <map>
#include <memory>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "violation.h"

namespace cfgdb::check {

// Where a token's value lives, from the kind bits of its descriptor.
enum class ValueKind { Data, String, Fixed, Variable, VariableString, Unknown };
const char *ValueKindName(ValueKind Kind);

// "1 byte", "N bytes": a length as every message counts it.
std::string CountOfBytes(std::uint64_t Bytes);
ValueKind KindOfDescriptor(std::uint32_t Descriptor);

// A variable-backed element: its VARIABLE_VALUE_HEAD, decoded.
struct VariableRef {
  std::uint32_t Head = 0;  // database offset of the head
  std::uint64_t Name = 0;  // database offset of the UTF-16 name
  // The name, when NUL-terminated inside the database; decoded once per
  // name offset and shared by every element that names it.
  std::shared_ptr<const std::u16string> NameText;
  std::uint16_t GuidIndex = 0;
  std::optional<std::array<std::uint8_t, 16>> VendorGuid;  // when GuidIndex is in the table
  std::uint16_t ValueOffset = 0;
  std::uint32_t DefaultOffset = 0;  // the head's DefaultOffset field
};

// One value element of a token: the only one of a token without the SKU
// flag, or that of one SKU list position.
struct DecodedElement {
  std::uint32_t Element = 0;                  // database offset of the element (value or head)
  std::optional<std::uint64_t> Value;         // database offset of the value area (data, string area, default area)
  std::optional<std::uint32_t> FixedAddress;  // fixed kind: ValueAddress
  std::optional<std::uint64_t> StringHead;    // string kinds: the STRING_VALUE_HEAD read on the way
  std::optional<VariableRef> Variable;
};

// What the module would work with for one token and one current SKU id.
struct DecodedToken {
  std::uint32_t Number = 0;
  std::uint32_t Descriptor = 0;  // raw, as the token table holds it
  ValueKind Kind = ValueKind::Unknown;
  std::uint32_t DatumSize = 0;  // 0 for a buffer token
  bool SkuEnabled = false;
  bool External = false;                 // above the plain local tokens
  std::optional<std::uint32_t> SkuHead;  // SKU_VALUE_HEAD offset
  std::optional<std::uint32_t> SkuList;  // SKU_ID_LIST offset
  std::vector<std::uint8_t> SkuIds;
  std::optional<std::uint32_t> Position;     // list position serving the SKU id asked for
  std::optional<std::uint32_t> RunStart;     // buffers: first SIZE_TABLE entry of the run
  std::optional<std::uint32_t> MaxSize;      // buffers
  std::optional<std::uint32_t> CurrentSize;  // buffers: for the SKU id asked for
  std::uint32_t AreaSize = 0;                // datum size, or the maximum of a buffer
  std::optional<DecodedElement> Selected;    // the element serving the SKU id asked for
  std::vector<DecodedElement> Elements;      // every element, in list order
  std::vector<Violation> Violations;         // what was wrong on the way
};

class ImageView {
 public:
  explicit ImageView(std::span<const std::uint8_t> Image);

  // Whether the image holds a whole header; nothing else is decoded without one.
  bool HasHeader() const { return HasHeader_; }
  std::span<const std::uint8_t> Image() const { return Image_; }

  // Header fields (0 without a header).
  std::uint32_t ImageLength() const { return ImageLength_; }
  std::uint32_t ZeroInitLength() const { return ZeroInitLength_; }
  std::uint64_t DatabaseLength() const;
  std::uint32_t TokenTableOffset() const { return TokenTable_; }
  std::uint32_t ExternalMapOffset() const { return ExternalMap_; }
  std::uint32_t SpaceGuidTableOffset() const { return GuidTable_; }
  std::uint32_t StringPoolOffset() const { return StringPool_; }
  std::uint32_t SizeTableOffset() const { return SizeTable_; }
  std::uint32_t TokenCount() const { return TokenCount_; }
  std::uint32_t ExternalTokenCount() const { return ExternalCount_; }
  std::uint32_t SpaceGuidCount() const { return GuidCount_; }
  std::uint8_t CurrentSkuId() const { return CurrentSku_; }
  // Tokens 1 to this are the plain local ones (unsigned 32-bit, as the module computes it).
  std::uint32_t PlainLocalCount() const { return TokenCount_ - ExternalCount_; }

  // Whether Length bytes at database offset Offset lie inside the working database.
  bool Holds(std::uint64_t Offset, std::uint64_t Length) const;
  // Copies the bytes into Out; false, with Out untouched, when any lies outside.
  bool Gather(std::uint64_t Offset, std::uint32_t Length, std::uint8_t *Out) const;
  std::optional<std::uint8_t> U8(std::uint64_t Offset) const;
  std::optional<std::uint16_t> U16(std::uint64_t Offset) const;
  std::optional<std::uint32_t> U32(std::uint64_t Offset) const;
  // A NUL-terminated UTF-16 string at Offset, when its terminator lies inside.
  std::optional<std::u16string> Utf16z(std::uint64_t Offset) const;
  // The same, decoded once per offset: null when there is no terminator inside.
  std::shared_ptr<const std::u16string> Name(std::uint64_t Offset) const;
  std::optional<std::array<std::uint8_t, 16>> Guid(std::uint32_t Index) const;
  // The local token that GUID Guid (16 bytes at any address) and number
  // External name, as the module maps them: the first GUID-table entry equal
  // to Guid, then the first map entry holding that index and the number; 0
  // when there is none or the bytes it needs lie outside.
  std::uint32_t MappedToken(const void *Guid, std::uint32_t External) const;

  // The raw descriptor of token Token (1 to TokenCount), when inside.
  std::optional<std::uint32_t> Descriptor(std::uint32_t Token) const;
  // The number of SIZE_TABLE entries the token owns (0 for a typed token).
  std::uint32_t RunLength(std::uint32_t Token) const;
  // The run start of token Token: the sum of the lower tokens' runs.
  std::uint32_t RunStart(std::uint32_t Token) const;
  // The list position the module serves for SKU id Sku: the first holding
  // it, else the first holding 0, else position 0; none for an empty list.
  static std::optional<std::uint32_t> ChoosePosition(const std::vector<std::uint8_t> &Ids, std::uint8_t Sku);

  // Token Token decoded for current SKU id Sku, with the violations met on
  // the way; a number outside 1 to TokenCount decodes to one violation.
  // With Elements::Selected only the element serving Sku is decoded:
  // Elements then holds it alone, and the token's violations are its own.
  enum class Elements { All, Selected };
  DecodedToken Decode(std::uint32_t Token, std::uint8_t Sku, Elements Which = Elements::All) const;
  DecodedToken Decode(std::uint32_t Token) const { return Decode(Token, CurrentSku_); }

 private:
  // The parts of Decode (image_view_decode.cpp).
  void DecodeAreaSize(DecodedToken &Token) const;
  bool DecodeSkuElements(DecodedToken &Token, std::uint32_t Offset, std::uint8_t Sku, Elements Which) const;
  std::optional<std::uint32_t> DecodeSkuList(DecodedToken &Token, std::uint32_t Offset) const;
  void DecodeElement(DecodedToken &Token, std::uint32_t Position, std::uint32_t ElementOffset) const;
  void DecodeVariable(DecodedToken &Token, std::uint32_t Position, DecodedElement &Element) const;
  void ReadCurrentSize(DecodedToken &Token) const;

  std::span<const std::uint8_t> Image_;
  bool HasHeader_ = false;
  std::uint32_t ImageLength_ = 0, ZeroInitLength_ = 0, TokenTable_ = 0, ExternalMap_ = 0, GuidTable_ = 0,
                StringPool_ = 0, SizeTable_ = 0, TokenCount_ = 0, ExternalCount_ = 0, GuidCount_ = 0;
  std::uint8_t CurrentSku_ = 0;
  // RunStarts_[k]: run start of token k + 1, with one entry past the last token.
  std::vector<std::uint32_t> RunStarts_;
  // Names decoded so far, by database offset: tokens that share a head
  // share its names, which are then read once, whatever their length.
  mutable std::map<std::uint64_t, std::shared_ptr<const std::u16string>> Names_;
};

}  // namespace cfgdb::check
