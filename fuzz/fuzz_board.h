// The one valid image that the script and option fuzzers start the module
// on, and the fixed-address bytes its fixed tokens read. Every kind of token
// is in it, with and without SKU lists, so that any token number a script
// names reaches a real code path of the module.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "sim/foundation.h"

namespace cfgdb::fuzz {

// The image bytes, compiled once from the board's TOML source. A source
// that no longer compiles stops the process: every input would be wasted.
const std::vector<std::uint8_t> &BoardImage();

// Where the board's fixed tokens read, and bytes to place there.
constexpr std::uint32_t kBoardFixedBase = 0x00800000;
std::span<const std::uint8_t> BoardFixedBytes();

// Starts the module on the board image in Foundation, with the fixed bytes
// placed and one variable in the store, and answers the entry status.
EFI_STATUS StartBoard(sim::Foundation &Foundation);

}  // namespace cfgdb::fuzz
