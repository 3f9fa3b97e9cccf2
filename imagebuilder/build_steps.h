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
  const TokenDef *Def = nullptr;
  std::uint32_t Id = 0;
  bool External = false;
  bool Buffer = false;
  std::uint32_t Area = 0;  // bytes of one value area: datum size or maximum
  std::vector<Element> Elements;
  std::uint32_t DescriptorBits = 0;  // the descriptor without its offset
  std::vector<std::uint16_t> Run;
  bool HasRun = false;
  std::vector<std::uint16_t> VendorIndex;  // per element, variable kinds
};

struct ImageBuilder::PoolPlan {
  std::optional<std::uint32_t> Name, Area;
};

// `Tail` areas are counted from ImageLength.
struct ImageBuilder::Spot {
  std::uint64_t Offset = 0;
  bool Tail = false;
};

struct ImageBuilder::ElementSpots {
  Spot Element, Value, DefaultHead;
};

struct ImageBuilder::TokenSpots {
  Spot Head, List, Raw;
  std::vector<ElementSpots> Elements;
};

struct ImageBuilder::Plan {
  std::vector<Planned> Tokens;
  std::vector<Guid> Guids;
  std::vector<std::string> Warnings;
};

struct ImageBuilder::Placement {
  Image Img;
  std::vector<std::vector<PoolPlan>> Pools;
  std::vector<TokenSpots> Spots;
};

}  // namespace cfgdb::image
