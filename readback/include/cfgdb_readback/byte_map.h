// The byte map of a board as SVG (`cfgdb inspect --svg`): 32 bytes a row,
// every region of the working database drawn to scale and labelled.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "board.h"

namespace cfgdb::readback {

struct Region {
  std::uint64_t Offset = 0;
  std::uint64_t Length = 0;
  std::string Label;
  std::string Category;  // header, table, value, pool, zero
};

// Every region in drawing order: tables and areas first, then the value
// areas inside them, each clipped to the working database.
std::vector<Region> BoardRegions(const Board &Read);

std::string ByteMapSvg(const Board &Read);

}  // namespace cfgdb::readback
