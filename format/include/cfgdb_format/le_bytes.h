/*
 * Little-endian field access at any address, for the module and every host
 * tool. No field of the database, HOB, callback-table or firmware-file
 * layouts is aligned, so every read and write of them goes through these.
 *
 * On a little-endian target (IA-32 is one, and allows unaligned access) each
 * helper is a fixed-size copy through a local, which the compiler turns into
 * one move; a big-endian host assembles the bytes one by one instead.
 */
#ifndef CFGDB_FORMAT_LE_BYTES_H
#define CFGDB_FORMAT_LE_BYTES_H

#include <cfgdb/pi_base.h>

#define CFGDB_ACCESS static inline __attribute__((always_inline))

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define CFGDB_LITTLE_ENDIAN_TARGET 1
#elif defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
#define CFGDB_LITTLE_ENDIAN_TARGET 0
#else
#error "the target's byte order is unknown"
#endif

CFGDB_ACCESS UINT8 ReadU8(const VOID *At) { return *(const UINT8 *)At; }

CFGDB_ACCESS UINT16 ReadU16(const VOID *At) {
#if CFGDB_LITTLE_ENDIAN_TARGET
  UINT16 Value;
  __builtin_memcpy(&Value, At, sizeof Value);
  return Value;
#else
  const UINT8 *B = (const UINT8 *)At;
  return (UINT16)(B[0] | (B[1] << 8));
#endif
}

CFGDB_ACCESS UINT32 ReadU32(const VOID *At) {
#if CFGDB_LITTLE_ENDIAN_TARGET
  UINT32 Value;
  __builtin_memcpy(&Value, At, sizeof Value);
  return Value;
#else
  const UINT8 *B = (const UINT8 *)At;
  return (UINT32)B[0] | ((UINT32)B[1] << 8) | ((UINT32)B[2] << 16) | ((UINT32)B[3] << 24);
#endif
}

/* The low 32 bits lie at the address, the high 32 bits four bytes further. */
CFGDB_ACCESS UINT64 ReadU64(const VOID *At) {
  const UINT8 *B = (const UINT8 *)At;
  return (UINT64)ReadU32(B) | ((UINT64)ReadU32(B + 4) << 32);
}

/* The 24-bit sizes of firmware files and sections. */
CFGDB_ACCESS UINT32 ReadU24(const VOID *At) {
  const UINT8 *B = (const UINT8 *)At;
  return (UINT32)ReadU16(B) | ((UINT32)B[2] << 16);
}

CFGDB_ACCESS VOID WriteU8(VOID *At, UINT8 Value) { *(UINT8 *)At = Value; }

CFGDB_ACCESS VOID WriteU16(VOID *At, UINT16 Value) {
#if CFGDB_LITTLE_ENDIAN_TARGET
  __builtin_memcpy(At, &Value, sizeof Value);
#else
  UINT8 *B = (UINT8 *)At;
  B[0] = (UINT8)Value;
  B[1] = (UINT8)(Value >> 8);
#endif
}

CFGDB_ACCESS VOID WriteU32(VOID *At, UINT32 Value) {
#if CFGDB_LITTLE_ENDIAN_TARGET
  __builtin_memcpy(At, &Value, sizeof Value);
#else
  UINT8 *B = (UINT8 *)At;
  B[0] = (UINT8)Value;
  B[1] = (UINT8)(Value >> 8);
  B[2] = (UINT8)(Value >> 16);
  B[3] = (UINT8)(Value >> 24);
#endif
}

CFGDB_ACCESS VOID WriteU64(VOID *At, UINT64 Value) {
  UINT8 *B = (UINT8 *)At;
  WriteU32(B, (UINT32)Value);
  WriteU32(B + 4, (UINT32)(Value >> 32));
}

CFGDB_ACCESS VOID WriteU24(VOID *At, UINT32 Value) {
  UINT8 *B = (UINT8 *)At;
  WriteU16(B, (UINT16)Value);
  B[2] = (UINT8)(Value >> 16);
}

/*
 * Pointers and code addresses are 32 bits wide on IA-32 and in every host
 * build; these convert between a 32-bit field and an address without a
 * detour through a wider type.
 */
CFGDB_ACCESS VOID *AddressFromU32(UINT32 Value) { return (VOID *)(UINTN)Value; }
CFGDB_ACCESS UINT32 U32FromAddress(const VOID *At) { return (UINT32)(UINTN)At; }

#endif /* CFGDB_FORMAT_LE_BYTES_H */
