// Database images written by hand, field by field at the header's offsets,
// for tests that need only the header (publication) or a few raw bytes.
#pragma once

#include <cfgdb/config_database.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace cfgdb::test {

class HandImage {
 public:
  // Size bytes, each filled with a pattern that differs from its
  // neighbours, so a byte copied to the wrong place shows. ImageLength is
  // set to Size, ZeroInitLength and TokenCount to 0.
  explicit HandImage(std::size_t Size = 64);

  HandImage &U8(std::size_t Offset, std::uint8_t Value);
  HandImage &U16(std::size_t Offset, std::uint16_t Value);
  HandImage &U32(std::size_t Offset, std::uint32_t Value);

  HandImage &ImageLength(std::uint32_t Value) { return U32(offsetof(CONFIG_DATABASE_HEADER, ImageLength), Value); }
  HandImage &ZeroInitLength(std::uint32_t Value) {
    return U32(offsetof(CONFIG_DATABASE_HEADER, ZeroInitLength), Value);
  }
  HandImage &TokenCount(std::uint16_t Value) { return U16(offsetof(CONFIG_DATABASE_HEADER, TokenCount), Value); }

  std::vector<std::uint8_t> &Bytes() { return Bytes_; }
  const std::vector<std::uint8_t> &Bytes() const { return Bytes_; }
  operator std::span<const std::uint8_t>() const { return Bytes_; }

  // The pattern byte HandImage(n) puts at Offset before any field is set.
  static std::uint8_t PatternAt(std::size_t Offset) { return static_cast<std::uint8_t>(Offset * 7 + 3); }

 private:
  std::vector<std::uint8_t> Bytes_;
};

}  // namespace cfgdb::test
