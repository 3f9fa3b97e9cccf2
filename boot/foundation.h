// The PEI foundation the stub plays: the six services the module calls, a
// HOB list that starts with a handoff HOB, a PPI database, a pool, and a
// variable store behind EFI_PEI_READ_ONLY_VARIABLE2_PPI. Everything lives
// in the heap; nothing is ever released.
#pragma once

#include <cfgdb/pi_peim.h>

namespace cfgdb::boot {

struct FoundationSetup {
  UINT32 HobsBefore = 0;
  UINT32 PoolCapacity = 0;
  BOOLEAN VariableService = TRUE;
  UINT32 VariableSlots = 0;    // how many variables the store can ever hold
  BOOLEAN WatchStack = FALSE;  // every service reached through its stack-watch stand-in
};

// Builds the foundation and stores the services pointer in the word below
// the IDT. False when the heap cannot hold it.
BOOLEAN InitFoundation(const FoundationSetup &Setup);

const EFI_PEI_SERVICES **ServicesPointer();

// The store, as the run's options and the script's commands change it.
// Name is ASCII; the module's names are compared as UTF-16 widened from it.
BOOLEAN SetVariable(const EFI_GUID *Guid, const CHAR8 *Name, UINT32 NameLength, const UINT8 *Data, UINT32 DataLength);
void DeleteVariable(const EFI_GUID *Guid, const CHAR8 *Name, UINT32 NameLength);

void PoolStats(UINT64 *Count, UINT64 *Bytes);

}  // namespace cfgdb::boot
