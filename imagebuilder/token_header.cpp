// Writes the token header: C macros only, so that it builds as C and C++ and
// needs nothing beyond the EFI_GUID type of the consumer's own headers.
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

std::string GuidInitializer(const Guid &TheGuid) {
  const EFI_GUID Efi = TheGuid.ToEfi();
  std::string Text = fmt::format("{{ 0x{:08X}u, 0x{:04X}u, 0x{:04X}u, {{ ", Efi.Data1, Efi.Data2, Efi.Data3);
  for (unsigned K = 0; K < 8; ++K) Text += fmt::format("{}0x{:02X}u", K ? ", " : "", Efi.Data4[K]);
  return Text + " } }";
}

// Collects the macros and refuses a second definition of one name.
class Macros {
 public:
  bool Define(const std::string &Name, std::string Value, std::string From) {
    const auto [found, fresh] = From_.emplace(Name, From);
    if (!fresh) {
      Clash_ = fmt::format("{} and {} both become the C name {}", found->second, From, Name);
      return false;
    }
    Text_ += fmt::format("#define {} {}\n", Name, Value);
    return true;
  }
  void Line(std::string_view Line) { Text_ += Line; }
  const std::string &Text() const { return Text_; }
  const std::string &Clash() const { return Clash_; }

 private:
  std::map<std::string, std::string> From_;
  std::string Text_, Clash_;
};

}  // namespace

ErrorOr<std::string> TokenHeader(const Image &Img, std::string_view SourceName, std::string_view HeaderName) {
  const std::size_t Slash = HeaderName.find_last_of('/');
  const std::string Guard =
      "CFGDB_TOKENS_" + MacroPart(Slash == std::string_view::npos ? HeaderName : HeaderName.substr(Slash + 1)) + "_";
  Macros Macros;
  Macros.Line(
      fmt::format("/*\n * Token numbers of the configuration database built from {} by cfgdb compile.\n"
                  " * Generated: edit the source and compile again.\n */\n",
                  SourceName));
  Macros.Line(fmt::format("#ifndef {0}\n#define {0}\n\n", Guard));
  Macros.Line("/* Local token numbers, for the members that take one. */\n");
  for (const TokenLayout &Tok : Img.Tokens) {
    if (Tok.Name.empty()) continue;
    if (!Macros.Define("CFGDB_TOKEN_" + MacroPart(Tok.Name), fmt::format("{}u", Tok.Number),
                       fmt::format("token \"{}\"", Tok.Name))) {
      return Error{Macros.Clash()};
    }
  }

  // The spaces in map order, each with the external numbers mapped in it.
  std::vector<std::uint16_t> Spaces;
  for (const MapLayout &Entry : Img.Map) {
    if (std::find(Spaces.begin(), Spaces.end(), Entry.SpaceIndex) == Spaces.end()) Spaces.push_back(Entry.SpaceIndex);
  }
  for (std::uint16_t Space : Spaces) {
    if (Space >= Img.Guids.size()) continue;
    const std::string &Name = Space < Img.GuidNames.size() ? Img.GuidNames[Space] : std::string();
    const std::string Part = Name.empty() ? fmt::format("{}", Space) : MacroPart(Name);
    const std::string From =
        Name.empty() ? fmt::format("GUID-table entry {}", Space) : fmt::format("guid \"{}\"", Name);
    Macros.Line(fmt::format("\n/* Token space {} {}: its GUID and external token numbers. */\n",
                            Name.empty() ? "at GUID-table entry " + std::to_string(Space) : "\"" + Name + "\"",
                            Img.Guids[Space].ToString()));
    if (!Macros.Define("CFGDB_SPACE_" + Part + "_GUID", GuidInitializer(Img.Guids[Space]), From)) {
      return Error{Macros.Clash()};
    }
    for (const MapLayout &Entry : Img.Map) {
      if (Entry.SpaceIndex != Space || Entry.Local < 1 || Entry.Local > Img.Tokens.size()) continue;
      const TokenLayout &Tok = Img.Tokens[Entry.Local - 1];
      if (Tok.Name.empty()) continue;
      if (!Macros.Define(fmt::format("CFGDB_EXTERNAL_{}_{}", Part, MacroPart(Tok.Name)),
                         fmt::format("0x{:X}u", Entry.ExternalNumber),
                         fmt::format("token \"{}\" in {}", Tok.Name, From))) {
        return Error{Macros.Clash()};
      }
    }
  }
  Macros.Line(fmt::format("\n#endif /* {} */\n", Guard));
  return Macros.Text();
}

}  // namespace cfgdb::image
