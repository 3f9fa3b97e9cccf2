// Set callbacks: code outside the module may write function addresses into
// the callback table; every write calls the token's non-empty slots in slot
// order before it stores. The module itself never registers one.
#include <cfgdb/config_database.h>

#include "../guids.h"
#include <cfgdb_format/database_format.h>
#include "../platform/find_guid_hob.h"
#include "../platform/platform.h"
#include "access.h"

VOID RunSetCallbacks(UINTN Token, UINTN ExternalToken, const EFI_GUID *Guid, const VOID *Data, UINTN Size) {
  VOID *Hob = FindGuidHobInline(&SET_CALLBACK_TABLE_HOB_GUID);
  if (Hob == nullptr) {
    return;  // The table was never made: there is nothing to call.
  }
  const UINT8 *Slot = GuidHobData(Hob) + CallbackRowOffset(static_cast<UINT32>(Token));
  const UINT8 *const RowEnd = Slot + CALLBACK_ROW_BYTES;
  const UINTN Reported = Guid != nullptr ? ExternalToken : Token;
  for (; Slot != RowEnd; Slot += CALLBACK_SLOT_BYTES) {
    // Each slot is read when its turn comes, so an earlier callback may
    // still change a later slot.
    const UINT32 Address = ReadU32(Slot);
    if (Address == 0) {
      continue;
    }
    const SET_CALLBACK Callback = reinterpret_cast<SET_CALLBACK>(AddressFromU32(Address));
    Callback(Guid, Reported, const_cast<VOID *>(Data), Size);
  }
}

// Registration is not offered by this build: both members answer
// EFI_UNSUPPORTED and read no argument.
EFI_STATUS EFIAPI CallbackOnSet(const EFI_GUID *, UINTN, SET_CALLBACK) { return EFI_UNSUPPORTED; }
