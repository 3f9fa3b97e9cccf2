// Builds configuration database images from short descriptions: one call
// per token, the builder lays out every table and answers where each token
// landed. Tests use it directly; `cfgdb compile` reaches it through the TOML
// front end in image_source.h. Errors are values (cfgdb::ErrorOr): Build()
// never throws.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <cfgdb/config_database.h>
#include <cfgdb_host/error.h>

namespace cfgdb::image {

using Bytes = std::vector<std::uint8_t>;

// An EFI_GUID in its 16-byte image form (first three fields little-endian).
struct Guid {
  std::array<std::uint8_t, 16> Bytes{};

  // Accepts "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX", with or without braces.
  static std::optional<Guid> Parse(std::string_view Text);
  static Guid FromEfi(const EFI_GUID &TheGuid);
  EFI_GUID ToEfi() const;
  std::string ToString() const;
  bool operator==(const Guid &) const = default;
};

// Byte helpers for values. Le() stores the low `Width` bytes of `Value`.
Bytes Le(std::uint64_t Value, unsigned Width);
Bytes Ascii(std::string_view Text, bool Nul = false);
Bytes Utf16(std::string_view Text, bool Nul = false);  // text is UTF-8
std::u16string Utf16String(std::string_view Text);     // UTF-8 to UTF-16
// Hex digits with optional separators (space, '-', ':', '_'); nullopt when malformed.
std::optional<Bytes> ParseHex(std::string_view Text);

enum class Kind : std::uint32_t {
  Data = TOKEN_KIND_DATA,
  String = TOKEN_KIND_STRING,
  Fixed = TOKEN_KIND_FIXED,
  Variable = TOKEN_KIND_VARIABLE,
  VariableString = TOKEN_KIND_VARIABLE_STRING,
  Raw = 0xFFFFFFFFu,  // a descriptor given verbatim
};
const char *KindName(Kind TokenKind);

// Where each field of a description was written ("board.toml:12:5"), by
// field name, so that a message about a field points at it.
using FieldOrigins = std::map<std::string, std::string>;

// One value of a token: the only one of a token without the SKU flag, or
// the one of a SKU list position.
struct Element {
  std::uint8_t Sku = 0;                        // SKU id (SKU-enabled tokens only)
  Bytes Value{};                               // initial bytes; zero-padded to the area
  std::optional<std::uint16_t> CurrentSize{};  // buffers; default Value.size()
  std::uint32_t Address = 0;                   // fixed: ValueAddress
  std::optional<Guid> Vendor{};                // variable kinds: vendor GUID
  std::optional<std::uint16_t> VendorIndex{};  // variable kinds: literal GuidIndex instead
  std::u16string VariableName{};               // variable kinds: stored with a NUL
  std::uint16_t ValueOffset = 0;               // variable kinds: ValueOffset
  std::string Origin{};                        // where it was written ("board.toml:12:5"), for messages
  FieldOrigins Fields{};                       // where its fields were written (the token's, inherited, too)
};

struct TokenDef {
  std::string Name{};
  Kind TokenKind = Kind::Data;
  unsigned DatumSize = 0;                               // 1, 2, 4, 8 typed; 0 buffer
  bool Bool = false;                                    // typed bool: its value is 0 or 1
  std::optional<unsigned> DatumSizeBits{};              // descriptor datum size instead of DatumSize
  std::optional<std::uint16_t> MaxSize{};               // buffers; default the longest value
  bool Sku = false;                                     // SKU-enabled: one element per list position
  bool External = false;                                // numbered after the plain local tokens
  bool ZeroTail = false;                                // value areas at offsets >= ImageLength
  std::uint32_t ExtraBits = 0;                          // ORed into the descriptor
  std::optional<std::uint32_t> KindBits{};              // replaces descriptor bits 28-31
  std::optional<std::vector<std::uint16_t>> SizeRun{};  // replaces the SIZE_TABLE run
  std::uint32_t Descriptor = 0;                         // raw: the descriptor
  std::optional<Bytes> RawArea{};                       // raw: bytes placed in the data area,
                                                        // their offset ORed into the descriptor
  std::vector<Element> Elements{};                      // the values: exactly one unless sku
  std::string Origin{};                                 // where it was written, for messages
  FieldOrigins Fields{};                                // where its own fields were written
};

// Handle of a token added to a builder; Image::Number gives its number.
struct Token {
  std::uint32_t Id = 0;
  bool operator==(const Token &) const = default;
};

struct HeaderDef {
  std::uint8_t CurrentSku = 0;
  std::uint32_t ZeroInitLength = 0;        // at least this; grows for zero-tail tokens
  std::array<std::uint8_t, 20> Unused0{};  // bytes 0-19
  std::array<std::uint8_t, 8> Unused48{};  // bytes 48-55
  std::uint32_t FirstTableOffset = 64;     // where the token table starts
  Bytes FileTail{};                        // bytes the file holds after the image, beyond ImageLength
  // Written instead of the computed values; nothing else moves.
  std::optional<std::uint32_t> ImageLength, TokenTableOffset, ExternalMapOffset, SpaceGuidTableOffset, StringPoolOffset,
      SizeTableOffset;
  std::optional<std::uint16_t> TokenCount, ExternalTokenCount, SpaceGuidCount;
  // The SKU ids the board has, when declared: every SKU list and the
  // current SKU must keep to them.
  std::optional<std::vector<std::uint8_t>> Skus{};
  std::string SkusOrigin{};
  std::string ZeroInitLengthOrigin{};  // where zero_init_length was written, for messages
};

// One external-map entry as written, for readers of the image.
struct MapLayout {
  std::uint32_t ExternalNumber = 0;
  std::uint32_t Local = 0;
  std::uint16_t SpaceIndex = 0;
};

// Where one element of a token landed. All offsets are database offsets
// except the Pool* ones, which count from StringPoolOffset.
struct ElementLayout {
  std::uint8_t Sku = 0;
  std::uint32_t ElementOffset = 0;           // the element: descriptor offset, or value-array entry
  std::uint32_t Value = 0;                   // value area: data value, string area, default area;
                                             // for fixed, the FIXED_VALUE_HEAD
  std::optional<std::uint32_t> Pool;         // string area or default string in the pool
  std::optional<std::uint32_t> PoolName;     // variable name in the pool
  std::optional<std::uint32_t> DefaultHead;  // variable_string: the default's STRING_VALUE_HEAD
  std::uint32_t AreaSize = 0;                // bytes of the value area
};

struct TokenLayout {
  std::string Name;
  std::uint32_t Number = 0;
  Kind TokenKind = Kind::Data;
  bool Bool = false;  // a typed bool, which holds 0 or 1
  bool Sku = false;
  bool External = false;
  unsigned DatumSize = 0;  // 1, 2, 4, 8 typed; 0 buffer
  std::uint32_t Descriptor = 0;
  std::uint32_t DescriptorOffset = 0;  // where the descriptor sits in the token table
  std::uint32_t Head = 0;              // descriptor's offset field
  std::optional<std::uint32_t> SkuList;
  std::vector<ElementLayout> Elements;
  std::optional<std::uint32_t> RunStart;  // in entries from SizeTableOffset
  std::vector<std::uint16_t> Run;         // the run's entries
};

struct Image {
  image::Bytes Bytes;  // exactly ImageLength bytes (the computed one)
  std::uint32_t ImageLength = 0, ZeroInitLength = 0;
  std::uint32_t TokenTable = 0, ExternalMap = 0, GuidTable = 0, SizeTable = 0, DataArea = 0, StringPool = 0;
  std::uint32_t TokenCount = 0, ExternalTokenCount = 0, GuidCount = 0;
  std::vector<TokenLayout> Tokens;      // in token-number order
  std::vector<std::uint32_t> NumberOf;  // by Token::Id
  std::vector<MapLayout> Map;           // in map order
  std::vector<Guid> Guids;              // the GUID table
  std::vector<std::string> GuidNames;   // by GUID index; empty where unnamed
  std::vector<std::string> Warnings;    // sound but doubtful choices, one line each

  std::uint32_t Number(Token Tok) const { return NumberOf.at(Tok.Id); }
  const TokenLayout &Layout(Token Tok) const { return Tokens.at(Number(Tok) - 1); }
  std::uint32_t Head(Token Tok) const { return Layout(Tok).Head; }
  std::uint32_t ElementOffset(Token Tok, std::size_t Position = 0) const {
    return Layout(Tok).Elements.at(Position).ElementOffset;
  }
  std::uint32_t Value(Token Tok, std::size_t Position = 0) const { return Layout(Tok).Elements.at(Position).Value; }
  std::uint32_t Pool(Token Tok, std::size_t Position = 0) const {
    return Layout(Tok).Elements.at(Position).Pool.value();
  }
  std::uint32_t PoolName(Token Tok, std::size_t Position = 0) const {
    return Layout(Tok).Elements.at(Position).PoolName.value();
  }
  std::uint32_t SkuList(Token Tok) const { return Layout(Tok).SkuList.value(); }
  std::uint32_t RunStart(Token Tok) const { return Layout(Tok).RunStart.value(); }
  // Database offset of entry k of the token's run (0 is the maximum).
  std::uint32_t SizeEntry(Token Tok, std::uint32_t K = 0) const {
    return SizeTable + sizeof(SIZE_TABLE_ENTRY) * (RunStart(Tok) + K);
  }
  std::uint32_t GuidEntry(std::uint32_t Index) const { return GuidTable + sizeof(EFI_GUID) * Index; }
  std::uint32_t MapEntry(std::uint32_t Index) const { return ExternalMap + sizeof(EXTERNAL_TOKEN_ENTRY) * Index; }
  // The working database the module starts from: the image and its zero tail.
  image::Bytes WorkingDatabase() const;
  // A human-readable listing of where everything landed.
  std::string Describe() const;
};

class ImageBuilder {
 public:
  // With AllowOdd(false), as the image source reader sets it, a builder
  // refuses every board that breaks a rule the module relies on (GUID-table,
  // map, SKU-list and address clashes, the HOB limits) and checks each image
  // it builds as `cfgdb check` would. By default, for tests of odd images,
  // the layout follows the descriptions as given.
  void AllowOdd(bool Allow = true) { AllowOdd_ = Allow; }
  bool OddAllowed() const { return AllowOdd_; }

  Token Add(TokenDef Def);
  // Changes a token after adding it (odd bits, overrides).
  TokenDef &Def(Token Tok) { return Defs_.at(Tok.Id); }
  HeaderDef &Header() { return Header_; }

  // Typed data (width 1, 2, 4 or 8), booleans, buffers and strings.
  Token Data(unsigned Width, std::uint64_t Value, std::string Name = {});
  Token Data8(std::uint8_t Value, std::string Name = {}) { return Data(1, Value, std::move(Name)); }
  Token Data16(std::uint16_t Value, std::string Name = {}) { return Data(2, Value, std::move(Name)); }
  Token Data32(std::uint32_t Value, std::string Name = {}) { return Data(4, Value, std::move(Name)); }
  Token Data64(std::uint64_t Value, std::string Name = {}) { return Data(8, Value, std::move(Name)); }
  Token Bool(bool Value, std::string Name = {});
  Token Buffer(Bytes Value, std::uint16_t MaxSize, std::string Name = {});
  Token String(Bytes Value, std::uint16_t MaxSize, std::string Name = {});
  // Fixed-address: typed (width 1-8) or buffer (width 0, with MaxSize).
  Token Fixed(unsigned Width, std::uint32_t Address, std::uint16_t MaxSize = 0, std::string Name = {});
  // Variable-backed: typed (width 1-8) or buffer (width 0); default bytes.
  Token Variable(const Guid &Vendor, std::string_view VariableName, std::uint16_t ValueOffset, unsigned Width,
                 Bytes DefaultValue, std::uint16_t MaxSize = 0, std::string Name = {});
  Token VariableString(const Guid &Vendor, std::string_view VariableName, std::uint16_t ValueOffset,
                       Bytes DefaultString, std::uint16_t MaxSize, std::string Name = {});
  // SKU-enabled data and strings: one (SKU id, value) per list position.
  Token DataSku(unsigned Width, std::vector<std::pair<std::uint8_t, std::uint64_t>> Values, std::string Name = {});
  Token BufferSku(std::uint16_t MaxSize, std::vector<std::pair<std::uint8_t, Bytes>> Values, std::string Name = {});
  Token StringSku(std::uint16_t MaxSize, std::vector<std::pair<std::uint8_t, Bytes>> Values, std::string Name = {});
  // A descriptor written verbatim. Its SIZE_TABLE run is `SizeRun` when
  // given, else what the module computes from the descriptor (entries 0).
  Token Raw(std::uint32_t Descriptor, std::vector<std::uint16_t> SizeRun = {}, std::string Name = {});
  // Bytes placed in the data area; their offset is ORed into `Descriptor`.
  Token RawArea(std::uint32_t Descriptor, Bytes Area, std::vector<std::uint16_t> SizeRun = {}, std::string Name = {});

  // GUID table: AddGuid always appends (duplicates allowed); InternGuid
  // answers the first equal entry, appending when there is none.
  std::uint16_t AddGuid(const Guid &TheGuid, std::string Name = {}, std::string Origin = {});
  std::uint16_t InternGuid(const Guid &TheGuid);

  // External map entries, in call order. Mapping a token makes it external.
  void Map(Token Tok, const Guid &Space, std::uint32_t ExternalNumber, std::string Origin = {});
  void Map(Token Tok, std::uint16_t SpaceIndex, std::uint32_t ExternalNumber, std::string Origin = {},
           FieldOrigins Fields = {});
  // An entry with a literal LocalToken; marks no token external.
  void MapRaw(std::uint16_t LocalToken, std::uint16_t SpaceIndex, std::uint32_t ExternalNumber);

  ErrorOr<Image> Build() const;

 private:
  // Build in three steps: plan the tokens, place them, emit the bytes.
  struct Planned;
  struct PoolPlan;
  struct Spot;
  struct ElementSpots;
  struct TokenSpots;
  struct Plan;
  struct Placement;
  struct DataCursor;
  ErrorOr<Plan> PlanTokens() const;
  ErrorOr<Placement> Place(const Plan &ThePlan) const;
  ErrorOr<Image> Emit(const Plan &ThePlan, Placement Placed) const;
  // The parts of each step (image_builder_plan.cpp, _place.cpp, _emit.cpp).
  ErrorOr<Planned> PlanToken(std::uint32_t Id, bool External, std::vector<Guid> &Guids) const;
  ErrorOr<void> PlanArea(Planned &P, const std::string &Label) const;
  ErrorOr<void> PlanContents(Planned &P, const std::string &Label, std::vector<Guid> &Guids) const;
  ErrorOr<void> PlanRun(Planned &P, const std::string &Label) const;
  Image PlaceTables(const Plan &ThePlan) const;
  std::uint64_t PlacePool(const Plan &ThePlan, std::vector<std::vector<PoolPlan>> &Pools,
                          std::vector<std::uint64_t> &Footprint) const;
  TokenSpots PlaceValues(const Planned &P, DataCursor &Values) const;
  void PlaceElements(const Planned &P, DataCursor &Values, TokenSpots &S) const;
  void PlaceElementAreas(const Planned &P, DataCursor &Values, TokenSpots &S) const;
  ErrorOr<void> EmitHeader(Image &Img) const;
  void EmitTables(Image &Img, const std::vector<Guid> &Guids) const;
  ErrorOr<TokenLayout> EmitToken(Image &Img, std::size_t N, const Planned &P, const Placement &Placed,
                                 std::uint32_t &RunStart) const;
  TokenLayout LayoutRecord(const Image &Img, std::size_t N, const Planned &P) const;
  ErrorOr<void> EmitElements(Image &Img, std::size_t N, const Planned &P, const Placement &Placed,
                             TokenLayout &Layout) const;
  ElementLayout EmitElement(Image &Img, const Planned &P, std::size_t E, const ElementSpots &Es,
                            const PoolPlan &Pool) const;
  void EmitElementValue(Image &Img, const Planned &P, std::size_t E, const ElementSpots &Es, const PoolPlan &Pool,
                        ElementLayout &El) const;
  void EmitRun(Image &Img, const Planned &P, TokenLayout &Layout, std::uint32_t &RunStart) const;
  // The rules of a sound board (image_builder_checks.cpp), skipped for odd
  // images.
  ErrorOr<void> CheckMap(const std::vector<bool> &External) const;
  ErrorOr<void> CheckGuids() const;
  ErrorOr<void> CheckTokens(const Plan &ThePlan, std::vector<std::string> &Warnings) const;
  struct KnownSkus;
  struct ValueSpans;
  ErrorOr<KnownSkus> CollectSkus(const Plan &ThePlan) const;
  ErrorOr<void> CheckSkuList(const Planned &P, const KnownSkus &Skus, std::vector<std::string> &Warnings) const;
  ErrorOr<void> CheckElementPlaces(const Plan &ThePlan, const Planned &P, ValueSpans &Spans) const;
  ErrorOr<void> CheckOverlaps(ValueSpans &Spans) const;
  ErrorOr<void> CheckHobLimits(const Plan &ThePlan, const Image &Img,
                               const std::vector<std::uint64_t> &Footprint) const;
  ErrorOr<void> CheckBuilt(const Plan &ThePlan, const Image &Img) const;
  // What is too large, put at the field of the token that takes the most bytes.
  Error AtLargestToken(const Plan &ThePlan, const std::vector<std::uint64_t> &Footprint, const std::string &What) const;

 private:
  struct MapEntry {
    std::optional<Token> Tok{};
    std::uint16_t Local = 0;
    std::uint16_t SpaceIndex = 0;
    std::uint32_t Number = 0;
    std::string Origin{};
    FieldOrigins Fields{};
  };
  struct GuidSource {
    std::string Name, Origin;
  };
  std::vector<TokenDef> Defs_;
  std::vector<Guid> Guids_;
  std::vector<GuidSource> GuidSources_;  // beside guids_
  std::vector<MapEntry> Map_;
  HeaderDef Header_;
  bool AllowOdd_ = true;
};

}  // namespace cfgdb::image
