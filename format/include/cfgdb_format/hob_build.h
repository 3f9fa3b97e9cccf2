/*
 * The rules of building a HOB list that both stand-ins for the PEI core
 * keep, the boot stub and the simulator's foundation: a HOB's generic
 * header, the length CreateHob gives a HOB, and the handoff HOB's account
 * of the list's memory. The module only reads HOBs (guid_hob.h).
 */
#ifndef CFGDB_FORMAT_HOB_BUILD_H
#define CFGDB_FORMAT_HOB_BUILD_H

#include <cfgdb/pi_hob.h>

#include "le_bytes.h"

/* A HOB's generic header: its type, its whole length and a zero Reserved. */
static inline VOID WriteHobHeader(UINT8 *At, UINT16 Type, UINT16 Length) {
  WriteU16(At + offsetof(EFI_HOB_GENERIC_HEADER, HobType), Type);
  WriteU16(At + offsetof(EFI_HOB_GENERIC_HEADER, HobLength), Length);
  WriteU32(At + offsetof(EFI_HOB_GENERIC_HEADER, Reserved), 0);
}

/*
 * The length of the HOB that CreateHob makes when asked for Length bytes:
 * never shorter than its own header, and rounded up to 8 bytes where the
 * 16-bit HobLength still holds the rounded length.
 */
static inline UINT16 CreatedHobLength(UINT16 Length) {
  const UINT32 Rounded = ((UINT32)Length + 7u) & ~7u;
  if (Length < sizeof(EFI_HOB_GENERIC_HEADER)) {
    return (UINT16)sizeof(EFI_HOB_GENERIC_HEADER);
  }
  return Rounded <= 0xFFFFu ? (UINT16)Rounded : Length;
}

/*
 * The handoff HOB's memory fields for a list that owns Capacity bytes from
 * address Start and whose end-of-list HOB lies EndOffset bytes in: all of
 * it is the list's memory, and what follows the end HOB is free.
 */
static inline VOID WriteHandoffMemory(UINT8 *Handoff, UINT32 Start, UINT32 Capacity, UINT32 EndOffset) {
  WriteU64(Handoff + offsetof(EFI_HOB_HANDOFF_INFO_TABLE, EfiMemoryTop), (UINT64)Start + Capacity);
  WriteU64(Handoff + offsetof(EFI_HOB_HANDOFF_INFO_TABLE, EfiMemoryBottom), Start);
  WriteU64(Handoff + offsetof(EFI_HOB_HANDOFF_INFO_TABLE, EfiFreeMemoryTop), (UINT64)Start + Capacity);
  WriteU64(Handoff + offsetof(EFI_HOB_HANDOFF_INFO_TABLE, EfiFreeMemoryBottom),
           (UINT64)Start + EndOffset + sizeof(EFI_HOB_GENERIC_HEADER));
  WriteU64(Handoff + offsetof(EFI_HOB_HANDOFF_INFO_TABLE, EfiEndOfHobList), (UINT64)Start + EndOffset);
}

#endif /* CFGDB_FORMAT_HOB_BUILD_H */
