// What the read-back tools read from an image beyond ImageView's own
// decoding: the external map, a buffer element's current size, a typed
// value's number. Each read stays inside the working database.
#pragma once

#include <cfgdb_imagecheck/image_view.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace cfgdb::readback {

// Whether the module would start on the image at all: the image holds the
// ImageLength bytes it states, and its working database and its callback
// table each fit one HOB. Tokens of an image it would not
// start on are not read (their areas may then span gigabytes of a zero
// tail); the checker's violations say why.
bool ModuleWouldStart(const check::ImageView &View);

struct MapEntry {
  std::uint32_t External = 0;
  std::uint16_t Local = 0;
  std::uint16_t Space = 0;
};

// The external map in order; it stops at the first entry outside the database.
std::vector<MapEntry> ExternalMap(const check::ImageView &View);

// The current size that list position Position of a buffer token holds in
// its SIZE_TABLE run: a token without the SKU flag, or with the fixed bit,
// has one pair, whose second entry serves every position.
std::optional<std::uint32_t> RunCurrentSize(const check::ImageView &View, const check::DecodedToken &Token,
                                            std::uint32_t Position);

// The little-endian number in the first (at most 8) bytes of Data.
std::uint64_t TypedNumber(const std::vector<std::uint8_t> &Data);

}  // namespace cfgdb::readback
