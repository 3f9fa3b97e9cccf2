// The intermediate records of ImageBuilder::Build, shared by its steps
// (image_builder_plan.cpp, image_builder_place.cpp, image_builder_emit.cpp)
// and the rules of a sound board (image_builder_checks.cpp).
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

  // The database offset, once Img's ImageLength is known.
  std::uint32_t At(const Image &Img) const {
    return static_cast<std::uint32_t>(Tail ? Img.ImageLength + Offset : Offset);
  }
};

// Where the next data-area bytes go, and the next zero-tail bytes.
struct ImageBuilder::DataCursor {
  std::uint64_t Cursor = 0, TailCursor = 0;

  Spot Take(std::uint64_t Content, bool Tail) {
    Spot Slot{Tail ? TailCursor : Cursor, Tail};
    (Tail ? TailCursor : Cursor) += Content;
    return Slot;
  }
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

// "ORIGIN: token "NAME"", or "token #N (unnamed)" without a name, for
// the steps' messages.
std::string TokenLabel(const TokenDef &Def, std::uint32_t Id);

}  // namespace cfgdb::image
