// The intermediate records of ImageBuilder::Build, shared by its steps
// (image_builder.cpp) and the board rules (board_rules.cpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "image_builder.h"

namespace cfgdb::image {

// A token as the layout sees it, after defaults and checks.
struct ImageBuilder::Planned {
  const TokenDef *def = nullptr;
  std::uint32_t id = 0;
  bool external = false;
  bool buffer = false;
  std::uint32_t area = 0;  // bytes of one value area: datum size or maximum
  std::vector<Element> elements;
  std::uint32_t descriptor_bits = 0;  // the descriptor without its offset
  std::vector<std::uint16_t> run;
  bool has_run = false;
  std::vector<std::uint16_t> vendor_index;  // per element, variable kinds
};

struct ImageBuilder::PoolPlan {
  std::optional<std::uint32_t> name, area;
};

// `tail` areas are counted from ImageLength.
struct ImageBuilder::Spot {
  std::uint64_t offset = 0;
  bool tail = false;
};

struct ImageBuilder::ElementSpots {
  Spot element, value, default_head;
};

struct ImageBuilder::TokenSpots {
  Spot head, list, raw;
  std::vector<ElementSpots> elements;
};

struct ImageBuilder::Plan {
  std::vector<Planned> planned;
  std::vector<Guid> guids;
  std::vector<std::string> warnings;
};

struct ImageBuilder::Placement {
  Image image;
  std::vector<std::vector<PoolPlan>> pools;
  std::vector<TokenSpots> spots;
};

}  // namespace cfgdb::image
