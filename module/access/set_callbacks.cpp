// Set callbacks: code outside the module may write function addresses into
// the callback table; every write calls the token's non-empty slots in slot
// order before it stores. The module itself never registers one.
#include <cfgdb/config_database.h>

#include <cfgdb_format/database_format.h>
#include "../platform/find_guid_hob.h"
#include "../platform/platform.h"
#include "access.h"

namespace {
// The name as a constant of this file: the walk compares its words as
// immediates instead of loading each one from the module's GUID.
constexpr EFI_GUID kCallbackTableHobName = SET_CALLBACK_TABLE_HOB_GUID_INIT;
}  // namespace

CFGDB_BRANCH_NOT_SELECT const UINT8 *SetCallbackRow(UINTN Token) {
  VOID *Hob = FindGuidHobInline(&kCallbackTableHobName);
  if (Hob == nullptr) {
    return nullptr;  // The table was never made: there is nothing to call.
  }
  // Most rows are empty: eight loads ORed together tell, before any call.
  const UINT8 *Row = GuidHobData(Hob) + CallbackRowOffset(static_cast<UINT32>(Token));
  if ((ReadU32(Row) | ReadU32(Row + 4) | ReadU32(Row + 8) | ReadU32(Row + 12) | ReadU32(Row + 16) |
       ReadU32(Row + 20) | ReadU32(Row + 24) | ReadU32(Row + 28)) == 0) {
    return nullptr;
  }
  return Row;
}

VOID CallSetCallbacks(const UINT8 *Row, UINTN Reported, const EFI_GUID *Guid, const VOID *Data, UINTN Size) {
  // Each slot is read when its turn comes, so an earlier callback may still
  // change a later slot.
  for (const UINT8 *Slot = Row; Slot != Row + CALLBACK_ROW_BYTES; Slot += CALLBACK_SLOT_BYTES) {
    const UINT32 Address = ReadU32(Slot);
    if (Address != 0) {
      reinterpret_cast<SET_CALLBACK>(AddressFromU32(Address))(Guid, Reported, const_cast<VOID *>(Data), Size);
    }
  }
}

// Registration is not offered by this build: both members answer
// EFI_UNSUPPORTED and read no argument.
EFI_STATUS EFIAPI CallbackOnSet(const EFI_GUID *, UINTN, SET_CALLBACK) { return EFI_UNSUPPORTED; }
