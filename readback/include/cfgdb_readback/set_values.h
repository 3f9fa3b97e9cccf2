// `cfgdb set`: new values written into a copy of a sound image, in place.
// Only value bytes and buffer current sizes that the file holds change; a
// value that breaks a value rule of compile (range, bool, ASCII, maximum
// size) or does not fit the token's SKU list is refused, and so is anything
// that would need the layout to move, lies in the zero tail, or leaves an
// image that `cfgdb check` finds more against.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "board.h"
#include "imagebuilder/value_rules.h"

namespace cfgdb::readback {

// TOKEN[@SKU]=VALUE. TOKEN is a local token number or, with names, a
// token's name. VALUE: a number (0x hex or decimal), true or false for a
// typed token; for a buffer hex bytes ("01 02", "0102"), "text" for ASCII
// bytes or L"text" for UTF-16LE bytes, exactly as given (no NUL added).
struct Assignment {
  std::string Text;  // as given, for messages
  std::string Token;
  std::optional<std::uint8_t> Sku;
  std::string Value;
};

ErrorOr<Assignment> ParseAssignment(const std::string &Text);

// The bytes of an assignment's VALUE for a typed token of Type, or for a
// buffer (Type.Width 0) of at most MaxSize bytes, by the value rules that
// `cfgdb compile` applies to a source.
ErrorOr<Bytes> ValueBytes(const Assignment &Given, image::ValueType Type, std::uint32_t MaxSize);

// The image with every assignment applied in order; without @SKU a
// SKU-enabled token's every element takes the value.
ErrorOr<Bytes> SetValues(const Board &Read, const std::vector<std::string> &Assignments);

}  // namespace cfgdb::readback
