// The databases the benchmarks run on, built with the image builder. Each
// answers the setup to start the module from and the token numbers and
// GUIDs the benchmarks call with.
#pragma once

#include <cfgdb/pi_base.h>

#include <cstdint>
#include <vector>

#include "harness.h"

namespace cfgdb::bench {

// The GUID of token space Index; the first 32 bits differ between spaces,
// as they do between generated GUIDs.
EFI_GUID SpaceGuid(std::uint32_t Index);

// Token 1: a 32-bit data token (0x12345678); token 2: an 8-byte buffer;
// token 3: a 32-bit data token (0xCAFEF00D), external number 0x10 of
// SpaceGuid(0). HobsBefore unrelated HOBs come ahead of the module's.
struct SmallDatabase {
  static constexpr UINTN kData32 = 1, kBuffer = 2;
  static constexpr UINTN kExternalNumber = 0x10;
  static constexpr std::uint32_t kData32Value = 0x12345678, kExternalValue = 0xCAFEF00D;
  Setup From;
  EFI_GUID Space{};
};
SmallDatabase MakeSmallDatabase(std::uint32_t HobsBefore);

// Count buffer tokens of 4 bytes (value 01 02 03 04), numbered 1 to Count;
// with Sku, each holds two SKU values (SKU 0 and SKU 1), so each lower
// token's size-table run is 3 entries long and reading its length means
// reading its SKU list.
Setup MakeBufferDatabase(std::uint32_t Count, bool Sku);

// Guids GUIDs and MapEntries external 32-bit tokens, all in the last GUID's
// space, external numbers kFirstNumber onwards in map order; the token at
// map position P holds kFirstNumber + P.
struct GuidDatabase {
  static constexpr std::uint32_t kFirstNumber = 0x1000;
  Setup From;
  EFI_GUID Space{};
};
GuidDatabase MakeGuidDatabase(std::uint32_t Guids, std::uint32_t MapEntries);

// Spaces token spaces with PerSpace external tokens each. Grouped puts
// every space's entries together in the map; interleaved deals them out
// round-robin (space 0, 1, ..., 0, 1, ...). Numbers run 1 to PerSpace in
// each space.
Setup MakeSpaceDatabase(std::uint32_t Spaces, std::uint32_t PerSpace, bool Interleaved);

// Token 1: a 32-bit variable-backed token, default 2400, variable
// "MemorySpeed" of SpaceGuid(0x77) holding 3200 in the store; token 2: the
// same but its variable "Absent" is not in the store; token 3: a 32-bit
// data token (7).
struct VariableDatabase {
  static constexpr UINTN kPresent = 1, kAbsent = 2, kData = 3;
  static constexpr std::uint32_t kStored = 3200, kDefault = 2400, kDataValue = 7;
  Setup From;
};
VariableDatabase MakeVariableDatabase();

}  // namespace cfgdb::bench
