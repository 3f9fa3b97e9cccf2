// A board as the read-back tools see it: the bytes of a database image and,
// when it came from an image source, the names the source gives its tokens
// and GUIDs. An image file carries no names; its tokens are known by number
// and its spaces by GUID.
#pragma once

#include <cfgdb_host/error.h>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace cfgdb::readback {

using Bytes = std::vector<std::uint8_t>;
using GuidBytes = std::array<std::uint8_t, 16>;

struct Board {
  std::string Path;  // labels messages
  Bytes Image;
  std::map<std::uint32_t, std::string> TokenNames;  // by local token number
  std::map<std::uint32_t, std::string> GuidNames;   // by GUID-table index
  std::set<std::uint32_t> BoolTokens{};             // the tokens the source types bool

  std::optional<std::string> TokenName(std::uint32_t Number) const;
  std::optional<std::string> GuidName(std::uint32_t Index) const;
  // The token number a word stands for: a number when it begins with a
  // digit, else a token's name.
  std::optional<std::uint32_t> TokenNumber(const std::string &Text) const;
};

// Whether Path names an image source (".toml", in any case, as a file
// system that ignores case may name it) rather than an image.
bool IsImageSource(const std::string &Path);

// Reads an image, or compiles a source, from Path; "-" is standard input
// (an image). Failures name the file.
ErrorOr<Board> LoadBoard(const std::string &Path);

// Compiles a source text into a board with its names. Every use of the
// image compiler by the read-back tools goes through here.
ErrorOr<Board> CompileBoard(const std::string &Text, const std::string &Path);

// The image at ImagePath with the names that the source at SourcePath
// gives its tokens and GUIDs (`cfgdb set --source`).
ErrorOr<Board> LoadImageWithNames(const std::string &ImagePath, const std::string &SourcePath);

// Whether Named, read from SourcePath, describes Read: the same token
// descriptors and GUID table, without which its names would name the wrong
// tokens. The refusal names both and says whose tokens differ (Whose:
// "the image's", "the working database's").
ErrorOr<void> CheckNamesDescribe(const Board &Read, const Board &Named, const std::string &SourcePath,
                                 const char *Whose);

}  // namespace cfgdb::readback
