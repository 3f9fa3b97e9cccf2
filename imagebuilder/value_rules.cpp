// The value rules of compile and set (value_rules.h).
#include "value_rules.h"

#include <algorithm>

#include <cfgdb_imagecheck/image_view.h>
#include <cfgdb_script/text.h>
#include <fmt/format.h>

#include "names.h"

namespace cfgdb::image {

std::uint64_t LargestValue(unsigned Width) {
  // Shifting a 64-bit one by 64 is undefined, so a width of 8 takes the all-ones value instead. A
  // width of 2 gives (1 << 16) - 1 = 0xffff.
  return Width >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * Width)) - 1;
}

ErrorOr<std::uint64_t> NumberAtMost(std::uint64_t Value, std::uint64_t Max) {
  if (Value > Max) return Error{fmt::format("{:#x} exceeds the largest value {:#x}", Value, Max)};
  return Value;
}

ErrorOr<std::uint64_t> NumberText(std::string_view Text, std::uint64_t Max) {
  UINT64 Value = 0;
  // Parsing is bounded at 64 bits, not at Max, so a word that parses still has to pass
  // NumberAtMost below. The out-of-range message quotes the text because no parsed number exists
  // to print.
  switch (script::ParseNumber({Text.data(), Text.size()}, 64, &Value)) {
    case script::NumberFault::NotANumber:
      return Error{Quoted(Text) + " is not a number"};
    case script::NumberFault::OutOfRange:
      return Error{fmt::format("{} exceeds the largest value {:#x}", Text, Max)};
    case script::NumberFault::None:
      break;
  }
  return NumberAtMost(Value, Max);
}

ErrorOr<Bytes> TypedValue(std::uint64_t Number, ValueType Type) {
  // The width check alone would let a one-byte bool hold 2, since 2 is below 0xff.
  if (Type.Bool && Number > 1) return Error{fmt::format("{} is no bool: {}", Number, kBoolValues)};
  CFGDB_TRY(NumberAtMost(Number, LargestValue(Type.Width)));
  return Le(Number, Type.Width);
}

ErrorOr<void> TypedFits(std::size_t Size, unsigned Width) {
  // Fewer bytes than Width pass, and TypedBytes then hands them back unpadded: 3 bytes for a width
  // of 4 stay 3.
  if (Size > Width) return Error{fmt::format("{} bytes given for a {}-byte value", Size, Width)};
  return {};
}

ErrorOr<void> BufferFits(std::size_t Size, std::uint32_t MaxSize) {
  if (Size > MaxSize) {
    return Error{
        fmt::format("{} {} the maximum size {}", check::CountOfBytes(Size), Size == 1 ? "exceeds" : "exceed", MaxSize)};
  }
  return {};
}

ErrorOr<Bytes> TypedBytes(Bytes Given, unsigned Width) {
  CFGDB_TRY(TypedFits(Given.size(), Width));
  return Given;
}

ErrorOr<Bytes> AsciiText(std::string_view Text, bool Nul) {
  // The high bit is tested by mask because char may be signed. The reported position counts from
  // 0.
  const auto Wide = std::find_if(Text.begin(), Text.end(), [](char C) { return (C & 0x80) != 0; });
  if (Wide != Text.end()) {
    return Error{
        fmt::format("byte {} of the text is not ASCII (use utf16 or hex for other characters)", Wide - Text.begin())};
  }
  return Ascii(Text, Nul);
}

ErrorOr<Bytes> BufferBytes(Bytes Given, std::uint32_t MaxSize) {
  CFGDB_TRY(BufferFits(Given.size(), MaxSize));
  return Given;
}

ErrorOr<std::uint16_t> CurrentSize(std::uint64_t Size, std::uint32_t MaxSize) {
  // Compared in 64 bits before the narrowing: 0x10004 against a maximum of 16 is refused, not cut
  // to 4.
  if (Size > MaxSize) return Error{fmt::format("current size {} exceeds the maximum size {}", Size, MaxSize)};
  return static_cast<std::uint16_t>(Size);
}

}  // namespace cfgdb::image
