/*
 * GUIDs compared by their 16 bytes in memory, and the walk of a HOB list
 * for a GUID-extension HOB. Both read through the byte-access helpers, so a
 * GUID or HOB at any address is fine.
 */
#ifndef CFGDB_FORMAT_GUID_HOB_H
#define CFGDB_FORMAT_GUID_HOB_H

#include <cfgdb/pi_hob.h>

#include "le_bytes.h"

/* Four word compares written out: at -Os the compiler keeps a loop of four as a loop. */
CFGDB_ACCESS BOOLEAN SameGuidBytes(const VOID *A, const VOID *B) {
  const UINT8 *Left = (const UINT8 *)A;
  const UINT8 *Right = (const UINT8 *)B;
  return (BOOLEAN)(ReadU32(Left) == ReadU32(Right) && ReadU32(Left + 4) == ReadU32(Right + 4) &&
                   ReadU32(Left + 8) == ReadU32(Right + 8) && ReadU32(Left + 12) == ReadU32(Right + 12));
}

CFGDB_ACCESS UINT16 HobType(const UINT8 *Hob) { return ReadU16(Hob + offsetof(EFI_HOB_GENERIC_HEADER, HobType)); }
CFGDB_ACCESS UINT16 HobLength(const UINT8 *Hob) { return ReadU16(Hob + offsetof(EFI_HOB_GENERIC_HEADER, HobLength)); }

/* The data of a GUID-extension HOB begins right after its 24-byte head. */
CFGDB_ACCESS UINT8 *GuidHobData(VOID *Hob) { return (UINT8 *)Hob + sizeof(EFI_HOB_GUID_TYPE); }
CFGDB_ACCESS UINT32 GuidHobDataLength(const VOID *Hob) {
  return (UINT32)HobLength((const UINT8 *)Hob) - (UINT32)sizeof(EFI_HOB_GUID_TYPE);
}

/*
 * The first GUID-extension HOB named Name from Hob on, or NULL. The walk
 * stops at the end-of-list HOB, at a HOB shorter than its generic header
 * (it would never advance), and where a step would wrap the address space.
 * A GUID HOB too short to hold its name is stepped over, never matched. The
 * type is tested first, as most HOBs ahead are GUID HOBs, and the name's
 * first word before the whole name; the wrap is one compare on the sum.
 */
CFGDB_ACCESS UINT8 *FindGuidHobFrom(const VOID *Hob, const EFI_GUID *Name) {
  const UINT8 *At = (const UINT8 *)Hob;
  const UINT32 FirstWord = ReadU32(Name);
  if (At == NULL) {
    return NULL;
  }
  for (;;) {
    /* Read as signed, so that the end-of-list type 0xFFFF is -1, the shortest test. */
    const INT16 Type = (INT16)HobType(At);
    const UINT16 Length = HobLength(At);
    if (Type == EFI_HOB_TYPE_GUID_EXTENSION) {
      if (Length >= sizeof(EFI_HOB_GUID_TYPE) && ReadU32(At + offsetof(EFI_HOB_GUID_TYPE, Name)) == FirstWord &&
          SameGuidBytes(At + offsetof(EFI_HOB_GUID_TYPE, Name), Name)) {
        return (UINT8 *)At;
      }
    } else if (Type == (INT16)EFI_HOB_TYPE_END_OF_HOB_LIST) {
      return NULL;
    }
    if (Length < sizeof(EFI_HOB_GENERIC_HEADER)) {
      return NULL;
    }
    {
      const UINTN Next = (UINTN)At + Length;
      if (Next < (UINTN)At) {
        return NULL;
      }
      At = (const UINT8 *)Next;
    }
  }
}

#endif /* CFGDB_FORMAT_GUID_HOB_H */
