// The GUID text form for host C++ code, over the format library's C
// functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "guid_text.h"

namespace cfgdb::format {

// Upper case, no braces; the GUID may lie at any address.
inline std::string GuidString(const void *Guid) {
  std::string Text(GUID_TEXT_LENGTH, '\0');
  FormatGuidText(Guid, Text.data());
  return Text;
}

inline std::optional<EFI_GUID> ParseGuidString(std::string_view Text) {
  EFI_GUID Guid;
  if (!ParseGuidText(Text.data(), Text.size(), &Guid)) {
    return std::nullopt;
  }
  return Guid;
}

}  // namespace cfgdb::format
