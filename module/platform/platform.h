// The module's only contact with the PEI foundation, and the memory and
// GUID primitives every other subsystem builds on.
#pragma once

#include <cfgdb/pi_hob.h>
#include <cfgdb/pi_peim.h>
#include <cfgdb_format/guid_hob.h>

#include "memory.h"

// The wrappers of the PEI services are in services.h.

// On a member that only hands its arguments on to a worker: the member calls
// the worker instead of leaving by a jump. A member's arguments are on the
// stack and a worker's in registers, so a jump must first move the member's
// own arguments out of the way of the worker's frame, which takes more code
// than the call and the return it saves. The same holds for the general
// write, whose last calls store the bytes: their frames are smaller than the
// set callbacks' call beneath it, so calling costs no stack.
#if defined(__clang__)
#define CFGDB_CALL_NOT_JUMP __attribute__((disable_tail_calls))
#else
#define CFGDB_CALL_NOT_JUMP __attribute__((optimize("no-optimize-sibling-calls")))
#endif

// Two code-generation choices of GCC that make some functions larger and
// no faster on their common path, turned off for those alone:
// CFGDB_BRANCH_NOT_SELECT keeps a branch where a status would be chosen by
// a conditional set-up held in a saved register; CFGDB_SAVE_AT_ENTRY saves
// the registers at the top instead of on each path that needs them.
#if defined(__clang__)
#define CFGDB_BRANCH_NOT_SELECT
#define CFGDB_SAVE_AT_ENTRY
#else
#define CFGDB_BRANCH_NOT_SELECT __attribute__((optimize("no-if-conversion")))
#define CFGDB_SAVE_AT_ENTRY __attribute__((optimize("no-shrink-wrap")))
#endif

// HOB lookup and creation. A HOB shorter than its own generic header ends a walk as
// the end-of-list HOB does, so a damaged list can neither loop nor run on.
VOID *FindGuidHob(const EFI_GUID *Name);
VOID *CreateGuidHob(const EFI_GUID *Name, UINTN DataLength);
// The same with every byte of the data zero.
VOID *CreateZeroedGuidHob(const EFI_GUID *Name, UINTN DataLength);

// The data of the working-database HOB, or NULL when that HOB does not exist.
UINT8 *LocateWorkingDatabase();

BOOLEAN GuidEquals(const EFI_GUID *A, const EFI_GUID *B);
const EFI_GUID *FindGuidInArray(const VOID *Start, UINTN Length, const EFI_GUID *Guid);
