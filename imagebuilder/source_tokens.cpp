// The [[token]] tables of an image source: the name, kind and type of each
// token, a raw token's descriptor, and its elements, alone or in a SKU
// list, each checked where it stands.
#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "source_reader.h"

namespace cfgdb::image {

// Turns one [[token]] table into a TokenDef and hands it to the builder, returning at the first
// fault. The fields are gathered by name, the kind is chosen, and then a raw token takes its
// descriptor while any other kind takes its type and after that its elements. The type must come
// first, because the width, bool flag and maximum it stores decide how value bytes are read.
// Context_ is shared state that prefixes the messages; it is narrowed per token and SKU and reset
// on success. Vendor names resolve through GuidNames_, so the GUIDs must already be registered.
ErrorOr<void> SourceReader::ReadToken(const toml::node &Node) {
  const auto *Table = Node.as_table();
  Context_ = "token";
  if (!Table) return Fail(Node, "", "expected a [[token]] table");
  // The name first, so that every later message can carry it.
  const toml::node *NameNode = Table->get("name");
  if (!NameNode) return Fail(Node, "name", "missing");
  const std::string Name = CFGDB_TRY(String(*NameNode, "name"));
  Context_ = "token " + Quoted(Name);
  const Fields FieldNodes = CFGDB_TRY(TokenFields(*Table));
  // Also records the name in TokenKeys_, which is how a later token with the same spelling, or one
  // differing in case alone, is caught.
  CFGDB_TRY(CheckName(*NameNode, Name, TokenKeys_));

  TokenDef Def;
  Def.Name = Name;
  Def.TokenKind = CFGDB_TRY(KindOf(Node, FieldNodes));
  Def.Origin = Origin(Node);
  // Keeps the FILE:LINE:COLUMN of each field after the TOML nodes are out of reach, element fields
  // written directly on the token included.
  for (const auto &[field, value] : FieldNodes) Def.Fields[field] = Origin(*value);

  if (Def.TokenKind == Kind::Raw) {
    CFGDB_TRY(ReadRawToken(Def, FieldNodes, Node));
  } else {
    CFGDB_TRY(ReadTokenType(Def, FieldNodes, Node));
    CFGDB_TRY(ReadTokenElements(Def, FieldNodes, Node));
  }
  // This field and size_run are read after the branches because raw and typed tokens both take
  // them; ReadRawToken lets the two names through for that reason.
  if (const toml::node *Flag = Find(FieldNodes, "external")) Def.External = CFGDB_TRY(Boolean(*Flag, "external"));
  if (const toml::node *TheRun = Find(FieldNodes, "size_run")) {
    CFGDB_TRY(RequireOdd(*TheRun, "size_run"));
    Def.SizeRun = CFGDB_TRY(Run(*TheRun, "size_run"));
  }

  // Def is moved away here, so the key is the separate local copy of the name.
  TokenNames_[Name] = Builder_.Add(std::move(Def));
  Context_.clear();
  return {};
}

// The token's fields, refusing any a token does not take.
ErrorOr<SourceReader::Fields> SourceReader::TokenFields(const toml::table &Table) const {
  std::vector<std::string_view> Allowed = {"name",       "kind",      "type",     "datum_size",
                                           "max_size",   "sku",       "external", "zero_tail",
                                           "extra_bits", "kind_bits", "size_run", "descriptor"};
  // Element fields are allowed on the token itself, where they describe its single element or
  // serve as defaults for its SKU list. Whether a field suits the kind is left to the later
  // readers.
  Allowed.insert(Allowed.end(), std::begin(kElementFields), std::end(kElementFields));
  Fields FieldNodes;
  for (auto &&[key, value] : Table) {
    if (std::find(Allowed.begin(), Allowed.end(), key.str()) == Allowed.end()) {
      return Fail(key.source(), key.str(), "unknown field");
    }
    // The map holds pointers into the parsed table, so the table must outlive it.
    FieldNodes[std::string(key.str())] = &value;
  }
  return FieldNodes;
}

ErrorOr<Kind> SourceReader::KindOf(const toml::node &Node, const Fields &FieldNodes) const {
  const toml::node *KindNode = Find(FieldNodes, "kind");
  // With no kind node to point at, the message is placed at the token table.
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
  return KindFound->second;
}

// A raw token: its descriptor verbatim, and bytes for the data area.
ErrorOr<void> SourceReader::ReadRawToken(TokenDef &Def, const Fields &FieldNodes, const toml::node &Node) const {
  // Find cannot answer null here, as KindOf has already failed for a token without a kind.
  CFGDB_TRY(RequireOdd(*Find(FieldNodes, "kind"), "kind"));
  // The map runs in name order, so with several misplaced fields the alphabetically first is
  // reported, not the first in the source.
  for (const auto &[field, value] : FieldNodes) {
    if (field != "name" && field != "kind" && field != "descriptor" && field != "hex" && field != "size_run" &&
        field != "external") {
      return Fail(*value, field, "a raw token takes only descriptor, hex, size_run and external");
    }
  }
  const toml::node *Descriptor = Find(FieldNodes, "descriptor");
  if (!Descriptor) return Fail(Node, "descriptor", "missing");
  // Number has bounded the value by the same 32-bit limit, so the cast loses nothing.
  Def.Descriptor = static_cast<std::uint32_t>(CFGDB_TRY(Number(*Descriptor, "descriptor", 0xFFFFFFFF)));
  if (const toml::node *Hex = Find(FieldNodes, "hex")) Def.RawArea = CFGDB_TRY(HexField(*Hex, "hex"));
  return {};
}

// Every other kind: its type, and the fields that shape its value area and
// its descriptor.
ErrorOr<void> SourceReader::ReadTokenType(TokenDef &Def, const Fields &FieldNodes, const toml::node &Node) const {
  if (const toml::node *Descriptor = Find(FieldNodes, "descriptor")) {
    return Fail(*Descriptor, "descriptor", "only raw tokens take a descriptor");
  }
  const bool StringKind = Def.TokenKind == Kind::String || Def.TokenKind == Kind::VariableString;
  // String kinds may leave the type out, as it can be nothing but buffer; giving it explicitly is
  // accepted if it says the same.
  std::string Type = StringKind ? "buffer" : "";
  if (const toml::node *TypeNode = Find(FieldNodes, "type")) {
    Type = CFGDB_TRY(String(*TypeNode, "type"));
    if (StringKind && Type != "buffer") return Fail(*TypeNode, "type", "string tokens are always buffers");
  } else if (!StringKind) {
    return Fail(Node, "type", "missing (u8, u16, u32, u64, bool or buffer)");
  }
  // Widths in bytes, with 0 standing for a buffer; the later readers test for that 0. u8 and bool
  // share width 1, so Def.Bool is what tells them apart.
  static const std::map<std::string, unsigned> kTypes = {{"u8", 1},  {"u16", 2},  {"u32", 4},
                                                         {"u64", 8}, {"bool", 1}, {"buffer", 0}};
  const auto TypeFound = kTypes.find(Type);
  if (TypeFound == kTypes.end()) {
    // The type field must be present here: the default "buffer" is in the table, and a non-string
    // kind without a type has already returned.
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
    // Stays unset when the field is absent, in which case CheckElements derives the maximum from
    // the values instead.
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
    // Any bit outside the mask makes this nonzero: 0x30000000 passes, while 0x08000000 sets bit 27
    // and is refused.
    if (*Def.KindBits & ~TOKEN_KIND_MASK) return Fail(*Bits, "kind_bits", "only bits 28-31 may be set");
  }
  return {};
}

// The token's one element, or its SKU list, then what they hold against
// each other.
ErrorOr<void> SourceReader::ReadTokenElements(TokenDef &Def, const Fields &FieldNodes, const toml::node &Node) {
  Fields ElementFields;
  // Picks out the fields that belong to an element; the others, such as max_size, have been or
  // will be read as the token's own.
  for (std::string_view Field : kElementFields) {
    if (const toml::node *Value = Find(FieldNodes, std::string(Field))) ElementFields[std::string(Field)] = Value;
  }
  std::vector<ElementSource> Sources;
  if (const toml::node *Sku = Find(FieldNodes, "sku")) {
    CFGDB_TRY(ReadSkuList(Def, *Sku, ElementFields, Sources));
  } else {
    Def.Elements.push_back(CFGDB_TRY(ReadElement(ElementFields, Def, Node, ElementPlace::Single)));
    // Sources must grow in step with Def.Elements, because CheckElements pairs the two by index.
    Sources.push_back({ElementFields, Context_});
  }
  // Runs last, since the longest value is known once all elements have been read.
  return CheckElements(Def, Find(FieldNodes, "zero_tail"), Sources);
}

// One element per { id = N, ... } table, each with the token's element
// fields beneath its own.
ErrorOr<void> SourceReader::ReadSkuList(TokenDef &Def, const toml::node &Sku, const Fields &ElementFields,
                                        std::vector<ElementSource> &Sources) {
  // Set before the list is looked at, so an empty array leaves a token marked as having SKUs but
  // holding no elements.
  Def.Sku = true;
  const auto *Array = Sku.as_array();
  if (!Array) return Fail(Sku, "sku", "expected an array of { id = N, ... } tables");
  // A copy, because Context_ is overwritten for each entry and has to be put back.
  const std::string TokenContext = Context_;
  for (const toml::node &Entry : *Array) {
    const auto *EntryTable = Entry.as_table();
    if (!EntryTable) return Fail(Entry, "sku", "expected a { id = N, ... } table");
    std::vector<std::string_view> EntryAllowed = {"id"};
    EntryAllowed.insert(EntryAllowed.end(), std::begin(kElementFields), std::end(kElementFields));
    // Starts from the token's fields and lets the entry overwrite them by name. With value = 1 on
    // the token, { id = 2, value = 5 } gets 5 and { id = 3 } gets 1. Different names do not
    // replace each other: value on the token and hex in the entry both remain, and ReadElement
    // refuses the pair.
    Fields Merged = ElementFields;
    const toml::node *Id = nullptr;
    for (auto &&[key, value] : *EntryTable) {
      if (std::find(EntryAllowed.begin(), EntryAllowed.end(), key.str()) == EntryAllowed.end()) {
        return Fail(key.source(), fmt::format("sku.{}", key.str()), "unknown field");
      }
      if (key.str() == "id") {
        // Kept apart from Merged, as the id identifies the entry and is no element field.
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
    // Added after ReadElement, which builds its own Fields map and never sees the id.
    Elem.Fields["id"] = Origin(*Id);
    Def.Elements.push_back(std::move(Elem));
    Sources.push_back({Merged, Context_});
    // Without this, a fault in the next entry found before its id is known would be blamed on the
    // previous SKU.
    Context_ = TokenContext;
  }
  return {};
}

// Walks the given fields once, checking each against the token's kind and width, then looks for
// required fields that are missing. Def must already carry what ReadTokenType stores. The caller
// fills in the SKU id and origin for a list entry.
ErrorOr<Element> SourceReader::ReadElement(const Fields &FieldNodes, const TokenDef &Def, const toml::node &Table,
                                           ElementPlace Place) const {
  const Kind TokenKind = Def.TokenKind;
  const unsigned Width = Def.DatumSize;
  const bool Buffer = Width == 0;
  Element Elem;
  const bool VariableKind = TokenKind == Kind::Variable || TokenKind == Kind::VariableString;
  int ByteFields = 0;
  for (const auto &[name, node] : FieldNodes) {
    // For a field inherited by a SKU entry this is the place on the token, not in the entry.
    Elem.Fields[name] = Origin(*node);
    const bool ByteField = name == "value" || name == "hex" || name == "ascii" || name == "ascii_z" ||
                           name == "utf16" || name == "utf16_z";
    if (ByteField) {
      if (TokenKind == Kind::Fixed) return Fail(*node, name, "a fixed-address value lies at its address; give address");
      // Fields come in name order, so with hex and value both given, hex is read first and the
      // message lands on value.
      if (++ByteFields > 1) return Fail(*node, name, "give only one of value, hex, ascii, ascii_z, utf16, utf16_z");
      Elem.Value = CFGDB_TRY(ReadValueBytes(Def, name, *node));
    } else if (name == "current_size") {
      if (!Buffer) return Fail(*node, name, "only buffer tokens have a current size");
      Elem.CurrentSize = static_cast<std::uint16_t>(CFGDB_TRY(Number(*node, name, 0xFFFF)));
      // Checked here only against a stated maximum; without max_size the bound is the longest
      // value, which CheckElements applies later. Fixed-address tokens are left out of both
      // checks.
      if (Def.MaxSize && TokenKind != Kind::Fixed)
        CFGDB_TRY(Ruled(*node, name, CurrentSize(*Elem.CurrentSize, *Def.MaxSize)));
    } else if (name == "address") {
      if (TokenKind != Kind::Fixed) return Fail(*node, name, "only fixed-address tokens have an address");
      Elem.Address = static_cast<std::uint32_t>(CFGDB_TRY(Number(*node, name, 0xFFFFFFFF)));
    } else if (name == "vendor" || name == "vendor_index" || name == "variable" || name == "value_offset") {
      if (!VariableKind) return Fail(*node, name, "only variable and variable_string tokens have it");
      CFGDB_TRY(ReadVariableField(Elem, name, *node));
    }
  }
  // A missing field is reported where the element (or the token) begins.
  const char *Missing = Place == ElementPlace::InSkuList ? "missing in this SKU element and on the token" : "missing";
  // Either form of vendor will do, since a [[guid]] name is stored as an index and GUID text as
  // the GUID itself.
  if (VariableKind && !Elem.Vendor && !Elem.VendorIndex) return Fail(Table, "vendor", Missing);
  // Asks whether the field is present, not what it holds, so address = 0 counts as given. A source
  // that allows odd images may omit it.
  if (TokenKind == Kind::Fixed && !AllowOdd_ && !FieldNodes.count("address")) return Fail(Table, "address", Missing);
  return Elem;
}

// The bytes of a value field: a number or boolean for a typed token, hex,
// ASCII or UTF-16 text for either, fitted to the token's width or maximum.
ErrorOr<Bytes> SourceReader::ReadValueBytes(const TokenDef &Def, const std::string &Field,
                                            const toml::node &Node) const {
  const unsigned Width = Def.DatumSize;
  const bool Buffer = Width == 0;
  const ValueType Type{Width, Def.Bool};
  if (Field == "value") {
    if (Buffer) return Fail(Node, Field, "a buffer takes hex, ascii, ascii_z, utf16 or utf16_z");
    if (Node.is_boolean()) return Ruled(Node, Field, TypedValue(Node.as_boolean()->get() ? 1 : 0, Type));
    // Must come before Number, which accepts numeric strings: otherwise the text "1" would pass as
    // the number 1 for a bool.
    if (Def.Bool && Node.is_string()) {
      return Fail(Node, Field, fmt::format("{}, not the text {}", kBoolValues, Quoted(Node.as_string()->get())));
    }
    // Catches floats, arrays and the like for a bool token, so that the message speaks of bool
    // values and not of a missing number.
    if (Def.Bool && !Node.is_integer()) return Fail(Node, Field, std::string(kBoolValues));
    // The limit follows the width, and numeric text is accepted as well, for u64 values beyond
    // TOML's signed integers.
    const std::uint64_t Parsed = CFGDB_TRY(Number(Node, Field, LargestValue(Width)));
    return Ruled(Node, Field, TypedValue(Parsed, Type));
  }
  Bytes Given;
  if (Field == "hex") {
    Given = CFGDB_TRY(HexField(Node, Field));
  } else if (Field.starts_with("ascii")) {
    // The prefix catches ascii and ascii_z alike, and the second argument tells them apart; the
    // UTF-16 branch below works the same way.
    Given = CFGDB_TRY(Ruled(Node, Field, AsciiText(CFGDB_TRY(String(Node, Field)), Field == "ascii_z")));
  } else {
    Given = Utf16(CFGDB_TRY(String(Node, Field)), Field == "utf16_z");
  }
  // A typed token is fitted to its width and a buffer to its stated maximum. A buffer without one
  // returns unfitted, and CheckElements then holds it to 0xFFFF bytes.
  if (!Buffer) return Ruled(Node, Field, TypedBytes(std::move(Given), Width));
  if (Def.MaxSize) return Ruled(Node, Field, BufferBytes(std::move(Given), *Def.MaxSize));
  return Given;
}

// A variable kind's vendor (by [[guid]] name, GUID text or, for odd images,
// index), variable name or value offset.
ErrorOr<void> SourceReader::ReadVariableField(Element &Elem, const std::string &Field, const toml::node &Node) const {
  if (Field == "vendor") {
    const auto Ref = CFGDB_TRY(GuidRef(Node, Field));
    // The variant's type tells how the reference was written: an index means a [[guid]] name
    // matched, which GuidRef tries before GUID text.
    if (const auto *Index = std::get_if<std::uint16_t>(&Ref)) {
      Elem.VendorIndex = *Index;
    } else {
      Elem.Vendor = std::get<Guid>(Ref);
    }
  } else if (Field == "vendor_index") {
    CFGDB_TRY(RequireOdd(Node, Field));
    Elem.VendorIndex = static_cast<std::uint16_t>(CFGDB_TRY(Number(Node, Field, 0xFFFF)));
  } else if (Field == "variable") {
    Elem.VariableName = Utf16String(CFGDB_TRY(String(Node, Field)));
  } else {
    // Reached for value_offset alone, as ReadElement passes on just the four names handled here.
    Elem.ValueOffset = static_cast<std::uint16_t>(CFGDB_TRY(Number(Node, Field, 0xFFFF)));
  }
  return {};
}

// What the elements of one token hold against each other and against the
// token: a buffer without max_size is as large as its longest value, and a
// value in the zero tail is all zero. Each element's fields and the context
// its messages carry stand beside it in Sources.
ErrorOr<void> SourceReader::CheckElements(const TokenDef &Def, const toml::node *ZeroTail,
                                          const std::vector<ElementSource> &Sources) {
  const std::string TokenContext = Context_;
  // Finds the field that gave an element its bytes, so that a fault in them can be placed.
  // ReadElement has refused a second one, so the first match is the one; a null node means no
  // bytes were given.
  auto ByteFieldOf = [](const Fields &FieldNodes) -> std::pair<std::string, const toml::node *> {
    for (const auto &[name, node] : FieldNodes) {
      if (name == "value" || name == "hex" || name.starts_with("ascii") || name.starts_with("utf16"))
        return {name, node};
    }
    return {"", nullptr};
  };
  // zero_tail = false is accepted on any kind that gets here; only true is restricted.
  if (ZeroTail && Def.ZeroTail && Def.TokenKind != Kind::Data && Def.TokenKind != Kind::Variable) {
    return Fail(*ZeroTail, "zero_tail", "only data and variable values can lie in the zero tail");
  }
  const bool Buffer = Def.DatumSize == 0 && Def.TokenKind != Kind::Fixed;
  std::size_t Longest = 0;
  // Needs its own pass: the first element's current size may be allowed by a longer value further
  // down the list.
  for (const Element &Elem : Def.Elements) Longest = std::max(Longest, Elem.Value.size());
  for (std::size_t E = 0; E < Def.Elements.size(); ++E) {
    const Element &Elem = Def.Elements[E];
    Context_ = Sources[E].Context;
    const auto [field, node] = ByteFieldOf(Sources[E].Nodes);
    // Called for its error alone; the bytes it answers are dropped, as the element already holds
    // them.
    if (Buffer && !Def.MaxSize && node) CFGDB_TRY(Ruled(*node, field, BufferBytes(Elem.Value, 0xFFFF)));
    if (Def.ZeroTail && node &&
        std::any_of(Elem.Value.begin(), Elem.Value.end(), [](std::uint8_t B) { return B != 0; })) {
      return Fail(*node, field, "the value lies in the zero tail, which holds only zeros");
    }
    const toml::node *Current = Find(Sources[E].Nodes, "current_size");
    // The bound is shared by the token's elements. With values of 4 and 10 bytes, Longest is 10,
    // so current_size = 10 is accepted even beside the 4-byte value, while 12 is refused.
    if (Buffer && !Def.MaxSize && Current && Elem.CurrentSize && *Elem.CurrentSize > Longest) {
      return Fail(*Current, "current_size",
                  fmt::format("current size {} exceeds the maximum size {}, the longest value, as no max_size is given",
                              *Elem.CurrentSize, Longest));
    }
  }
  // The loop leaves the last element's context behind, so the token's own is put back for the
  // messages ReadToken may still give.
  Context_ = TokenContext;
  return {};
}

}  // namespace cfgdb::image
