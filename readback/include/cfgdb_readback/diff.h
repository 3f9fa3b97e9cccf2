// `cfgdb diff`: two boards compared field by field through their reports,
// so values per SKU, sizes and layout (offsets, descriptors, tables) are
// all covered. Names label the lines but are not compared, so an image and
// the source it came from compare equal.
#pragma once

#include <string>
#include <vector>

#include "board.h"

namespace cfgdb::readback {

// One line per field that differs: "token 4 fan_level, sku 3: value.integer: 2 -> 7";
// empty when the boards agree.
std::vector<std::string> DiffBoards(const Board &A, const Board &B);

}  // namespace cfgdb::readback
