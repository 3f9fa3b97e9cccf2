// The reader of the TOML image source: reads a source and replays it as
// builder calls, checking every field where it stands so that a message
// can name its line. image_source.cpp reads the file's tables, the header,
// the GUIDs and the map; source_tokens.cpp reads the tokens and their
// elements.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "image_builder.h"
#include "names.h"
#include "toml_parser.h"
#include "value_rules.h"

namespace cfgdb::image {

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
  ErrorOr<void> ReadHeaderField(const std::string &FieldName, const toml::node &Node);
  ErrorOr<void> ReadSkus(const toml::node &Node, HeaderDef &Header) const;
  ErrorOr<void> ReadGuid(const toml::node &Node);
  ErrorOr<void> ReadMap(const toml::node &Node, std::size_t Index);

  // A [[token]] table and its parts (source_tokens.cpp).
  ErrorOr<void> ReadToken(const toml::node &Node);
  ErrorOr<Fields> TokenFields(const toml::table &Table) const;
  ErrorOr<Kind> KindOf(const toml::node &Node, const Fields &FieldNodes) const;
  ErrorOr<void> ReadRawToken(TokenDef &Def, const Fields &FieldNodes, const toml::node &Node) const;
  ErrorOr<void> ReadTokenType(TokenDef &Def, const Fields &FieldNodes, const toml::node &Node) const;
  // One element's fields, and the context its messages carry.
  struct ElementSource {
    Fields Nodes;
    std::string Context;
  };
  ErrorOr<void> ReadTokenElements(TokenDef &Def, const Fields &FieldNodes, const toml::node &Node);
  ErrorOr<void> ReadSkuList(TokenDef &Def, const toml::node &Sku, const Fields &ElementFields,
                            std::vector<ElementSource> &Sources);
  ErrorOr<Element> ReadElement(const Fields &FieldNodes, const TokenDef &Def, const toml::node &Table,
                               ElementPlace Place) const;
  ErrorOr<Bytes> ReadValueBytes(const TokenDef &Def, const std::string &Field, const toml::node &Node) const;
  ErrorOr<void> ReadVariableField(Element &Elem, const std::string &Field, const toml::node &Node) const;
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

inline constexpr std::string_view kElementFields[] = {"value",  "hex",          "ascii",        "ascii_z",
                                                      "utf16",  "utf16_z",      "current_size", "address",
                                                      "vendor", "vendor_index", "variable",     "value_offset"};

}  // namespace cfgdb::image
