/*
 * Connects the script player's table of C callbacks to a simulated foundation. The table carries
 * the foundation as an untyped context pointer, which the callbacks that need it cast back.
 * Lookups of interfaces and HOBs go through the foundation's services pointer, while variable and
 * pool requests go straight to its own objects. Call buffers come from the ordinary heap instead,
 * so they do not count in the pool statistics.
 */
#include "sim_script_host.h"

#include <cfgdb/config_database.h>

#include <cstdint>
#include <span>
#include <string_view>

namespace cfgdb::cli {
namespace {

const EFI_GUID kDatabaseHobGuid = CONFIG_DATABASE_HOB_GUID_INIT;
const EFI_GUID kCallbackTableHobGuid = SET_CALLBACK_TABLE_HOB_GUID_INIT;

// The cast is unchecked: Context must be the very sim::Foundation pointer that SimScriptHost
// stored.
sim::Foundation &FoundationOf(VOID *Context) { return *static_cast<sim::Foundation *>(Context); }

const VOID *LocateInterface(VOID *Context, const EFI_GUID *Guid) {
  return CfgdbScriptPeiLocateInterface(FoundationOf(Context).ServicesPointer(), Guid);
}

// This callback has no length output, so it passes null where FindCallbackTable passes its
// caller's pointer.
UINT8 *FindDatabase(VOID *Context) {
  return CfgdbScriptPeiFindGuidHobData(FoundationOf(Context).ServicesPointer(), &kDatabaseHobGuid, nullptr);
}

UINT8 *FindCallbackTable(VOID *Context, UINT32 *Length) {
  return CfgdbScriptPeiFindGuidHobData(FoundationOf(Context).ServicesPointer(), &kCallbackTableHobGuid, Length);
}

// Name and data are both bounded by their lengths, so the name needs no terminator.
void SetVariable(VOID *Context, const EFI_GUID *Guid, const CHAR8 *Name, UINT32 NameLength, const UINT8 *Data,
                 UINT32 DataLength) {
  FoundationOf(Context).Variables().Set(*Guid, std::string_view(Name, NameLength),
                                        std::span<const std::uint8_t>(Data, DataLength));
}

void DeleteVariable(VOID *Context, const EFI_GUID *Guid, const CHAR8 *Name, UINT32 NameLength) {
  FoundationOf(Context).Variables().Delete(*Guid, std::string_view(Name, NameLength));
}

void PoolStats(VOID *Context, UINT64 *Count, UINT64 *Bytes) {
  *Count = FoundationOf(Context).PoolMemory().AllocationCount();
  *Bytes = FoundationOf(Context).PoolMemory().RequestedBytes();
}

// Each buffer write gets a heap block of exactly its length, so that under
// AddressSanitizer a member that reads past the caller's data is caught.
VOID *AllocateCallBuffer(VOID *, UINT32 Length) { return new UINT8[Length == 0 ? 1 : Length]; }
// Must stay paired with the new UINT8[] above, as a void pointer keeps neither the element type
// nor the array form.
void ReleaseCallBuffer(VOID *, VOID *Buffer) { delete[] static_cast<UINT8 *>(Buffer); }

}  // namespace

CFGDB_SCRIPT_HOST SimScriptHost(sim::Foundation &Foundation) {
  // Zeroed first, so that a callback not assigned below is null rather than garbage.
  CFGDB_SCRIPT_HOST Host = {};
  Host.Context = &Foundation;
  Host.LocateInterface = LocateInterface;
  Host.FindDatabase = FindDatabase;
  Host.FindCallbackTable = FindCallbackTable;
  Host.SetVariable = SetVariable;
  Host.DeleteVariable = DeleteVariable;
  Host.PoolStats = PoolStats;
  Host.AllocateCallBuffer = AllocateCallBuffer;
  Host.ReleaseCallBuffer = ReleaseCallBuffer;
  return Host;
}

}  // namespace cfgdb::cli
