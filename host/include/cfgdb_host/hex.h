// A 32-bit value as host tools write addresses and words in messages:
// 0x and eight lowercase hex digits.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace cfgdb::host {

inline std::string Hex32(std::uint32_t Value) {
  char Text[11];
  std::snprintf(Text, sizeof Text, "0x%08x", static_cast<unsigned>(Value));
  return Text;
}

}  // namespace cfgdb::host
