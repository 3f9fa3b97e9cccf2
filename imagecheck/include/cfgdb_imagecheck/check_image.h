// Every rule a database image must keep for the module to serve it as
// intended, checked on any bytes (docs/check.md lists them).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "image_view.h"
#include "violation.h"

namespace cfgdb::check {

// The findings, errors and warnings, in token order after the header's;
// empty for a sound image.
std::vector<Violation> CheckImage(std::span<const std::uint8_t> Image);

// How many findings have severity Level.
std::size_t CountOf(const std::vector<Violation> &Found, Severity Level);
// Whether any finding is an error: the image is not valid.
inline bool HasError(const std::vector<Violation> &Found) { return CountOf(Found, Severity::Error) != 0; }
// Whether the module's behaviour is defined for Image (CheckImage finds no error).
bool ImageIsValid(std::span<const std::uint8_t> Image);

// The SKU ids the checks consider current: the image's own and every id
// that a SKU list holds, since SetSku may make any of them current.
std::vector<std::uint8_t> CheckedSkuIds(const ImageView &View);

}  // namespace cfgdb::check
