// Little-endian loads and stores at any address. The HOB list, the firmware
// file and the variable names all hold fields at unaligned offsets, so the
// simulator never reads them through struct pointers (UBSan would object).
#pragma once

#include <cstdint>
#include <cstring>

namespace cfgdb::sim {

inline std::uint16_t Load16(const void *At) {
  std::uint8_t B[2];
  std::memcpy(B, At, 2);
  return static_cast<std::uint16_t>(B[0] | (B[1] << 8));
}

inline std::uint32_t Load24(const void *At) {
  std::uint8_t B[3];
  std::memcpy(B, At, 3);
  return static_cast<std::uint32_t>(B[0]) | (static_cast<std::uint32_t>(B[1]) << 8) |
         (static_cast<std::uint32_t>(B[2]) << 16);
}

inline std::uint32_t Load32(const void *At) {
  std::uint8_t B[4];
  std::memcpy(B, At, 4);
  return static_cast<std::uint32_t>(B[0]) | (static_cast<std::uint32_t>(B[1]) << 8) |
         (static_cast<std::uint32_t>(B[2]) << 16) | (static_cast<std::uint32_t>(B[3]) << 24);
}

inline void Store16(void *At, std::uint16_t Value) {
  const std::uint8_t B[2] = {static_cast<std::uint8_t>(Value), static_cast<std::uint8_t>(Value >> 8)};
  std::memcpy(At, B, 2);
}

inline void Store24(void *At, std::uint32_t Value) {
  const std::uint8_t B[3] = {static_cast<std::uint8_t>(Value), static_cast<std::uint8_t>(Value >> 8),
                             static_cast<std::uint8_t>(Value >> 16)};
  std::memcpy(At, B, 3);
}

inline void Store32(void *At, std::uint32_t Value) {
  const std::uint8_t B[4] = {static_cast<std::uint8_t>(Value), static_cast<std::uint8_t>(Value >> 8),
                             static_cast<std::uint8_t>(Value >> 16), static_cast<std::uint8_t>(Value >> 24)};
  std::memcpy(At, B, 4);
}

inline void Store64(void *At, std::uint64_t Value) {
  Store32(At, static_cast<std::uint32_t>(Value));
  Store32(static_cast<std::uint8_t *>(At) + 4, static_cast<std::uint32_t>(Value >> 32));
}

// Host addresses are 32 bits wide in every build of this project.
inline std::uint32_t AddressOf(const void *At) { return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(At)); }

inline std::uint32_t RoundUp8(std::uint32_t Value) { return (Value + 7u) & ~7u; }

}  // namespace cfgdb::sim
