// The module's only contact with the PEI foundation, and the memory and
// GUID primitives every other subsystem builds on.
#pragma once

#include <cfgdb/pi_hob.h>
#include <cfgdb/pi_peim.h>
#include <cfgdb_format/guid_hob.h>

// The wrappers of the PEI services are in services.h.

// HOB lookup and creation. A HOB shorter than its own generic header ends a walk as
// the end-of-list HOB does, so a damaged list can neither loop nor run on.
VOID *FindGuidHob(const EFI_GUID *Name);
VOID *CreateGuidHob(const EFI_GUID *Name, UINTN DataLength);

// The data of the working-database HOB, or NULL when that HOB does not exist.
UINT8 *LocateWorkingDatabase();

VOID *CopyBytes(VOID *Destination, const VOID *Source, UINTN Length);
VOID *ZeroBytes(VOID *Buffer, UINTN Length);
BOOLEAN GuidEquals(const EFI_GUID *A, const EFI_GUID *B);
const EFI_GUID *FindGuidInArray(const VOID *Start, UINTN Length, const EFI_GUID *Guid);
