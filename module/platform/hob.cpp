// HOB lookup and creation. Nothing is remembered between calls: every
// search walks the list again from the first HOB that the foundation names.
#include <cfgdb/config_database.h>

#include "../guids.h"
#include "find_guid_hob.h"
#include "services.h"

// Out of line even beside the database lookup in this file: both searches
// call the one copy.
__attribute__((noinline)) VOID *FirstHob() {
  VOID *List = nullptr;
  PeiGetHobList(&List);
  // The status is not examined, but an address no service stored is never
  // used: the list pointer starts as NULL and NULL finds nothing.
  return List;
}

VOID *FindGuidHob(const EFI_GUID *Name) { return FindGuidHobInline(Name); }

namespace {

// A new GUID HOB named Name with DataLength bytes of data, the data as the
// service gave it; NULL, with nothing written, when none is made.
__attribute__((always_inline)) inline VOID *MakeGuidHob(const EFI_GUID *Name, UINTN DataLength) {
  // HobLength is 16 bits and counts the 24-byte head: a longer request
  // would make a HOB shorter than asked for, so it is refused.
  if (DataLength > GUID_HOB_MAX_DATA_LENGTH) {
    return nullptr;
  }
  VOID *Hob = nullptr;
  const EFI_STATUS Status =
      PeiCreateHob(EFI_HOB_TYPE_GUID_EXTENSION, static_cast<UINT16>(DataLength + sizeof(EFI_HOB_GUID_TYPE)), &Hob);
  if (EFI_ERROR(Status) || Hob == nullptr) {
    return nullptr;
  }
  // A copy of a fixed 16 bytes, which the compiler makes inline: the name
  // cannot overlap a HOB that was just made.
  __builtin_memcpy(static_cast<UINT8 *>(Hob) + offsetof(EFI_HOB_GUID_TYPE, Name), Name, sizeof(EFI_GUID));
  return GuidHobData(Hob);
}

}  // namespace

CFGDB_SAVE_AT_ENTRY VOID *CreateGuidHob(const EFI_GUID *Name, UINTN DataLength) {
  return MakeGuidHob(Name, DataLength);
}

// Both of the start's HOBs are made so: the creation and the fill in one
// function, which holds the module's one copy of either.
CFGDB_SAVE_AT_ENTRY VOID *CreateZeroedGuidHob(const EFI_GUID *Name, UINTN DataLength) {
  VOID *Data = MakeGuidHob(Name, DataLength);
  return Data == nullptr ? nullptr : ZeroBytes(Data, DataLength);
}

namespace {
// The name as a constant of this file: the walk compares its words as
// immediates instead of loading each one from the module's GUID.
constexpr EFI_GUID kDatabaseHobName = CONFIG_DATABASE_HOB_GUID_INIT;
}  // namespace

// The walk is inline here, so that a member's database lookup is one call.
UINT8 *LocateWorkingDatabase() {
  VOID *Hob = FindGuidHobInline(&kDatabaseHobName);
  return Hob == nullptr ? nullptr : GuidHobData(Hob);
}
