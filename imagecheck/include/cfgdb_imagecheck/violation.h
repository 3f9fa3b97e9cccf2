// One thing wrong with a database image, and its one-line form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace cfgdb::check {

struct Violation {
  std::optional<std::uint32_t> Token;  // the token number it concerns, if any
  std::string Field;                   // the field, as the format names it
  std::uint64_t Offset = 0;            // database offset of that field
  std::string What;                    // what is wrong, in words
};

// "token 3, SkuListOffset at 0x0000004C: ..." or "image, ImageLength at 0x00000014: ...".
std::string FormatViolation(const Violation &Found);

}  // namespace cfgdb::check
