// The TOML front end: reads an image source and replays it as builder calls.
// Every field is checked where it stands, so a message can name its line.
#include "image_source.h"

#include <charconv>
#include <map>
#include <sstream>

#include <cfgdb_host/read_file.h>
#include <fmt/format.h>

#include "toml_parser.h"

namespace cfgdb::image {

namespace {

// Whether an element stands alone on its token or in the token's SKU list.
enum class ElementPlace { Single, InSkuList };

class SourceReader {
 public:
  explicit SourceReader(std::string_view file_name) : file_(file_name) {}

  ErrorOr<ImageBuilder> Read(const toml::table &root);

 private:
  using Fields = std::map<std::string, const toml::node *>;

  Error Fail(const toml::source_region &where, std::string_view field, std::string_view what) const {
    std::string text = fmt::format("{}:{}:{}: ", file_, where.begin.line, where.begin.column);
    if (!context_.empty()) text += context_ + ": ";
    if (!field.empty()) text += fmt::format("field \"{}\": ", field);
    text += what;
    return Error{std::move(text)};
  }
  Error Fail(const toml::node &node, std::string_view field, std::string_view what) const {
    return Fail(node.source(), field, what);
  }

  std::string Origin(const toml::node &node) const {
    return fmt::format("{}:{}:{}", file_, node.source().begin.line, node.source().begin.column);
  }

  // Fields that exist to build images the module must never meet, for tests
  // of the module and of the checker: refused unless the source opts in.
  ErrorOr<void> RequireOdd(const toml::node &node, std::string_view field) const {
    if (!allow_odd_)
      return Fail(node, field, "builds an odd image, for tests only; allowed with [test] allow_odd = true");
    return {};
  }

  // The table's fields, refusing any that `allowed` does not name.
  ErrorOr<Fields> Collect(const toml::table &table, std::initializer_list<std::string_view> allowed) const {
    Fields fields;
    for (auto &&[key, node] : table) {
      bool known = false;
      for (std::string_view name : allowed) known = known || key.str() == name;
      if (!known) return Fail(key.source(), key.str(), "unknown field");
      fields[std::string(key.str())] = &node;
    }
    return fields;
  }

  static const toml::node *Find(const Fields &fields, const std::string &name) {
    const auto found = fields.find(name);
    return found == fields.end() ? nullptr : found->second;
  }

  ErrorOr<std::string> String(const toml::node &node, std::string_view field) const {
    if (!node.is_string()) return Fail(node, field, "expected a string");
    return std::string(node.as_string()->get());
  }

  ErrorOr<bool> Boolean(const toml::node &node, std::string_view field) const {
    if (!node.is_boolean()) return Fail(node, field, "expected true or false");
    return node.as_boolean()->get();
  }

  // An integer, or a numeric string for 64-bit values beyond TOML's range.
  ErrorOr<std::uint64_t> Number(const toml::node &node, std::string_view field, std::uint64_t max) const {
    std::uint64_t value = 0;
    if (const auto *integer = node.as_integer()) {
      if (integer->get() < 0) return Fail(node, field, "must not be negative");
      value = static_cast<std::uint64_t>(integer->get());
    } else if (const auto *text = node.as_string()) {
      std::string_view digits = text->get();
      int base = 10;
      if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        digits.remove_prefix(2);
        base = 16;
      }
      const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
      if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty()) {
        return Fail(node, field, fmt::format("\"{}\" is not a number", text->get()));
      }
    } else {
      return Fail(node, field, "expected a number");
    }
    if (value > max) return Fail(node, field, fmt::format("{:#x} exceeds the largest value {:#x}", value, max));
    return value;
  }

  ErrorOr<Bytes> HexField(const toml::node &node, std::string_view field) const {
    const auto bytes = ParseHex(CFGDB_TRY(String(node, field)));
    if (!bytes) return Fail(node, field, "expected hex bytes such as \"01 02 ff\"");
    return *bytes;
  }

  ErrorOr<std::vector<std::uint16_t>> Run(const toml::node &node, std::string_view field) const {
    const auto *array = node.as_array();
    if (!array) return Fail(node, field, "expected an array of 16-bit sizes");
    std::vector<std::uint16_t> run;
    for (const toml::node &entry : *array)
      run.push_back(static_cast<std::uint16_t>(CFGDB_TRY(Number(entry, field, 0xFFFF))));
    return run;
  }

  ErrorOr<Guid> GuidText(const toml::node &node, std::string_view field) const {
    const std::string text = CFGDB_TRY(String(node, field));
    const auto guid = Guid::Parse(text);
    if (!guid)
      return Fail(node, field, fmt::format("\"{}\" is not a GUID (XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX)", text));
    return *guid;
  }

  // A GUID reference: a [[guid]] name, whose index it answers, or GUID text.
  ErrorOr<std::variant<std::uint16_t, Guid>> GuidRef(const toml::node &node, std::string_view field) const {
    const std::string text = CFGDB_TRY(String(node, field));
    const auto named = guid_names_.find(text);
    if (named != guid_names_.end()) return std::variant<std::uint16_t, Guid>(named->second);
    if (const auto guid = Guid::Parse(text)) return std::variant<std::uint16_t, Guid>(*guid);
    return Fail(node, field, fmt::format("\"{}\" is neither a [[guid]] name nor a GUID", text));
  }

  ErrorOr<void> ReadTest(const toml::node &node);
  ErrorOr<void> ReadHeader(const toml::node &node);
  ErrorOr<void> ReadGuid(const toml::node &node);
  ErrorOr<void> ReadToken(const toml::node &node);
  ErrorOr<void> ReadMap(const toml::node &node, std::size_t index);
  ErrorOr<Element> ReadElement(const Fields &fields, const TokenDef &def, bool boolean, ElementPlace place) const;

  std::string file_;
  bool allow_odd_ = false;
  std::string context_;
  ImageBuilder builder_;
  std::map<std::string, std::uint16_t> guid_names_;
  std::map<std::string, Token> token_names_;
};

constexpr std::string_view kElementFields[] = {"value",  "hex",          "ascii",        "ascii_z",
                                               "utf16",  "utf16_z",      "current_size", "address",
                                               "vendor", "vendor_index", "variable",     "value_offset"};

ErrorOr<ImageBuilder> SourceReader::Read(const toml::table &root) {
  builder_.AllowOdd(false);
  for (auto &&[key, node] : root) {
    const std::string_view name = key.str();
    if (name != "test" && name != "header" && name != "guid" && name != "token" && name != "map") {
      return Fail(key.source(), name, "unknown table (expected header, guid, token, map or test)");
    }
  }
  if (const toml::node *test = root.get("test")) CFGDB_TRY(ReadTest(*test));
  if (const toml::node *header = root.get("header")) CFGDB_TRY(ReadHeader(*header));
  auto each = [&](const char *name, auto &&read) -> ErrorOr<void> {
    const toml::node *node = root.get(name);
    if (!node) return {};
    const auto *array = node->as_array();
    if (!array) return Fail(*node, name, fmt::format("expected [[{}]] tables", name));
    for (std::size_t i = 0; i < array->size(); ++i) CFGDB_TRY(read(*array->get(i), i));
    return {};
  };
  CFGDB_TRY(each("guid", [&](const toml::node &node, std::size_t) { return ReadGuid(node); }));
  CFGDB_TRY(each("token", [&](const toml::node &node, std::size_t) { return ReadToken(node); }));
  CFGDB_TRY(each("map", [&](const toml::node &node, std::size_t index) { return ReadMap(node, index); }));
  return std::move(builder_);
}

ErrorOr<void> SourceReader::ReadTest(const toml::node &node) {
  context_ = "test";
  const auto *table = node.as_table();
  if (!table) return Fail(node, "", "expected a [test] table");
  const Fields fields = CFGDB_TRY(Collect(*table, {"allow_odd"}));
  if (const toml::node *allow = Find(fields, "allow_odd")) allow_odd_ = CFGDB_TRY(Boolean(*allow, "allow_odd"));
  builder_.AllowOdd(allow_odd_);
  context_.clear();
  return {};
}

ErrorOr<void> SourceReader::ReadHeader(const toml::node &node) {
  context_ = "header";
  const auto *table = node.as_table();
  if (!table) return Fail(node, "", "expected a [header] table");
  const Fields fields = CFGDB_TRY(
      Collect(*table, {"current_sku", "skus", "zero_init_length", "unused0", "unused48", "image_length", "token_count",
                       "external_token_count", "space_guid_count", "token_table_offset", "external_map_offset",
                       "space_guid_table_offset", "string_pool_offset", "size_table_offset"}));
  HeaderDef &header = builder_.Header();
  for (const auto &[name, value] : fields) {
    const bool kept = name == "current_sku" || name == "skus" || name == "zero_init_length" || name == "unused0" ||
                      name == "unused48";
    if (!kept) CFGDB_TRY(RequireOdd(*value, name));
    if (name == "skus") {
      const auto *array = value->as_array();
      if (!array) return Fail(*value, name, "expected an array of SKU ids, such as [0, 1, 2]");
      std::map<std::uint8_t, const toml::node *> seen;
      for (const toml::node &entry : *array) {
        const auto id = static_cast<std::uint8_t>(CFGDB_TRY(Number(entry, name, 0xFF)));
        const auto [first, fresh] = seen.emplace(id, &entry);
        if (!fresh)
          return Fail(entry, name,
                      fmt::format("SKU id {} is declared twice (first at {})", id, Origin(*first->second)));
      }
      header.skus.emplace();
      for (const auto &[id, entry] : seen) header.skus->push_back(id);
      header.skus_origin = Origin(*value);
    } else if (name == "current_sku") {
      header.current_sku = static_cast<std::uint8_t>(CFGDB_TRY(Number(*value, name, 0xFF)));
    } else if (name == "zero_init_length") {
      header.zero_init_length = static_cast<std::uint32_t>(CFGDB_TRY(Number(*value, name, 0xFFFFFFFF)));
    } else if (name == "unused0" || name == "unused48") {
      const Bytes bytes = CFGDB_TRY(HexField(*value, name));
      const std::size_t room = name == "unused0" ? header.unused0.size() : header.unused48.size();
      if (bytes.size() > room)
        return Fail(*value, name, fmt::format("{} bytes given, room for {}", bytes.size(), room));
      std::copy(bytes.begin(), bytes.end(), name == "unused0" ? header.unused0.begin() : header.unused48.begin());
    } else if (name == "token_count" || name == "external_token_count" || name == "space_guid_count") {
      const auto count = static_cast<std::uint16_t>(CFGDB_TRY(Number(*value, name, 0xFFFF)));
      (name == "token_count"            ? header.token_count
       : name == "external_token_count" ? header.external_token_count
                                        : header.space_guid_count) = count;
    } else {
      const auto field = static_cast<std::uint32_t>(CFGDB_TRY(Number(*value, name, 0xFFFFFFFF)));
      if (name == "image_length") header.image_length = field;
      if (name == "token_table_offset") header.token_table_offset = field;
      if (name == "external_map_offset") header.external_map_offset = field;
      if (name == "space_guid_table_offset") header.space_guid_table_offset = field;
      if (name == "string_pool_offset") header.string_pool_offset = field;
      if (name == "size_table_offset") header.size_table_offset = field;
    }
  }
  context_.clear();
  return {};
}

ErrorOr<void> SourceReader::ReadGuid(const toml::node &node) {
  context_ = "guid";
  const auto *table = node.as_table();
  if (!table) return Fail(node, "", "expected a [[guid]] table");
  const Fields fields = CFGDB_TRY(Collect(*table, {"name", "guid"}));
  const toml::node *guid = Find(fields, "guid");
  if (!guid) return Fail(node, "guid", "missing");
  std::string text;
  if (const toml::node *name = Find(fields, "name")) {
    text = CFGDB_TRY(String(*name, "name"));
    context_ = fmt::format("guid \"{}\"", text);
    if (guid_names_.count(text)) return Fail(*name, "name", fmt::format("\"{}\" is defined twice", text));
  }
  const std::uint16_t index = builder_.AddGuid(CFGDB_TRY(GuidText(*guid, "guid")), text, Origin(node));
  if (!text.empty()) guid_names_.emplace(text, index);
  context_.clear();
  return {};
}

ErrorOr<Element> SourceReader::ReadElement(const Fields &fields, const TokenDef &def, bool boolean,
                                           ElementPlace place) const {
  const Kind kind = def.kind;
  const unsigned width = def.datum_size;
  const bool buffer = width == 0;
  Element element;
  const bool variable_kind = kind == Kind::Variable || kind == Kind::VariableString;
  int byte_fields = 0;
  for (const auto &[name, node] : fields) {
    if (name == "value") {
      if (buffer) return Fail(*node, name, "a buffer takes hex, ascii, ascii_z, utf16 or utf16_z");
      if (kind == Kind::Fixed) return Fail(*node, name, "a fixed-address value lies at its address; give address");
      ++byte_fields;
      if (node->is_boolean()) {
        element.value = Le(node->as_boolean()->get() ? 1 : 0, width);
      } else {
        const std::uint64_t max = width >= 8 ? ~0ull : (1ull << (8 * width)) - 1;
        const std::uint64_t number = CFGDB_TRY(Number(*node, name, max));
        if (boolean && number > 1)
          return Fail(*node, name, fmt::format("{} is no bool: give true, false, 1 or 0", number));
        element.value = Le(number, width);
      }
    } else if (name == "hex" || name == "ascii" || name == "ascii_z" || name == "utf16" || name == "utf16_z") {
      if (kind == Kind::Fixed) return Fail(*node, name, "a fixed-address value lies at its address; give address");
      ++byte_fields;
      if (name == "hex") {
        element.value = CFGDB_TRY(HexField(*node, name));
      } else if (name.starts_with("ascii")) {
        const std::string text = CFGDB_TRY(String(*node, name));
        const auto wide = std::find_if(text.begin(), text.end(), [](char c) { return (c & 0x80) != 0; });
        if (wide != text.end()) {
          return Fail(*node, name,
                      fmt::format("byte {} of the text is not ASCII (use utf16 or hex for other characters)",
                                  wide - text.begin()));
        }
        element.value = Ascii(text, name == "ascii_z");
      } else {
        element.value = Utf16(CFGDB_TRY(String(*node, name)), name == "utf16_z");
      }
    } else if (name == "current_size") {
      if (!buffer) return Fail(*node, name, "only buffer tokens have a current size");
      element.current_size = static_cast<std::uint16_t>(CFGDB_TRY(Number(*node, name, 0xFFFF)));
    } else if (name == "address") {
      if (kind != Kind::Fixed) return Fail(*node, name, "only fixed-address tokens have an address");
      element.address = static_cast<std::uint32_t>(CFGDB_TRY(Number(*node, name, 0xFFFFFFFF)));
    } else if (name == "vendor" || name == "vendor_index" || name == "variable" || name == "value_offset") {
      if (!variable_kind) return Fail(*node, name, "only variable and variable_string tokens have it");
      if (name == "vendor") {
        const auto ref = CFGDB_TRY(GuidRef(*node, name));
        if (const auto *index = std::get_if<std::uint16_t>(&ref)) {
          element.vendor_index = *index;
        } else {
          element.vendor = std::get<Guid>(ref);
        }
      } else if (name == "vendor_index") {
        CFGDB_TRY(RequireOdd(*node, name));
        element.vendor_index = static_cast<std::uint16_t>(CFGDB_TRY(Number(*node, name, 0xFFFF)));
      } else if (name == "variable") {
        element.variable_name = Utf16String(CFGDB_TRY(String(*node, name)));
      } else {
        element.value_offset = static_cast<std::uint16_t>(CFGDB_TRY(Number(*node, name, 0xFFFF)));
      }
    }
    if (byte_fields > 1) return Fail(*node, name, "give only one of value, hex, ascii, ascii_z, utf16, utf16_z");
    if (!buffer && byte_fields == 1 && element.value.size() > width) {
      return Fail(*node, name, fmt::format("{} bytes given for a {}-byte value", element.value.size(), width));
    }
  }
  const char *missing = place == ElementPlace::InSkuList ? "missing in this SKU element and on the token" : "missing";
  const auto where = fields.empty() ? toml::source_region{} : fields.begin()->second->source();
  if (variable_kind && !element.vendor && !element.vendor_index) return Fail(where, "vendor", missing);
  if (kind == Kind::Fixed && !allow_odd_ && !fields.count("address")) return Fail(where, "address", missing);
  return element;
}

ErrorOr<void> SourceReader::ReadToken(const toml::node &node) {
  const auto *table = node.as_table();
  context_ = "token";
  if (!table) return Fail(node, "", "expected a [[token]] table");
  std::vector<std::string_view> allowed = {"name",       "kind",      "type",     "datum_size",
                                           "max_size",   "sku",       "external", "zero_tail",
                                           "extra_bits", "kind_bits", "size_run", "descriptor"};
  allowed.insert(allowed.end(), std::begin(kElementFields), std::end(kElementFields));
  // The name first, so that every later message can carry it.
  const toml::node *name_node = table->get("name");
  if (!name_node) return Fail(node, "name", "missing");
  const std::string name = CFGDB_TRY(String(*name_node, "name"));
  context_ = fmt::format("token \"{}\"", name);
  Fields fields;
  for (auto &&[key, value] : *table) {
    if (std::find(allowed.begin(), allowed.end(), key.str()) == allowed.end()) {
      return Fail(key.source(), key.str(), "unknown field");
    }
    fields[std::string(key.str())] = &value;
  }
  if (token_names_.count(name)) return Fail(*name_node, "name", "defined twice");

  const toml::node *kind_node = Find(fields, "kind");
  if (!kind_node) return Fail(node, "kind", "missing");
  const std::string kind_text = CFGDB_TRY(String(*kind_node, "kind"));
  static const std::map<std::string, Kind> kKinds = {{"data", Kind::Data},
                                                     {"string", Kind::String},
                                                     {"fixed", Kind::Fixed},
                                                     {"variable", Kind::Variable},
                                                     {"variable_string", Kind::VariableString},
                                                     {"raw", Kind::Raw}};
  const auto kind_found = kKinds.find(kind_text);
  if (kind_found == kKinds.end()) {
    return Fail(*kind_node, "kind",
                fmt::format("unknown kind \"{}\" (data, string, fixed, variable, variable_string, raw)", kind_text));
  }
  TokenDef def;
  def.name = name;
  def.kind = kind_found->second;
  def.origin = Origin(node);

  if (def.kind == Kind::Raw) {
    CFGDB_TRY(RequireOdd(*kind_node, "kind"));
    for (const auto &[field, value] : fields) {
      if (field != "name" && field != "kind" && field != "descriptor" && field != "hex" && field != "size_run" &&
          field != "external") {
        return Fail(*value, field, "a raw token takes only descriptor, hex, size_run and external");
      }
    }
    const toml::node *descriptor = Find(fields, "descriptor");
    if (!descriptor) return Fail(node, "descriptor", "missing");
    def.descriptor = static_cast<std::uint32_t>(CFGDB_TRY(Number(*descriptor, "descriptor", 0xFFFFFFFF)));
    if (const toml::node *hex = Find(fields, "hex")) def.raw_area = CFGDB_TRY(HexField(*hex, "hex"));
  } else {
    if (const toml::node *descriptor = Find(fields, "descriptor")) {
      return Fail(*descriptor, "descriptor", "only raw tokens take a descriptor");
    }
    const bool string_kind = def.kind == Kind::String || def.kind == Kind::VariableString;
    std::string type = string_kind ? "buffer" : "";
    if (const toml::node *type_node = Find(fields, "type")) {
      type = CFGDB_TRY(String(*type_node, "type"));
      if (string_kind && type != "buffer") return Fail(*type_node, "type", "string tokens are always buffers");
    } else if (!string_kind) {
      return Fail(node, "type", "missing (u8, u16, u32, u64, bool or buffer)");
    }
    static const std::map<std::string, unsigned> kTypes = {{"u8", 1},  {"u16", 2},  {"u32", 4},
                                                           {"u64", 8}, {"bool", 1}, {"buffer", 0}};
    const auto type_found = kTypes.find(type);
    if (type_found == kTypes.end()) {
      return Fail(*Find(fields, "type"), "type",
                  fmt::format("unknown type \"{}\" (u8, u16, u32, u64, bool, buffer)", type));
    }
    def.datum_size = type_found->second;
    const bool buffer = def.datum_size == 0;
    if (const toml::node *bits = Find(fields, "datum_size")) {
      CFGDB_TRY(RequireOdd(*bits, "datum_size"));
      def.datum_size_bits = static_cast<unsigned>(CFGDB_TRY(Number(*bits, "datum_size", 15)));
    }
    if (const toml::node *max = Find(fields, "max_size")) {
      if (!buffer) return Fail(*max, "max_size", "only buffer tokens have a maximum size");
      def.max_size = static_cast<std::uint16_t>(CFGDB_TRY(Number(*max, "max_size", 0xFFFF)));
    }
    if (const toml::node *flag = Find(fields, "zero_tail")) def.zero_tail = CFGDB_TRY(Boolean(*flag, "zero_tail"));
    if (const toml::node *bits = Find(fields, "extra_bits")) {
      CFGDB_TRY(RequireOdd(*bits, "extra_bits"));
      def.extra_bits = static_cast<std::uint32_t>(CFGDB_TRY(Number(*bits, "extra_bits", 0xFFFFFFFF)));
    }
    if (const toml::node *bits = Find(fields, "kind_bits")) {
      CFGDB_TRY(RequireOdd(*bits, "kind_bits"));
      def.kind_bits = static_cast<std::uint32_t>(CFGDB_TRY(Number(*bits, "kind_bits", 0xFFFFFFFF)));
      if (*def.kind_bits & ~TOKEN_KIND_MASK) return Fail(*bits, "kind_bits", "only bits 28-31 may be set");
    }

    Fields element_fields;
    for (std::string_view field : kElementFields) {
      if (const toml::node *value = Find(fields, std::string(field))) element_fields[std::string(field)] = value;
    }
    if (const toml::node *sku = Find(fields, "sku")) {
      def.sku = true;
      const auto *array = sku->as_array();
      if (!array) return Fail(*sku, "sku", "expected an array of { id = N, ... } tables");
      for (const toml::node &entry : *array) {
        const auto *entry_table = entry.as_table();
        if (!entry_table) return Fail(entry, "sku", "expected a { id = N, ... } table");
        std::vector<std::string_view> entry_allowed = {"id"};
        entry_allowed.insert(entry_allowed.end(), std::begin(kElementFields), std::end(kElementFields));
        Fields merged = element_fields;
        const toml::node *id = nullptr;
        for (auto &&[key, value] : *entry_table) {
          if (std::find(entry_allowed.begin(), entry_allowed.end(), key.str()) == entry_allowed.end()) {
            return Fail(key.source(), fmt::format("sku.{}", key.str()), "unknown field");
          }
          if (key.str() == "id") {
            id = &value;
          } else {
            merged[std::string(key.str())] = &value;
          }
        }
        if (!id) return Fail(entry, "sku.id", "missing");
        Element element = CFGDB_TRY(ReadElement(merged, def, type == "bool", ElementPlace::InSkuList));
        element.sku = static_cast<std::uint8_t>(CFGDB_TRY(Number(*id, "sku.id", 0xFF)));
        element.origin = Origin(entry);
        def.elements.push_back(std::move(element));
      }
    } else {
      def.elements.push_back(CFGDB_TRY(ReadElement(element_fields, def, type == "bool", ElementPlace::Single)));
    }
  }
  if (const toml::node *flag = Find(fields, "external")) def.external = CFGDB_TRY(Boolean(*flag, "external"));
  if (const toml::node *run = Find(fields, "size_run")) {
    CFGDB_TRY(RequireOdd(*run, "size_run"));
    def.size_run = CFGDB_TRY(Run(*run, "size_run"));
  }

  token_names_[name] = builder_.Add(std::move(def));
  context_.clear();
  return {};
}

ErrorOr<void> SourceReader::ReadMap(const toml::node &node, std::size_t index) {
  context_ = fmt::format("map entry {}", index + 1);
  const auto *table = node.as_table();
  if (!table) return Fail(node, "", "expected a [[map]] table");
  const Fields fields = CFGDB_TRY(Collect(*table, {"token", "local", "space", "space_index", "number"}));
  const toml::node *token = Find(fields, "token");
  const toml::node *local = Find(fields, "local");
  if ((token != nullptr) == (local != nullptr)) return Fail(node, "token", "give exactly one of token and local");
  const toml::node *space = Find(fields, "space");
  const toml::node *space_index = Find(fields, "space_index");
  if ((space != nullptr) == (space_index != nullptr))
    return Fail(node, "space", "give exactly one of space and space_index");
  const toml::node *number_node = Find(fields, "number");
  if (!number_node) return Fail(node, "number", "missing");
  const auto number = static_cast<std::uint32_t>(CFGDB_TRY(Number(*number_node, "number", 0xFFFFFFFF)));

  std::uint16_t space_at = 0;
  if (space) {
    const auto ref = CFGDB_TRY(GuidRef(*space, "space"));
    space_at = std::holds_alternative<std::uint16_t>(ref) ? std::get<std::uint16_t>(ref)
                                                          : builder_.InternGuid(std::get<Guid>(ref));
  } else {
    CFGDB_TRY(RequireOdd(*space_index, "space_index"));
    space_at = static_cast<std::uint16_t>(CFGDB_TRY(Number(*space_index, "space_index", 0xFFFF)));
  }
  if (token) {
    const std::string name = CFGDB_TRY(String(*token, "token"));
    const auto found = token_names_.find(name);
    if (found == token_names_.end()) return Fail(*token, "token", fmt::format("no token is named \"{}\"", name));
    builder_.Map(found->second, space_at, number, Origin(node));
  } else {
    CFGDB_TRY(RequireOdd(*local, "local"));
    builder_.MapRaw(static_cast<std::uint16_t>(CFGDB_TRY(Number(*local, "local", 0xFFFF))), space_at, number);
  }
  context_.clear();
  return {};
}

// The toml++ parse is the one call that throws; its error becomes a value
// here, with the place it names.
ErrorOr<ImageBuilder> Parse(SourceReader &reader, std::string_view text, std::string_view file_name) {
  toml::table root;
  try {
    root = toml::parse(text, file_name);
  } catch (const toml::parse_error &error) {
    return Error{fmt::format("{}:{}:{}: {}", file_name, error.source().begin.line, error.source().begin.column,
                             error.description())};
  }
  return reader.Read(root);
}

}  // namespace

ErrorOr<ImageBuilder> ParseSource(std::string_view text, std::string_view file_name) {
  SourceReader reader(file_name);
  return Parse(reader, text, file_name);
}

ErrorOr<Image> CompileSource(std::string_view text, std::string_view file_name) {
  SourceReader reader(file_name);
  const ImageBuilder builder = CFGDB_TRY(Parse(reader, text, file_name));
  ErrorOr<Image> image = builder.Build();
  if (!image.IsError()) return image;
  // Messages about a described token, map entry or GUID begin with its
  // place; the others concern the whole file.
  Error failure = image.ReleaseError();
  if (failure.Message.starts_with(std::string(file_name) + ":")) return failure;
  return Error{fmt::format("{}: {}", file_name, failure.Message)};
}

ErrorOr<Image> CompileSourceFile(const std::string &path) {
  // A source is a few kilobytes of text; a bound keeps a device or a huge
  // file named by mistake from exhausting memory before it is refused.
  constexpr std::size_t kMaxSourceBytes = 16u << 20;
  const host::FileRead read = host::ReadBoundedFile(path, kMaxSourceBytes, host::DashPath::FileName);
  if (read.Fault == host::ReadFault::TooLarge) return Error{fmt::format("{}: {}", path, read.Why)};
  if (read.Fault != host::ReadFault::None) return Error{fmt::format("{}: cannot be read", path)};
  const std::string &text = read.Bytes;
  return CompileSource(text, path);
}

}  // namespace cfgdb::image
