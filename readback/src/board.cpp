/*
 * Turns a path into a Board. A .toml source is compiled, and its token names, bool tokens and GUID
 * names are kept beside the image bytes; any other path is read as raw image bytes without names.
 * LoadImageWithNames joins both routes, lending a source's names to an image only once
 * CheckNamesDescribe has found their descriptors and GUID tables equal. A step that fails ends the
 * load, and its error goes up to the caller.
 */
#include "cfgdb_readback/board.h"

#include <cfgdb_host/read_file.h>
#include <cfgdb_imagecheck/image_view.h>
#include <cfgdb_script/text.h>
#include <fmt/format.h>

#include <string_view>

#include "imagebuilder/image_source.h"
#include "imagebuilder/names.h"
#include "imagebuilder/toml_parser.h"

namespace cfgdb::readback {
namespace {

// The [[guid]] names of a source, by GUID-table index: the compiler appends
// the [[guid]] entries first, in order.
std::map<std::uint32_t, std::string> SourceGuidNames(const std::string &Text, const std::string &Path) {
  std::map<std::uint32_t, std::string> Names;
  ErrorOr<toml::table> Parsed = image::ParseToml(Text, Path);
  if (Parsed.IsError()) {
    return Names;  // the compiler has refused it already
  }
  const toml::table Root = Parsed.ReleaseValue();
  const toml::array *Guids = Root["guid"].as_array();
  if (Guids == nullptr) {
    return Names;
  }
  for (std::size_t Index = 0; Index < Guids->size(); ++Index) {
    const toml::table *Entry = (*Guids)[Index].as_table();
    // An entry that is no table, or has no name, still uses up its index, so later names stay
    // aligned: with names on entries 0 and 2 only, the map holds keys 0 and 2.
    if (Entry == nullptr) {
      continue;
    }
    if (const std::optional<std::string> Name = (*Entry)["name"].value<std::string>()) {
      Names[static_cast<std::uint32_t>(Index)] = *Name;
    }
  }
  return Names;
}

// Dash decides whether "-" means standard input or a file of that name; here only images may come
// from standard input.
ErrorOr<std::string> ReadText(const std::string &Path, host::DashPath Dash) {
  const host::FileRead Read = host::ReadBoundedFile(Path, host::kMaxInputBytes, Dash);
  if (Read.Fault == host::ReadFault::TooLarge) {
    return Error{fmt::format("'{}' is {}", Path, Read.Why)};  // worded as every command's reads
  }
  if (Read.Fault != host::ReadFault::None) {
    return Error{fmt::format("cannot read '{}': {}", Path, Read.Why)};
  }
  return Read.Bytes;
}

}  // namespace

std::optional<std::string> Board::TokenName(std::uint32_t Number) const {
  const auto Found = TokenNames.find(Number);
  return Found == TokenNames.end() ? std::nullopt : std::optional<std::string>(Found->second);
}

std::optional<std::string> Board::GuidName(std::uint32_t Index) const {
  const auto Found = GuidNames.find(Index);
  return Found == GuidNames.end() ? std::nullopt : std::optional<std::string>(Found->second);
}

std::optional<std::uint32_t> Board::TokenNumber(const std::string &Text) const {
  // A number is not looked up on the board, so a token that does not exist still gets its number
  // back; one that does not fit 32 bits gives nothing.
  if (image::IsNumberWord(Text)) {
    UINT64 Number = 0;
    return script::ParseNumber({Text.data(), Text.size()}, 32, &Number) == script::NumberFault::None
               ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(Number))
               : std::nullopt;
  }
  // The map is walked in ascending order, so if two tokens shared a name the lowest number would
  // win.
  for (const auto &[Number, Name] : TokenNames) {
    if (Name == Text) {
      return Number;
    }
  }
  return std::nullopt;
}

bool IsImageSource(const std::string &Path) {
  constexpr std::string_view kSuffix = ".toml";
  // A bare ".toml" is not a source, and a shorter path must stop here because the subtraction
  // below would wrap.
  if (Path.size() <= kSuffix.size()) {
    return false;
  }
  const std::string_view Tail = std::string_view(Path).substr(Path.size() - kSuffix.size());
  for (std::size_t Index = 0; Index < kSuffix.size(); ++Index) {
    const char Each = Tail[Index];
    if ((Each >= 'A' && Each <= 'Z' ? static_cast<char>(Each - 'A' + 'a') : Each) != kSuffix[Index]) {
      return false;
    }
  }
  return true;
}

ErrorOr<Board> CompileBoard(const std::string &Text, const std::string &Path) {
  const image::Image Built = CFGDB_TRY(image::CompileSource(Text, Path));
  Board Compiled;
  Compiled.Path = Path;
  Compiled.Image = Built.Bytes;
  for (const image::TokenLayout &Token : Built.Tokens) {
    Compiled.TokenNames[Token.Number] = Token.Name;
    if (Token.Bool) {
      Compiled.BoolTokens.insert(Token.Number);
    }
  }
  // This parses the text a second time, so it runs only after the compile has accepted it.
  Compiled.GuidNames = SourceGuidNames(Text, Path);
  return Compiled;
}

ErrorOr<Board> LoadBoard(const std::string &Path) {
  if (IsImageSource(Path)) {
    const std::string Text = CFGDB_TRY(ReadText(Path, host::DashPath::FileName));
    return CompileBoard(Text, Path);
  }
  const std::string Bytes = CFGDB_TRY(ReadText(Path, host::DashPath::StandardInput));
  Board Read;
  Read.Path = Path == "-" ? "stdin" : Path;
  Read.Image.assign(Bytes.begin(), Bytes.end());
  return Read;
}

ErrorOr<void> CheckNamesDescribe(const Board &Read, const Board &Named, const std::string &SourcePath,
                                 const char *Whose) {
  const check::ImageView Image(Read.Image);
  const check::ImageView Source(Named.Image);
  // HasHeader is tested first, so an image without a header counts as different before its counts
  // are compared. Values are not compared: an image whose values have changed since compiling
  // still matches its source.
  bool Same = Image.HasHeader() && Image.TokenCount() == Source.TokenCount() &&
              Image.SpaceGuidCount() == Source.SpaceGuidCount();
  // Token numbers start at 1 and GUID indexes at 0, hence the different loop bounds.
  for (std::uint32_t Number = 1; Same && Number <= Image.TokenCount(); ++Number) {
    Same = Image.Descriptor(Number) == Source.Descriptor(Number);
  }
  for (std::uint32_t Index = 0; Same && Index < Image.SpaceGuidCount(); ++Index) {
    Same = Image.Guid(Index) == Source.Guid(Index);
  }
  if (!Same) {
    return Error{
        fmt::format("{} does not describe {}: its tokens or GUIDs differ from {}", SourcePath, Read.Path, Whose)};
  }
  return {};
}

ErrorOr<Board> LoadImageWithNames(const std::string &ImagePath, const std::string &SourcePath) {
  Board Read = CFGDB_TRY(LoadBoard(ImagePath));
  const std::string Text = CFGDB_TRY(ReadText(SourcePath, host::DashPath::FileName));
  const Board Named = CFGDB_TRY(CompileBoard(Text, SourcePath));
  CFGDB_TRY(CheckNamesDescribe(Read, Named, SourcePath, "the image's"));
  // Only the names and the bool set are taken over; the path and bytes remain those of ImagePath.
  Read.TokenNames = Named.TokenNames;
  Read.GuidNames = Named.GuidNames;
  Read.BoolTokens = Named.BoolTokens;
  return Read;
}

}  // namespace cfgdb::readback
