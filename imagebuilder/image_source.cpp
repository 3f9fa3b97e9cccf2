// The TOML front end: reads an image source and replays it as builder calls.
// Every field is checked where it stands, so a message can name its line.
#include "image_source.h"

#include <algorithm>
#include <map>

#include <cfgdb_host/read_file.h>
#include <fmt/format.h>

#include "names.h"
#include "toml_parser.h"
#include "value_rules.h"

namespace cfgdb::image {

namespace {

// Whether an element stands alone on its token or in the token's SKU list.
enum class ElementPlace { Single, InSkuList };

class SourceReader {
 public:
  explicit SourceReader(std::string_view FileName) : File_(FileName) {}

  ErrorOr<ImageBuilder> Read(const toml::table &Root);

 private:
  using Fields = std::map<std::string, const toml::node *>;

  Error Fail(const toml::source_region &Where, std::string_view Field, std::string_view What) const {
    std::string Text = fmt::format("{}:{}:{}: ", File_, Where.begin.line, Where.begin.column);
    if (!Context_.empty()) Text += Context_ + ": ";
    if (!Field.empty()) Text += "field " + Quoted(Field) + ": ";
    Text += What;
    return Error{std::move(Text)};
  }
  Error Fail(const toml::node &Node, std::string_view Field, std::string_view What) const {
    return Fail(Node.source(), Field, What);
  }

  std::string Origin(const toml::node &Node) const {
    return fmt::format("{}:{}:{}", File_, Node.source().begin.line, Node.source().begin.column);
  }

  // Fields that exist to build images the module must never meet, for tests
  // of the module and of the checker: refused unless the source opts in.
  ErrorOr<void> RequireOdd(const toml::node &Node, std::string_view Field) const {
    if (!AllowOdd_)
      return Fail(Node, Field, "builds an odd image, for tests only; allowed with [test] allow_odd = true");
    return {};
  }

  // The table's fields, refusing any that `Allowed` does not name.
  ErrorOr<Fields> Collect(const toml::table &Table, std::initializer_list<std::string_view> Allowed) const {
    Fields FieldNodes;
    for (auto &&[key, node] : Table) {
      bool Known = false;
      for (std::string_view Name : Allowed) Known = Known || key.str() == Name;
      if (!Known) return Fail(key.source(), key.str(), "unknown field");
      FieldNodes[std::string(key.str())] = &node;
    }
    return FieldNodes;
  }

  static const toml::node *Find(const Fields &FieldNodes, const std::string &Name) {
    const auto Found = FieldNodes.find(Name);
    return Found == FieldNodes.end() ? nullptr : Found->second;
  }

  ErrorOr<std::string> String(const toml::node &Node, std::string_view Field) const {
    if (!Node.is_string()) return Fail(Node, Field, "expected a string");
    return std::string(Node.as_string()->get());
  }

  ErrorOr<bool> Boolean(const toml::node &Node, std::string_view Field) const {
    if (!Node.is_boolean()) return Fail(Node, Field, "expected true or false");
    return Node.as_boolean()->get();
  }

  // A value rule's answer, a failure put at this node.
  template <typename T>
  ErrorOr<T> Ruled(const toml::node &Node, std::string_view Field, ErrorOr<T> Answer) const {
    if (Answer.IsError()) return Fail(Node, Field, Answer.GetError().Message);
    return Answer;
  }

  // An integer, or a numeric string for 64-bit values beyond TOML's range.
  ErrorOr<std::uint64_t> Number(const toml::node &Node, std::string_view Field, std::uint64_t Max) const {
    if (const auto *Integer = Node.as_integer()) {
      if (Integer->get() < 0) return Fail(Node, Field, "must not be negative");
      return Ruled(Node, Field, NumberAtMost(static_cast<std::uint64_t>(Integer->get()), Max));
    }
    if (const auto *Text = Node.as_string()) return Ruled(Node, Field, NumberText(Text->get(), Max));
    return Fail(Node, Field, "expected a number");
  }

  ErrorOr<Bytes> HexField(const toml::node &Node, std::string_view Field) const {
    const auto Content = ParseHex(CFGDB_TRY(String(Node, Field)));
    if (!Content) return Fail(Node, Field, "expected hex bytes such as \"01 02 ff\"");
    return *Content;
  }

  ErrorOr<std::vector<std::uint16_t>> Run(const toml::node &Node, std::string_view Field) const {
    const auto *Array = Node.as_array();
    if (!Array) return Fail(Node, Field, "expected an array of 16-bit sizes");
    std::vector<std::uint16_t> TheRun;
    for (const toml::node &Entry : *Array)
      TheRun.push_back(static_cast<std::uint16_t>(CFGDB_TRY(Number(Entry, Field, 0xFFFF))));
    return TheRun;
  }

  ErrorOr<Guid> GuidText(const toml::node &Node, std::string_view Field) const {
    const std::string Text = CFGDB_TRY(String(Node, Field));
    const auto TheGuid = Guid::Parse(Text);
    if (!TheGuid) return Fail(Node, Field, Quoted(Text) + " is not a GUID (XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX)");
    return *TheGuid;
  }

  // A GUID reference: a [[guid]] name, whose index it answers, or GUID text.
  ErrorOr<std::variant<std::uint16_t, Guid>> GuidRef(const toml::node &Node, std::string_view Field) const {
    const std::string Text = CFGDB_TRY(String(Node, Field));
    const auto Named = GuidNames_.find(Text);
    if (Named != GuidNames_.end()) return std::variant<std::uint16_t, Guid>(Named->second);
    if (const auto TheGuid = Guid::Parse(Text)) return std::variant<std::uint16_t, Guid>(*TheGuid);
    return Fail(Node, Field, Quoted(Text) + " is neither a [[guid]] name nor a GUID");
  }

  // Names by their key (names.h): the spelling and place of each.
  using NameKeys = std::map<std::string, std::pair<std::string, std::string>>;

  // Name, of a token or a GUID, as a C identifier that no other of Seen
  // spells the same ignoring case.
  ErrorOr<void> CheckName(const toml::node &Node, const std::string &Name, NameKeys &Seen) const {
    if (const std::optional<std::string> Fault = NameFault(Name)) return Fail(Node, "name", *Fault);
    const auto [Found, Fresh] = Seen.emplace(NameKey(Name), std::pair{Name, Origin(Node)});
    if (Fresh) return {};
    const auto &[Spelling, Place] = Found->second;
    if (Spelling == Name) return Fail(Node, "name", fmt::format("defined twice (first at {})", Place));
    return Fail(Node, "name",
                fmt::format("\"{}\" and \"{}\" at {} differ only in case; names are unique ignoring case, as the "
                            "header's macros are",
                            Name, Spelling, Place));
  }

  ErrorOr<void> ReadTest(const toml::node &Node);
  ErrorOr<void> ReadHeader(const toml::node &Node);
  ErrorOr<void> ReadGuid(const toml::node &Node);
  ErrorOr<void> ReadToken(const toml::node &Node);
  ErrorOr<void> ReadMap(const toml::node &Node, std::size_t Index);
  // One element's fields, and the context its messages carry.
  struct ElementSource {
    Fields Nodes;
    std::string Context;
  };
  ErrorOr<Element> ReadElement(const Fields &FieldNodes, const TokenDef &Def, const toml::node &Table,
                               ElementPlace Place) const;
  ErrorOr<void> CheckElements(const TokenDef &Def, const toml::node *ZeroTail,
                              const std::vector<ElementSource> &Sources);

  std::string File_;
  bool AllowOdd_ = false;
  std::string Context_;
  ImageBuilder Builder_;
  std::map<std::string, std::uint16_t> GuidNames_;
  std::map<std::string, Token> TokenNames_;
  NameKeys TokenKeys_, GuidKeys_;
};

constexpr std::string_view kElementFields[] = {"value",  "hex",          "ascii",        "ascii_z",
                                               "utf16",  "utf16_z",      "current_size", "address",
                                               "vendor", "vendor_index", "variable",     "value_offset"};

ErrorOr<ImageBuilder> SourceReader::Read(const toml::table &Root) {
  Builder_.AllowOdd(false);
  for (auto &&[key, node] : Root) {
    const std::string_view Name = key.str();
    if (Name != "test" && Name != "header" && Name != "guid" && Name != "token" && Name != "map") {
      return Fail(key.source(), Name, "unknown table (expected header, guid, token, map or test)");
    }
  }
  if (const toml::node *Test = Root.get("test")) CFGDB_TRY(ReadTest(*Test));
  if (const toml::node *Header = Root.get("header")) CFGDB_TRY(ReadHeader(*Header));
  auto Each = [&](const char *Name, auto &&Reading) -> ErrorOr<void> {
    const toml::node *Node = Root.get(Name);
    if (!Node) return {};
    const auto *Array = Node->as_array();
    if (!Array) return Fail(*Node, Name, fmt::format("expected [[{}]] tables", Name));
    for (std::size_t I = 0; I < Array->size(); ++I) CFGDB_TRY(Reading(*Array->get(I), I));
    return {};
  };
  CFGDB_TRY(Each("guid", [&](const toml::node &node, std::size_t) { return ReadGuid(node); }));
  CFGDB_TRY(Each("token", [&](const toml::node &node, std::size_t) { return ReadToken(node); }));
  CFGDB_TRY(Each("map", [&](const toml::node &node, std::size_t index) { return ReadMap(node, index); }));
  return std::move(Builder_);
}

ErrorOr<void> SourceReader::ReadTest(const toml::node &Node) {
  Context_ = "test";
  const auto *Table = Node.as_table();
  if (!Table) return Fail(Node, "", "expected a [test] table");
  const Fields FieldNodes = CFGDB_TRY(Collect(*Table, {"allow_odd"}));
  if (const toml::node *Allow = Find(FieldNodes, "allow_odd")) AllowOdd_ = CFGDB_TRY(Boolean(*Allow, "allow_odd"));
  Builder_.AllowOdd(AllowOdd_);
  Context_.clear();
  return {};
}

ErrorOr<void> SourceReader::ReadHeader(const toml::node &Node) {
  Context_ = "header";
  const auto *Table = Node.as_table();
  if (!Table) return Fail(Node, "", "expected a [header] table");
  const Fields FieldNodes =
      CFGDB_TRY(Collect(*Table, {"current_sku", "skus", "zero_init_length", "unused0", "unused48", "image_length",
                                 "token_count", "external_token_count", "space_guid_count", "token_table_offset",
                                 "external_map_offset", "space_guid_table_offset", "string_pool_offset",
                                 "size_table_offset", "first_table_offset", "file_tail"}));
  HeaderDef &Header = Builder_.Header();
  for (const auto &[name, value] : FieldNodes) {
    const bool Kept = name == "current_sku" || name == "skus" || name == "zero_init_length" || name == "unused0" ||
                      name == "unused48";
    if (!Kept) CFGDB_TRY(RequireOdd(*value, name));
    if (name == "skus") {
      const auto *Array = value->as_array();
      if (!Array) return Fail(*value, name, "expected an array of SKU ids, such as [0, 1, 2]");
      std::map<std::uint8_t, const toml::node *> Seen;
      for (const toml::node &Entry : *Array) {
        const auto Id = static_cast<std::uint8_t>(CFGDB_TRY(Number(Entry, name, 0xFF)));
        const auto [first, fresh] = Seen.emplace(Id, &Entry);
        if (!fresh)
          return Fail(Entry, name,
                      fmt::format("SKU id {} is declared twice (first at {})", Id, Origin(*first->second)));
      }
      Header.Skus.emplace();
      for (const auto &[id, entry] : Seen) Header.Skus->push_back(id);
      Header.SkusOrigin = Origin(*value);
    } else if (name == "current_sku") {
      Header.CurrentSku = static_cast<std::uint8_t>(CFGDB_TRY(Number(*value, name, 0xFF)));
    } else if (name == "zero_init_length") {
      Header.ZeroInitLength = static_cast<std::uint32_t>(CFGDB_TRY(Number(*value, name, 0xFFFFFFFF)));
      Header.ZeroInitLengthOrigin = Origin(*value);
    } else if (name == "unused0" || name == "unused48") {
      const Bytes Content = CFGDB_TRY(HexField(*value, name));
      const std::size_t Room = name == "unused0" ? Header.Unused0.size() : Header.Unused48.size();
      if (Content.size() > Room)
        return Fail(*value, name, fmt::format("{} bytes given, room for {}", Content.size(), Room));
      std::copy(Content.begin(), Content.end(), name == "unused0" ? Header.Unused0.begin() : Header.Unused48.begin());
    } else if (name == "token_count" || name == "external_token_count" || name == "space_guid_count") {
      const auto Count = static_cast<std::uint16_t>(CFGDB_TRY(Number(*value, name, 0xFFFF)));
      (name == "token_count"            ? Header.TokenCount
       : name == "external_token_count" ? Header.ExternalTokenCount
                                        : Header.SpaceGuidCount) = Count;
    } else if (name == "file_tail") {
      Header.FileTail = CFGDB_TRY(HexField(*value, name));
    } else if (name == "first_table_offset") {
      // Where the token table starts; the bytes between the header and it stay 0.
      const auto Offset = static_cast<std::uint32_t>(CFGDB_TRY(Number(*value, name, 0xFFFFFF)));
      if (Offset < sizeof(CONFIG_DATABASE_HEADER))
        return Fail(*value, name,
                    fmt::format("{} would put the token table inside the {}-byte header", Offset,
                                sizeof(CONFIG_DATABASE_HEADER)));
      Header.FirstTableOffset = Offset;
    } else {
      const auto Field = static_cast<std::uint32_t>(CFGDB_TRY(Number(*value, name, 0xFFFFFFFF)));
      if (name == "image_length") Header.ImageLength = Field;
      if (name == "token_table_offset") Header.TokenTableOffset = Field;
      if (name == "external_map_offset") Header.ExternalMapOffset = Field;
      if (name == "space_guid_table_offset") Header.SpaceGuidTableOffset = Field;
      if (name == "string_pool_offset") Header.StringPoolOffset = Field;
      if (name == "size_table_offset") Header.SizeTableOffset = Field;
    }
  }
  Context_.clear();
  return {};
}

ErrorOr<void> SourceReader::ReadGuid(const toml::node &Node) {
  Context_ = "guid";
  const auto *Table = Node.as_table();
  if (!Table) return Fail(Node, "", "expected a [[guid]] table");
  const Fields FieldNodes = CFGDB_TRY(Collect(*Table, {"name", "guid"}));
  const toml::node *TheGuid = Find(FieldNodes, "guid");
  if (!TheGuid) return Fail(Node, "guid", "missing");
  std::string Text;
  if (const toml::node *Name = Find(FieldNodes, "name")) {
    Text = CFGDB_TRY(String(*Name, "name"));
    Context_ = "guid " + Quoted(Text);
    CFGDB_TRY(CheckName(*Name, Text, GuidKeys_));
    // A script's GUID word "null" stands for no GUID, so no space is named so.
    if (Text == "null") return Fail(*Name, "name", "\"null\" means no GUID in a script; choose another name");
  }
  const std::uint16_t Index = Builder_.AddGuid(CFGDB_TRY(GuidText(*TheGuid, "guid")), Text, Origin(*TheGuid));
  if (!Text.empty()) GuidNames_.emplace(Text, Index);
  Context_.clear();
  return {};
}

ErrorOr<Element> SourceReader::ReadElement(const Fields &FieldNodes, const TokenDef &Def, const toml::node &Table,
                                           ElementPlace Place) const {
  const Kind TokenKind = Def.TokenKind;
  const unsigned Width = Def.DatumSize;
  const bool Buffer = Width == 0;
  const ValueType Type{Width, Def.Bool};
  Element Elem;
  const bool VariableKind = TokenKind == Kind::Variable || TokenKind == Kind::VariableString;
  int ByteFields = 0;
  for (const auto &[name, node] : FieldNodes) {
    Elem.Fields[name] = Origin(*node);
    const bool ByteField = name == "value" || name == "hex" || name == "ascii" || name == "ascii_z" ||
                           name == "utf16" || name == "utf16_z";
    if (ByteField) {
      if (TokenKind == Kind::Fixed) return Fail(*node, name, "a fixed-address value lies at its address; give address");
      if (++ByteFields > 1) return Fail(*node, name, "give only one of value, hex, ascii, ascii_z, utf16, utf16_z");
    }
    if (name == "value") {
      if (Buffer) return Fail(*node, name, "a buffer takes hex, ascii, ascii_z, utf16 or utf16_z");
      if (node->is_boolean()) {
        Elem.Value = CFGDB_TRY(Ruled(*node, name, TypedValue(node->as_boolean()->get() ? 1 : 0, Type)));
      } else if (Def.Bool && node->is_string()) {
        return Fail(*node, name, fmt::format("{}, not the text {}", kBoolValues, Quoted(node->as_string()->get())));
      } else if (Def.Bool && !node->is_integer()) {
        return Fail(*node, name, std::string(kBoolValues));
      } else {
        const std::uint64_t Parsed = CFGDB_TRY(Number(*node, name, LargestValue(Width)));
        Elem.Value = CFGDB_TRY(Ruled(*node, name, TypedValue(Parsed, Type)));
      }
    } else if (ByteField) {
      Bytes Given;
      if (name == "hex") {
        Given = CFGDB_TRY(HexField(*node, name));
      } else if (name.starts_with("ascii")) {
        Given = CFGDB_TRY(Ruled(*node, name, AsciiText(CFGDB_TRY(String(*node, name)), name == "ascii_z")));
      } else {
        Given = Utf16(CFGDB_TRY(String(*node, name)), name == "utf16_z");
      }
      if (!Buffer) {
        Elem.Value = CFGDB_TRY(Ruled(*node, name, TypedBytes(std::move(Given), Width)));
      } else if (Def.MaxSize) {
        Elem.Value = CFGDB_TRY(Ruled(*node, name, BufferBytes(std::move(Given), *Def.MaxSize)));
      } else {
        Elem.Value = std::move(Given);
      }
    } else if (name == "current_size") {
      if (!Buffer) return Fail(*node, name, "only buffer tokens have a current size");
      Elem.CurrentSize = static_cast<std::uint16_t>(CFGDB_TRY(Number(*node, name, 0xFFFF)));
      if (Def.MaxSize && TokenKind != Kind::Fixed)
        CFGDB_TRY(Ruled(*node, name, CurrentSize(*Elem.CurrentSize, *Def.MaxSize)));
    } else if (name == "address") {
      if (TokenKind != Kind::Fixed) return Fail(*node, name, "only fixed-address tokens have an address");
      Elem.Address = static_cast<std::uint32_t>(CFGDB_TRY(Number(*node, name, 0xFFFFFFFF)));
    } else if (name == "vendor" || name == "vendor_index" || name == "variable" || name == "value_offset") {
      if (!VariableKind) return Fail(*node, name, "only variable and variable_string tokens have it");
      if (name == "vendor") {
        const auto Ref = CFGDB_TRY(GuidRef(*node, name));
        if (const auto *Index = std::get_if<std::uint16_t>(&Ref)) {
          Elem.VendorIndex = *Index;
        } else {
          Elem.Vendor = std::get<Guid>(Ref);
        }
      } else if (name == "vendor_index") {
        CFGDB_TRY(RequireOdd(*node, name));
        Elem.VendorIndex = static_cast<std::uint16_t>(CFGDB_TRY(Number(*node, name, 0xFFFF)));
      } else if (name == "variable") {
        Elem.VariableName = Utf16String(CFGDB_TRY(String(*node, name)));
      } else {
        Elem.ValueOffset = static_cast<std::uint16_t>(CFGDB_TRY(Number(*node, name, 0xFFFF)));
      }
    }
  }
  // A missing field is reported where the element (or the token) begins.
  const char *Missing = Place == ElementPlace::InSkuList ? "missing in this SKU element and on the token" : "missing";
  if (VariableKind && !Elem.Vendor && !Elem.VendorIndex) return Fail(Table, "vendor", Missing);
  if (TokenKind == Kind::Fixed && !AllowOdd_ && !FieldNodes.count("address")) return Fail(Table, "address", Missing);
  return Elem;
}

// What the elements of one token hold against each other and against the
// token: a buffer without max_size is as large as its longest value, and a
// value in the zero tail is all zero. Each element's fields and the context
// its messages carry stand beside it in Sources.
ErrorOr<void> SourceReader::CheckElements(const TokenDef &Def, const toml::node *ZeroTail,
                                          const std::vector<ElementSource> &Sources) {
  const std::string TokenContext = Context_;
  auto ByteFieldOf = [](const Fields &FieldNodes) -> std::pair<std::string, const toml::node *> {
    for (const auto &[name, node] : FieldNodes) {
      if (name == "value" || name == "hex" || name.starts_with("ascii") || name.starts_with("utf16"))
        return {name, node};
    }
    return {"", nullptr};
  };
  if (ZeroTail && Def.ZeroTail && Def.TokenKind != Kind::Data && Def.TokenKind != Kind::Variable) {
    return Fail(*ZeroTail, "zero_tail", "only data and variable values can lie in the zero tail");
  }
  const bool Buffer = Def.DatumSize == 0 && Def.TokenKind != Kind::Fixed;
  std::size_t Longest = 0;
  for (const Element &Elem : Def.Elements) Longest = std::max(Longest, Elem.Value.size());
  for (std::size_t E = 0; E < Def.Elements.size(); ++E) {
    const Element &Elem = Def.Elements[E];
    Context_ = Sources[E].Context;
    const auto [field, node] = ByteFieldOf(Sources[E].Nodes);
    if (Buffer && !Def.MaxSize && node) CFGDB_TRY(Ruled(*node, field, BufferBytes(Elem.Value, 0xFFFF)));
    if (Def.ZeroTail && node &&
        std::any_of(Elem.Value.begin(), Elem.Value.end(), [](std::uint8_t B) { return B != 0; })) {
      return Fail(*node, field, "the value lies in the zero tail, which holds only zeros");
    }
    const toml::node *Current = Find(Sources[E].Nodes, "current_size");
    if (Buffer && !Def.MaxSize && Current && Elem.CurrentSize && *Elem.CurrentSize > Longest) {
      return Fail(*Current, "current_size",
                  fmt::format("current size {} exceeds the maximum size {}, the longest value, as no max_size is given",
                              *Elem.CurrentSize, Longest));
    }
  }
  Context_ = TokenContext;
  return {};
}

ErrorOr<void> SourceReader::ReadToken(const toml::node &Node) {
  const auto *Table = Node.as_table();
  Context_ = "token";
  if (!Table) return Fail(Node, "", "expected a [[token]] table");
  std::vector<std::string_view> Allowed = {"name",       "kind",      "type",     "datum_size",
                                           "max_size",   "sku",       "external", "zero_tail",
                                           "extra_bits", "kind_bits", "size_run", "descriptor"};
  Allowed.insert(Allowed.end(), std::begin(kElementFields), std::end(kElementFields));
  // The name first, so that every later message can carry it.
  const toml::node *NameNode = Table->get("name");
  if (!NameNode) return Fail(Node, "name", "missing");
  const std::string Name = CFGDB_TRY(String(*NameNode, "name"));
  Context_ = "token " + Quoted(Name);
  Fields FieldNodes;
  for (auto &&[key, value] : *Table) {
    if (std::find(Allowed.begin(), Allowed.end(), key.str()) == Allowed.end()) {
      return Fail(key.source(), key.str(), "unknown field");
    }
    FieldNodes[std::string(key.str())] = &value;
  }
  CFGDB_TRY(CheckName(*NameNode, Name, TokenKeys_));

  const toml::node *KindNode = Find(FieldNodes, "kind");
  if (!KindNode) return Fail(Node, "kind", "missing");
  const std::string KindText = CFGDB_TRY(String(*KindNode, "kind"));
  static const std::map<std::string, Kind> kKinds = {{"data", Kind::Data},
                                                     {"string", Kind::String},
                                                     {"fixed", Kind::Fixed},
                                                     {"variable", Kind::Variable},
                                                     {"variable_string", Kind::VariableString},
                                                     {"raw", Kind::Raw}};
  const auto KindFound = kKinds.find(KindText);
  if (KindFound == kKinds.end()) {
    return Fail(*KindNode, "kind",
                fmt::format("unknown kind {} (data, string, fixed, variable, variable_string, raw)", Quoted(KindText)));
  }
  TokenDef Def;
  Def.Name = Name;
  Def.TokenKind = KindFound->second;
  Def.Origin = Origin(Node);
  for (const auto &[field, value] : FieldNodes) Def.Fields[field] = Origin(*value);

  if (Def.TokenKind == Kind::Raw) {
    CFGDB_TRY(RequireOdd(*KindNode, "kind"));
    for (const auto &[field, value] : FieldNodes) {
      if (field != "name" && field != "kind" && field != "descriptor" && field != "hex" && field != "size_run" &&
          field != "external") {
        return Fail(*value, field, "a raw token takes only descriptor, hex, size_run and external");
      }
    }
    const toml::node *Descriptor = Find(FieldNodes, "descriptor");
    if (!Descriptor) return Fail(Node, "descriptor", "missing");
    Def.Descriptor = static_cast<std::uint32_t>(CFGDB_TRY(Number(*Descriptor, "descriptor", 0xFFFFFFFF)));
    if (const toml::node *Hex = Find(FieldNodes, "hex")) Def.RawArea = CFGDB_TRY(HexField(*Hex, "hex"));
  } else {
    if (const toml::node *Descriptor = Find(FieldNodes, "descriptor")) {
      return Fail(*Descriptor, "descriptor", "only raw tokens take a descriptor");
    }
    const bool StringKind = Def.TokenKind == Kind::String || Def.TokenKind == Kind::VariableString;
    std::string Type = StringKind ? "buffer" : "";
    if (const toml::node *TypeNode = Find(FieldNodes, "type")) {
      Type = CFGDB_TRY(String(*TypeNode, "type"));
      if (StringKind && Type != "buffer") return Fail(*TypeNode, "type", "string tokens are always buffers");
    } else if (!StringKind) {
      return Fail(Node, "type", "missing (u8, u16, u32, u64, bool or buffer)");
    }
    static const std::map<std::string, unsigned> kTypes = {{"u8", 1},  {"u16", 2},  {"u32", 4},
                                                           {"u64", 8}, {"bool", 1}, {"buffer", 0}};
    const auto TypeFound = kTypes.find(Type);
    if (TypeFound == kTypes.end()) {
      return Fail(*Find(FieldNodes, "type"), "type",
                  fmt::format("unknown type {} (u8, u16, u32, u64, bool, buffer)", Quoted(Type)));
    }
    Def.DatumSize = TypeFound->second;
    Def.Bool = Type == "bool";
    const bool Buffer = Def.DatumSize == 0;
    if (const toml::node *Bits = Find(FieldNodes, "datum_size")) {
      CFGDB_TRY(RequireOdd(*Bits, "datum_size"));
      Def.DatumSizeBits = static_cast<unsigned>(CFGDB_TRY(Number(*Bits, "datum_size", 15)));
    }
    if (const toml::node *Max = Find(FieldNodes, "max_size")) {
      if (!Buffer) return Fail(*Max, "max_size", "only buffer tokens have a maximum size");
      Def.MaxSize = static_cast<std::uint16_t>(CFGDB_TRY(Number(*Max, "max_size", 0xFFFF)));
    }
    if (const toml::node *Flag = Find(FieldNodes, "zero_tail")) Def.ZeroTail = CFGDB_TRY(Boolean(*Flag, "zero_tail"));
    if (const toml::node *Bits = Find(FieldNodes, "extra_bits")) {
      CFGDB_TRY(RequireOdd(*Bits, "extra_bits"));
      Def.ExtraBits = static_cast<std::uint32_t>(CFGDB_TRY(Number(*Bits, "extra_bits", 0xFFFFFFFF)));
    }
    if (const toml::node *Bits = Find(FieldNodes, "kind_bits")) {
      CFGDB_TRY(RequireOdd(*Bits, "kind_bits"));
      Def.KindBits = static_cast<std::uint32_t>(CFGDB_TRY(Number(*Bits, "kind_bits", 0xFFFFFFFF)));
      if (*Def.KindBits & ~TOKEN_KIND_MASK) return Fail(*Bits, "kind_bits", "only bits 28-31 may be set");
    }

    Fields ElementFields;
    for (std::string_view Field : kElementFields) {
      if (const toml::node *Value = Find(FieldNodes, std::string(Field))) ElementFields[std::string(Field)] = Value;
    }
    std::vector<ElementSource> Sources;
    if (const toml::node *Sku = Find(FieldNodes, "sku")) {
      Def.Sku = true;
      const auto *Array = Sku->as_array();
      if (!Array) return Fail(*Sku, "sku", "expected an array of { id = N, ... } tables");
      const std::string TokenContext = Context_;
      for (const toml::node &Entry : *Array) {
        const auto *EntryTable = Entry.as_table();
        if (!EntryTable) return Fail(Entry, "sku", "expected a { id = N, ... } table");
        std::vector<std::string_view> EntryAllowed = {"id"};
        EntryAllowed.insert(EntryAllowed.end(), std::begin(kElementFields), std::end(kElementFields));
        Fields Merged = ElementFields;
        const toml::node *Id = nullptr;
        for (auto &&[key, value] : *EntryTable) {
          if (std::find(EntryAllowed.begin(), EntryAllowed.end(), key.str()) == EntryAllowed.end()) {
            return Fail(key.source(), fmt::format("sku.{}", key.str()), "unknown field");
          }
          if (key.str() == "id") {
            Id = &value;
          } else {
            Merged[std::string(key.str())] = &value;
          }
        }
        if (!Id) return Fail(Entry, "sku.id", "missing");
        const auto SkuId = static_cast<std::uint8_t>(CFGDB_TRY(Number(*Id, "sku.id", 0xFF)));
        // The element's own messages name its SKU; a field it takes from
        // the token is reported where the token gives it.
        Context_ = fmt::format("{}, SKU {}", TokenContext, SkuId);
        Element Elem = CFGDB_TRY(ReadElement(Merged, Def, Entry, ElementPlace::InSkuList));
        Elem.Sku = SkuId;
        Elem.Origin = Origin(Entry);
        Elem.Fields["id"] = Origin(*Id);
        Def.Elements.push_back(std::move(Elem));
        Sources.push_back({Merged, Context_});
        Context_ = TokenContext;
      }
    } else {
      Def.Elements.push_back(CFGDB_TRY(ReadElement(ElementFields, Def, Node, ElementPlace::Single)));
      Sources.push_back({ElementFields, Context_});
    }
    CFGDB_TRY(CheckElements(Def, Find(FieldNodes, "zero_tail"), Sources));
  }
  if (const toml::node *Flag = Find(FieldNodes, "external")) Def.External = CFGDB_TRY(Boolean(*Flag, "external"));
  if (const toml::node *TheRun = Find(FieldNodes, "size_run")) {
    CFGDB_TRY(RequireOdd(*TheRun, "size_run"));
    Def.SizeRun = CFGDB_TRY(Run(*TheRun, "size_run"));
  }

  TokenNames_[Name] = Builder_.Add(std::move(Def));
  Context_.clear();
  return {};
}

ErrorOr<void> SourceReader::ReadMap(const toml::node &Node, std::size_t Index) {
  Context_ = fmt::format("map entry {}", Index + 1);
  const auto *Table = Node.as_table();
  if (!Table) return Fail(Node, "", "expected a [[map]] table");
  const Fields FieldNodes = CFGDB_TRY(Collect(*Table, {"token", "local", "space", "space_index", "number"}));
  const toml::node *Tok = Find(FieldNodes, "token");
  const toml::node *Local = Find(FieldNodes, "local");
  if ((Tok != nullptr) == (Local != nullptr)) return Fail(Node, "token", "give exactly one of token and local");
  const toml::node *Space = Find(FieldNodes, "space");
  const toml::node *SpaceIndex = Find(FieldNodes, "space_index");
  if ((Space != nullptr) == (SpaceIndex != nullptr))
    return Fail(Node, "space", "give exactly one of space and space_index");
  const toml::node *NumberNode = Find(FieldNodes, "number");
  if (!NumberNode) return Fail(Node, "number", "missing");
  const auto Parsed = static_cast<std::uint32_t>(CFGDB_TRY(Number(*NumberNode, "number", 0xFFFFFFFF)));

  std::uint16_t SpaceAt = 0;
  if (Space) {
    const auto Ref = CFGDB_TRY(GuidRef(*Space, "space"));
    SpaceAt = std::holds_alternative<std::uint16_t>(Ref) ? std::get<std::uint16_t>(Ref)
                                                         : Builder_.InternGuid(std::get<Guid>(Ref));
  } else {
    CFGDB_TRY(RequireOdd(*SpaceIndex, "space_index"));
    SpaceAt = static_cast<std::uint16_t>(CFGDB_TRY(Number(*SpaceIndex, "space_index", 0xFFFF)));
  }
  if (Tok) {
    const std::string Name = CFGDB_TRY(String(*Tok, "token"));
    const auto Found = TokenNames_.find(Name);
    if (Found == TokenNames_.end()) return Fail(*Tok, "token", "no token is named " + Quoted(Name));
    FieldOrigins Places;
    for (const auto &[field, value] : FieldNodes) Places[field] = Origin(*value);
    Builder_.Map(Found->second, SpaceAt, Parsed, Origin(Node), std::move(Places));
  } else {
    CFGDB_TRY(RequireOdd(*Local, "local"));
    Builder_.MapRaw(static_cast<std::uint16_t>(CFGDB_TRY(Number(*Local, "local", 0xFFFF))), SpaceAt, Parsed);
  }
  Context_.clear();
  return {};
}

ErrorOr<ImageBuilder> Parse(SourceReader &Reader, std::string_view Text, std::string_view FileName) {
  const toml::table Root = CFGDB_TRY(ParseToml(Text, FileName));
  return Reader.Read(Root);
}

}  // namespace

ErrorOr<ImageBuilder> ParseSource(std::string_view Text, std::string_view FileName) {
  SourceReader Reader(FileName);
  return Parse(Reader, Text, FileName);
}

ErrorOr<Image> CompileSource(std::string_view Text, std::string_view FileName) {
  SourceReader Reader(FileName);
  const ImageBuilder Builder = CFGDB_TRY(Parse(Reader, Text, FileName));
  ErrorOr<Image> Img = Builder.Build();
  if (!Img.IsError()) return Img;
  // Messages about a described token, map entry or GUID begin with its
  // place; the others concern the whole file.
  Error Failure = Img.ReleaseError();
  if (Failure.Message.starts_with(std::string(FileName) + ":")) return Failure;
  return Error{fmt::format("{}: {}", FileName, Failure.Message)};
}

ErrorOr<Image> CompileSourceFile(const std::string &Path) {
  // The bound keeps a device or a huge file named by mistake from
  // exhausting memory before it is refused.
  const host::FileRead Reading = host::ReadBoundedFile(Path, host::kMaxInputBytes, host::DashPath::FileName);
  if (Reading.Fault == host::ReadFault::TooLarge) return Error{fmt::format("{}: {}", Path, Reading.Why)};
  if (Reading.Fault != host::ReadFault::None) return Error{fmt::format("{}: cannot be read", Path)};
  const std::string &Text = Reading.Bytes;
  return CompileSource(Text, Path);
}

}  // namespace cfgdb::image
