// `cfgdb diff`: two boards compared field by field through their reports,
// so values per SKU, sizes and layout (offsets, descriptors, tables) are
// all covered. Names label the lines but are not compared, so an image and
// the source it came from compare equal.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "board.h"

namespace cfgdb::readback {

// One line per field that differs: "token 4 fan_level, sku 3: value.integer: 2 -> 7";
// empty when the boards agree. Each board's report is bounded by MaxBytes
// as BoardReport bounds it; a last line says so when tokens were left out.
std::vector<std::string> DiffBoards(const Board &A, const Board &B, std::size_t MaxBytes = 16u << 20);

// The same comparison of two reports as BoardReport (or LiveReport) makes
// them, each bounded by MaxBytes.
std::vector<std::string> DiffReports(nlohmann::ordered_json A, nlohmann::ordered_json B,
                                     std::size_t MaxBytes = 16u << 20);

}  // namespace cfgdb::readback
