// The fuzz input read as a stream of choices. Every read succeeds: once the
// bytes run out, each read answers zero, so any input describes one whole
// board and call sequence, and a short input a simple one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace cfgdb::fuzz {

class FuzzBytes {
 public:
  FuzzBytes(const std::uint8_t *Data, std::size_t Size) : Data_(Data), Size_(Size) {}

  bool Empty() const { return At_ >= Size_; }

  std::uint8_t Byte() { return Empty() ? 0 : Data_[At_++]; }

  bool Flag() { return (Byte() & 1) != 0; }

  // A number in [0, Bound), from one byte when Bound fits in one, else two.
  std::uint32_t Below(std::uint32_t Bound) {
    if (Bound <= 1) {
      return 0;
    }
    const std::uint32_t Raw = Bound <= 256 ? Byte() : static_cast<std::uint32_t>(Number(2));
    return Raw % Bound;
  }

  // Width bytes, low byte first.
  std::uint64_t Number(unsigned Width) {
    std::uint64_t Value = 0;
    for (unsigned Index = 0; Index < Width; ++Index) {
      Value |= static_cast<std::uint64_t>(Byte()) << (8 * Index);
    }
    return Value;
  }

  std::vector<std::uint8_t> Take(std::size_t Count) {
    std::vector<std::uint8_t> Bytes(Count);
    for (std::uint8_t &Each : Bytes) {
      Each = Byte();
    }
    return Bytes;
  }

 private:
  const std::uint8_t *Data_;
  std::size_t Size_;
  std::size_t At_ = 0;
};

}  // namespace cfgdb::fuzz
