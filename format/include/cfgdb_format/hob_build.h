/*
 * The rules of building a HOB list that both stand-ins for the PEI core
 * keep, the boot stub and the simulator's foundation: a HOB's generic
 * header, the length CreateHob gives a HOB, the handoff HOB's account of
 * the list's memory, and the GUID HOBs either may put ahead of the
 * module's. The module only reads HOBs (guid_hob.h).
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

/*
 * The GUID HOBs a foundation may put ahead of the module's, for its walk to
 * step over: the Index-th is named from a prefix that no GUID of the module
 * shares, numbered in the name's bytes 10 to 13, and holds 8 bytes: Index,
 * then B0 B1 B2 B3.
 */
#define UNRELATED_HOB_DATA_LENGTH 8u

/* The 16 bytes of the Index-th unrelated HOB's name, to Name. */
static inline VOID UnrelatedHobNameBytes(UINT32 Index, UINT8 *Name) {
  WriteU32(Name, 0x5AB0F00Du);
  WriteU16(Name + 4, 0x1E55u);
  WriteU16(Name + 6, 0x4B1Du);
  Name[8] = 0x9C;
  Name[9] = 0x0F;
  Name[10] = (UINT8)(Index >> 24);
  Name[11] = (UINT8)(Index >> 16);
  Name[12] = (UINT8)(Index >> 8);
  Name[13] = (UINT8)Index;
  Name[14] = 0x00;
  Name[15] = 0x01;
}

/* The UNRELATED_HOB_DATA_LENGTH bytes of the Index-th unrelated HOB's data, to Data. */
static inline VOID UnrelatedHobDataBytes(UINT32 Index, UINT8 *Data) {
  WriteU32(Data, Index);
  WriteU32(Data + 4, 0xB3B2B1B0u);
}

#endif /* CFGDB_FORMAT_HOB_BUILD_H */
