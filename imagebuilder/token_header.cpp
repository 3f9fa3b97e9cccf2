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
std::string MacroPart(std::string_view name) {
  std::string part;
  for (char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    part += std::isalnum(byte) && byte < 0x80 ? static_cast<char>(std::toupper(byte)) : '_';
  }
  return part;
}

std::string GuidInitializer(const Guid &guid) {
  const EFI_GUID efi = guid.ToEfi();
  std::string text = fmt::format("{{ 0x{:08X}u, 0x{:04X}u, 0x{:04X}u, {{ ", efi.Data1, efi.Data2, efi.Data3);
  for (unsigned k = 0; k < 8; ++k) text += fmt::format("{}0x{:02X}u", k ? ", " : "", efi.Data4[k]);
  return text + " } }";
}

// Collects the macros and refuses a second definition of one name.
class Macros {
 public:
  bool Define(const std::string &name, std::string value, std::string from) {
    const auto [found, fresh] = from_.emplace(name, from);
    if (!fresh) {
      clash_ = fmt::format("{} and {} both become the C name {}", found->second, from, name);
      return false;
    }
    text_ += fmt::format("#define {} {}\n", name, value);
    return true;
  }
  void Line(std::string_view line) { text_ += line; }
  const std::string &Text() const { return text_; }
  const std::string &Clash() const { return clash_; }

 private:
  std::map<std::string, std::string> from_;
  std::string text_, clash_;
};

}  // namespace

ErrorOr<std::string> TokenHeader(const Image &image, std::string_view source_name, std::string_view header_name) {
  const std::size_t slash = header_name.find_last_of('/');
  const std::string guard =
      "CFGDB_TOKENS_" + MacroPart(slash == std::string_view::npos ? header_name : header_name.substr(slash + 1)) + "_";
  Macros macros;
  macros.Line(
      fmt::format("/*\n * Token numbers of the configuration database built from {} by cfgdb compile.\n"
                  " * Generated: edit the source and compile again.\n */\n",
                  source_name));
  macros.Line(fmt::format("#ifndef {0}\n#define {0}\n\n", guard));
  macros.Line("/* Local token numbers, for the members that take one. */\n");
  for (const TokenLayout &token : image.tokens) {
    if (token.name.empty()) continue;
    if (!macros.Define("CFGDB_TOKEN_" + MacroPart(token.name), fmt::format("{}u", token.number),
                       fmt::format("token \"{}\"", token.name))) {
      return Error{macros.Clash()};
    }
  }

  // The spaces in map order, each with the external numbers mapped in it.
  std::vector<std::uint16_t> spaces;
  for (const MapLayout &entry : image.map) {
    if (std::find(spaces.begin(), spaces.end(), entry.space_index) == spaces.end()) spaces.push_back(entry.space_index);
  }
  for (std::uint16_t space : spaces) {
    if (space >= image.guids.size()) continue;
    const std::string &name = space < image.guid_names.size() ? image.guid_names[space] : std::string();
    const std::string part = name.empty() ? fmt::format("{}", space) : MacroPart(name);
    const std::string from =
        name.empty() ? fmt::format("GUID-table entry {}", space) : fmt::format("guid \"{}\"", name);
    macros.Line(fmt::format("\n/* Token space {} {}: its GUID and external token numbers. */\n",
                            name.empty() ? "at GUID-table entry " + std::to_string(space) : "\"" + name + "\"",
                            image.guids[space].ToString()));
    if (!macros.Define("CFGDB_SPACE_" + part + "_GUID", GuidInitializer(image.guids[space]), from)) {
      return Error{macros.Clash()};
    }
    for (const MapLayout &entry : image.map) {
      if (entry.space_index != space || entry.local < 1 || entry.local > image.tokens.size()) continue;
      const TokenLayout &token = image.tokens[entry.local - 1];
      if (token.name.empty()) continue;
      if (!macros.Define(fmt::format("CFGDB_EXTERNAL_{}_{}", part, MacroPart(token.name)),
                         fmt::format("0x{:X}u", entry.external_number),
                         fmt::format("token \"{}\" in {}", token.name, from))) {
        return Error{macros.Clash()};
      }
    }
  }
  macros.Line(fmt::format("\n#endif /* {} */\n", guard));
  return macros.Text();
}

}  // namespace cfgdb::image
