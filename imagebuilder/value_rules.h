// The rules a token's value keeps, in one place for the two ways a value is
// given: an image source (`cfgdb compile`) and an edit of a built image
// (`cfgdb set`). Each answers the value's bytes or, as the Error, what is
// wrong with it; the caller puts its own place (file and line, or the
// assignment as typed) in front.
#pragma once

#include <cstdint>
#include <string_view>

#include <cfgdb_host/error.h>

#include "image_builder.h"

namespace cfgdb::image {

// What a typed value is: Width bytes (1, 2, 4 or 8), and whether the
// token is a bool, which holds only 0 and 1.
struct ValueType {
  unsigned Width = 0;
  bool Bool = false;
};

// The largest number Width bytes hold.
std::uint64_t LargestValue(unsigned Width);

// Value itself when it is at most Max.
ErrorOr<std::uint64_t> NumberAtMost(std::uint64_t Value, std::uint64_t Max);

// Decimal or 0x hex digits, at most Max: a word too long for 64 bits
// exceeds the largest value as a shorter one does.
ErrorOr<std::uint64_t> NumberText(std::string_view Text, std::uint64_t Max);

// The little-endian bytes of Number as a value of Type.
ErrorOr<Bytes> TypedValue(std::uint64_t Number, ValueType Type);

// Bytes given for a typed value of Width bytes (hex or text in place of a
// number): at most its width, taken exactly as given, so that a test
// board can hold a bool of 2.
ErrorOr<Bytes> TypedBytes(Bytes Given, unsigned Width);

// Text as ASCII bytes, with a NUL after it when Nul.
ErrorOr<Bytes> AsciiText(std::string_view Text, bool Nul);

// Whether Size bytes fit a typed value of Width bytes, or a buffer whose
// area holds MaxSize.
ErrorOr<void> TypedFits(std::size_t Size, unsigned Width);
ErrorOr<void> BufferFits(std::size_t Size, std::uint32_t MaxSize);

// Given bytes for a buffer whose area holds MaxSize.
ErrorOr<Bytes> BufferBytes(Bytes Given, std::uint32_t MaxSize);

// A current size for a buffer whose area holds MaxSize.
ErrorOr<std::uint16_t> CurrentSize(std::uint64_t Size, std::uint32_t MaxSize);

// What a bool takes, for the messages of the callers that meet other spellings.
inline constexpr std::string_view kBoolValues = "a bool takes true, false, 1 or 0";

}  // namespace cfgdb::image
