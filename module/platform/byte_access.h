// Little-endian field access for the database, HOB and callback-table
// layouts. No field there is aligned, so every read and write goes through
// these helpers instead of through struct pointers.
#pragma once

#include <cfgdb/pi_base.h>

inline UINT8 ReadU8(const void *At) { return *static_cast<const UINT8 *>(At); }

inline UINT16 ReadU16(const void *At) {
  const UINT8 *B = static_cast<const UINT8 *>(At);
  return static_cast<UINT16>(B[0] | (B[1] << 8));
}

inline UINT32 ReadU32(const void *At) {
  const UINT8 *B = static_cast<const UINT8 *>(At);
  return static_cast<UINT32>(B[0]) | (static_cast<UINT32>(B[1]) << 8) | (static_cast<UINT32>(B[2]) << 16) |
         (static_cast<UINT32>(B[3]) << 24);
}

// The low 32 bits lie at the address, the high 32 bits four bytes further.
inline UINT64 ReadU64(const void *At) {
  const UINT8 *B = static_cast<const UINT8 *>(At);
  return static_cast<UINT64>(ReadU32(B)) | (static_cast<UINT64>(ReadU32(B + 4)) << 32);
}

inline void WriteU8(void *At, UINT8 Value) { *static_cast<UINT8 *>(At) = Value; }

inline void WriteU16(void *At, UINT16 Value) {
  UINT8 *B = static_cast<UINT8 *>(At);
  B[0] = static_cast<UINT8>(Value);
  B[1] = static_cast<UINT8>(Value >> 8);
}

inline void WriteU32(void *At, UINT32 Value) {
  UINT8 *B = static_cast<UINT8 *>(At);
  B[0] = static_cast<UINT8>(Value);
  B[1] = static_cast<UINT8>(Value >> 8);
  B[2] = static_cast<UINT8>(Value >> 16);
  B[3] = static_cast<UINT8>(Value >> 24);
}

// Pointers and code addresses are 32 bits wide on IA-32; these convert
// between a 32-bit field and an address without a detour through a wider type.
inline void *AddressFromU32(UINT32 Value) { return reinterpret_cast<void *>(static_cast<UINTN>(Value)); }
inline UINT32 U32FromAddress(const void *At) { return static_cast<UINT32>(reinterpret_cast<UINTN>(At)); }
