// Writes the token header: the numbers as macros, what each token is, and
// typed accessors over both interfaces, as C that builds as C99 and later
// and as C++, needing nothing beyond the project's public headers.
#include "token_header.h"

#include <algorithm>
#include <cctype>
#include <map>

#include <fmt/format.h>

namespace cfgdb::image {

namespace {

// A name as the upper-case part of a C macro: letters and digits kept,
// everything else an underscore.
std::string MacroPart(std::string_view Name) {
  std::string Part;
  for (char C : Name) {
    const auto Byte = static_cast<unsigned char>(C);
    Part += std::isalnum(Byte) && Byte < 0x80 ? static_cast<char>(std::toupper(Byte)) : '_';
  }
  return Part;
}

// A name as part of an accessor: the words between underscores, each
// with its first letter in upper case and the rest as written.
std::string FunctionPart(std::string_view Name) {
  std::string Part;
  bool WordStart = true;
  for (char C : Name) {
    const auto Byte = static_cast<unsigned char>(C);
    if (!std::isalnum(Byte) || Byte >= 0x80) {
      WordStart = true;
      continue;
    }
    Part += WordStart ? static_cast<char>(std::toupper(Byte)) : C;
    WordStart = false;
  }
  return Part;
}

// Text that can stand inside a C block comment: nothing in it ends the
// comment, opens another, makes a trigraph or is not printable ASCII.
std::string CommentText(std::string_view Text) {
  std::string Out;
  for (std::size_t K = 0; K < Text.size(); ++K) {
    const auto Byte = static_cast<unsigned char>(Text[K]);
    const char Next = K + 1 < Text.size() ? Text[K + 1] : '\0';
    if (Byte < 0x20 || Byte >= 0x7F) {
      Out += fmt::format("\\x{:02x}", Byte);
    } else if (Byte == '\\') {
      Out += "\\\\";
    } else if ((Byte == '*' && Next == '/') || (Byte == '/' && Next == '*') || (Byte == '?' && Next == '?')) {
      Out += static_cast<char>(Byte);
      Out += '\\';
    } else {
      Out += static_cast<char>(Byte);
    }
  }
  return Out;
}

std::string GuidInitializer(const Guid &TheGuid) {
  const EFI_GUID Efi = TheGuid.ToEfi();
  std::string Text = fmt::format("{{ 0x{:08X}u, 0x{:04X}u, 0x{:04X}u, {{ ", Efi.Data1, Efi.Data2, Efi.Data3);
  for (unsigned K = 0; K < 8; ++K) Text += fmt::format("{}0x{:02X}u", K ? ", " : "", Efi.Data4[K]);
  return Text + " } }";
}

// Collects the header's text and refuses a second use of one C name,
// macro or function alike.
class HeaderText {
 public:
  bool Claim(const std::string &Name, std::string From) {
    const auto [found, fresh] = From_.emplace(Name, From);
    if (!fresh) Clash_ = fmt::format("{} and {} both become the C name {}", found->second, From, Name);
    return fresh;
  }
  bool Define(const std::string &Name, std::string_view Value, std::string From) {
    if (!Claim(Name, std::move(From))) return false;
    Text_ += fmt::format("#define {} {}\n", Name, Value);
    return true;
  }
  void Line(std::string_view Line) { Text_ += Line; }
  const std::string &Text() const { return Text_; }
  Error ClashError() const { return Error{Clash_}; }

 private:
  std::map<std::string, std::string> From_;
  std::string Text_, Clash_;
};

// What an accessor needs to know of a token's value.
struct ValueType {
  std::string_view CType;    // UINT8 ... UINT64, BOOLEAN; empty for a buffer
  std::string_view Suffix;   // of the member names: 8, 16, 32, 64, Bool, Ptr
  std::string_view Summary;  // u8 ... u64, bool, buffer
};

std::optional<ValueType> TypeOf(const TokenLayout &Tok) {
  if (Tok.TokenKind == Kind::Raw) return std::nullopt;
  if (Tok.Bool) return ValueType{"BOOLEAN", "Bool", "bool"};
  switch (Tok.DatumSize) {
    case 0:
      return ValueType{"", "Ptr", "buffer"};
    case 1:
      return ValueType{"UINT8", "8", "u8"};
    case 2:
      return ValueType{"UINT16", "16", "u16"};
    case 4:
      return ValueType{"UINT32", "32", "u32"};
    case 8:
      return ValueType{"UINT64", "64", "u64"};
    default:
      return std::nullopt;
  }
}

// The format's constant for a kind: TOKEN_KIND_ and the kind's name.
std::string KindMacro(Kind TokenKind) {
  return TokenKind == Kind::Raw ? std::string() : "TOKEN_KIND_" + MacroPart(KindName(TokenKind));
}

// Only values kept in the working database can be written; the module
// refuses a write to a fixed-address or variable-backed token.
bool Writable(const TokenLayout &Tok) { return Tok.TokenKind == Kind::Data || Tok.TokenKind == Kind::String; }

std::uint32_t MaxSizeOf(const TokenLayout &Tok) { return Tok.Run.empty() ? 0 : Tok.Run.front(); }

// One token's getter and setter over one interface. Local accessors name
// the token by its macro; external ones by the space's GUID and number.
struct AccessorForm {
  std::string_view Interface;  // PEI_PCD_EXTENDED_PPI or EFI_PEI_PCD_PPI
  std::string_view Getter;     // the members' prefixes: GetLocal and SetLocal, or Get and Set
  std::string_view Setter;
  std::string Prefix;     // CfgdbGet / CfgdbBoardGet ...
  std::string Arguments;  // what goes before the value: the token, or &Space, number
  std::string GuidLocal;  // a local copy of the space's GUID, or empty
};

std::string Accessors(const ValueType &Type, const AccessorForm &Form, const std::string &Part, bool Setter) {
  const std::string Get = fmt::format("{}Get{}", Form.Prefix, Part);
  const std::string Set = fmt::format("{}Set{}", Form.Prefix, Part);
  const std::string Guid = Form.GuidLocal.empty() ? "" : "  " + Form.GuidLocal + "\n";
  std::string Text;
  if (Type.CType.empty()) {
    Text += fmt::format(
        "static inline VOID *{0}(const {1} *Ppi, UINTN *Size) {{\n{2}"
        "  *Size = Ppi->{3}Size({4});\n  return Ppi->{3}Ptr({4});\n}}\n",
        Get, Form.Interface, Guid, Form.Getter, Form.Arguments);
    if (Setter) {
      // The member takes a VOID * it never writes through; the accessor
      // takes the caller's constant data as such.
      Text += fmt::format(
          "static inline EFI_STATUS {0}(const {1} *Ppi, UINTN *Size, const VOID *Buffer) {{\n{2}"
          "  return Ppi->{3}Ptr({4}, Size, (VOID *)(UINTN)Buffer);\n}}\n",
          Set, Form.Interface, Guid, Form.Setter, Form.Arguments);
    }
    return Text;
  }
  Text += fmt::format("static inline {0} {1}(const {2} *Ppi) {{\n{3}  return Ppi->{4}{5}({6});\n}}\n", Type.CType, Get,
                      Form.Interface, Guid, Form.Getter, Type.Suffix, Form.Arguments);
  if (Setter) {
    Text += fmt::format(
        "static inline EFI_STATUS {0}(const {1} *Ppi, {2} Value) {{\n{3}  return Ppi->{4}{5}({6}, Value);\n}}\n", Set,
        Form.Interface, Type.CType, Guid, Form.Setter, Type.Suffix, Form.Arguments);
  }
  return Text;
}

}  // namespace

ErrorOr<std::string> TokenHeader(const Image &Img, std::string_view SourceName, std::string_view HeaderName) {
  const std::size_t Slash = HeaderName.find_last_of('/');
  const std::string Guard =
      "CFGDB_TOKENS_" + MacroPart(Slash == std::string_view::npos ? HeaderName : HeaderName.substr(Slash + 1)) + "_";
  HeaderText Out;
  Out.Line(
      fmt::format("/*\n * Tokens of the configuration database built from {} by cfgdb compile.\n"
                  " * Generated: edit the source and compile again.\n"
                  " *\n"
                  " * For every token: CFGDB_TOKEN_<NAME> its local number, CFGDB_KIND_<NAME> its kind,\n"
                  " * CFGDB_SIZE_<NAME> its width in bytes or a buffer's maximum size, CFGDB_SKU_<NAME>\n"
                  " * 1 when it is SKU-enabled; CfgdbGet<Name> and CfgdbSet<Name> read and write it\n"
                  " * through PEI_PCD_EXTENDED_PPI with the member of its type. A mapped token also has\n"
                  " * Cfgdb<Space>Get<Name> and Cfgdb<Space>Set<Name> through EFI_PEI_PCD_PPI, by its\n"
                  " * space's GUID and external number. Fixed-address and variable-backed tokens have\n"
                  " * no setter: the module refuses to write them.\n */\n",
                  CommentText(SourceName)));
  Out.Line(fmt::format("#ifndef {0}\n#define {0}\n\n", Guard));
  Out.Line("#include <cfgdb/config_database.h>\n#include <cfgdb/config_ppi.h>\n");

  // The spaces the map uses, in map order; each token below then gives
  // its external numbers in them.
  std::vector<std::uint16_t> Spaces;
  for (const MapLayout &Entry : Img.Map) {
    if (Entry.SpaceIndex < Img.Guids.size() &&
        std::find(Spaces.begin(), Spaces.end(), Entry.SpaceIndex) == Spaces.end()) {
      Spaces.push_back(Entry.SpaceIndex);
    }
  }
  auto SpaceName = [&](std::uint16_t Space) -> std::string {
    return Space < Img.GuidNames.size() ? Img.GuidNames[Space] : std::string();
  };
  auto SpaceMacro = [&](std::uint16_t Space) {
    const std::string Name = SpaceName(Space);
    return Name.empty() ? fmt::format("{}", Space) : MacroPart(Name);
  };
  auto SpaceFunction = [&](std::uint16_t Space) {
    const std::string Name = SpaceName(Space);
    return Name.empty() ? fmt::format("Space{}", Space) : FunctionPart(Name);
  };
  auto SpaceFrom = [&](std::uint16_t Space) {
    const std::string Name = SpaceName(Space);
    return Name.empty() ? fmt::format("GUID-table entry {}", Space) : fmt::format("guid \"{}\"", Name);
  };
  for (std::uint16_t Space : Spaces) {
    Out.Line(fmt::format(
        "\n/* Token space {} {}: its GUID. */\n",
        SpaceName(Space).empty() ? "at GUID-table entry " + std::to_string(Space) : "\"" + SpaceName(Space) + "\"",
        Img.Guids[Space].ToString()));
    if (!Out.Define("CFGDB_SPACE_" + SpaceMacro(Space) + "_GUID", GuidInitializer(Img.Guids[Space]),
                    SpaceFrom(Space))) {
      return Out.ClashError();
    }
  }

  for (const TokenLayout &Tok : Img.Tokens) {
    if (Tok.Name.empty()) continue;
    const std::string Macro = MacroPart(Tok.Name);
    const std::string Part = FunctionPart(Tok.Name);
    const std::string From = fmt::format("token \"{}\"", Tok.Name);
    const std::optional<ValueType> Type = TypeOf(Tok);
    const std::string Kind = KindMacro(Tok.TokenKind);
    Out.Line(fmt::format("\n/* {}: {} {}{}. */\n", Tok.Name, KindName(Tok.TokenKind),
                         Type ? Type->Summary : "of a descriptor written as is", Tok.Sku ? ", SKU-enabled" : ""));
    const std::string Number = "CFGDB_TOKEN_" + Macro;
    if (!Out.Define(Number, fmt::format("{}u", Tok.Number), From)) return Out.ClashError();
    if (!Type || Kind.empty()) continue;
    const std::uint32_t Size = Type->CType.empty() ? MaxSizeOf(Tok) : Tok.DatumSize;
    if (!Out.Define("CFGDB_KIND_" + Macro, Kind, From) ||
        !Out.Define("CFGDB_SIZE_" + Macro, fmt::format("{}u", Size), From) ||
        !Out.Define("CFGDB_SKU_" + Macro, Tok.Sku ? "1" : "0", From)) {
      return Out.ClashError();
    }
    const bool Setter = Writable(Tok);
    const AccessorForm Local{"PEI_PCD_EXTENDED_PPI", "GetLocal", "SetLocal", "Cfgdb", Number, ""};
    if (!Out.Claim("CfgdbGet" + Part, From) || (Setter && !Out.Claim("CfgdbSet" + Part, From))) {
      return Out.ClashError();
    }
    Out.Line(Accessors(*Type, Local, Part, Setter));

    for (const MapLayout &Entry : Img.Map) {
      if (Entry.Local != Tok.Number || Entry.SpaceIndex >= Img.Guids.size()) continue;
      const std::string External = fmt::format("CFGDB_EXTERNAL_{}_{}", SpaceMacro(Entry.SpaceIndex), Macro);
      const std::string ExternalFrom = fmt::format("{} in {}", From, SpaceFrom(Entry.SpaceIndex));
      if (!Out.Define(External, fmt::format("0x{:X}u", Entry.ExternalNumber), ExternalFrom)) {
        return Out.ClashError();
      }
      const std::string Prefix = "Cfgdb" + SpaceFunction(Entry.SpaceIndex);
      if (!Out.Claim(Prefix + "Get" + Part, ExternalFrom) ||
          (Setter && !Out.Claim(Prefix + "Set" + Part, ExternalFrom))) {
        return Out.ClashError();
      }
      // A GUID in the accessor's own frame: the consumer needs no
      // static data for it, writable or not.
      const AccessorForm Mapped{
          "EFI_PEI_PCD_PPI",
          "Get",
          "Set",
          Prefix,
          "&Space, " + External,
          fmt::format("const EFI_GUID Space = CFGDB_SPACE_{}_GUID;", SpaceMacro(Entry.SpaceIndex))};
      Out.Line(Accessors(*Type, Mapped, Part, Setter));
    }
  }
  Out.Line(fmt::format("\n#endif /* {} */\n", Guard));
  return Out.Text();
}

}  // namespace cfgdb::image
