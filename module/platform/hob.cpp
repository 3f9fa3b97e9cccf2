// HOB lookup and creation. Nothing is remembered between calls: every
// search walks the list again from the first HOB that the foundation names.
#include <cfgdb/config_database.h>

#include "../guids.h"
#include "byte_access.h"
#include "platform.h"

namespace {

UINT16 HobType(const UINT8 *Hob) { return ReadU16(Hob + offsetof(EFI_HOB_GENERIC_HEADER, HobType)); }
UINT16 HobLength(const UINT8 *Hob) { return ReadU16(Hob + offsetof(EFI_HOB_GENERIC_HEADER, HobLength)); }

// The HOB after this one, or NULL where the walk must stop: a length below
// the generic header would never advance, and a step that wraps the
// address space leaves the list.
UINT8 *HobAfter(UINT8 *Hob) {
  const UINT16 Length = HobLength(Hob);
  // Unreachable today, kept as a guard: both callers step only from a HOB
  // that NextGuidHob has already found long enough.
  if (Length < sizeof(EFI_HOB_GENERIC_HEADER)) {
    return nullptr;
  }
  UINT8 *Next = Hob + Length;
  return reinterpret_cast<UINTN>(Next) > reinterpret_cast<UINTN>(Hob) ? Next : nullptr;
}

}  // namespace

VOID *NextGuidHob(VOID *Start) {
  UINT8 *Hob = static_cast<UINT8 *>(Start);
  while (Hob != nullptr) {
    const UINT16 Type = HobType(Hob);
    if (Type == EFI_HOB_TYPE_END_OF_HOB_LIST) {
      return nullptr;
    }
    // A broken length ends the walk before the HOB is taken for anything.
    if (HobLength(Hob) < sizeof(EFI_HOB_GENERIC_HEADER)) {
      return nullptr;
    }
    if (Type == EFI_HOB_TYPE_GUID_EXTENSION) {
      return Hob;
    }
    Hob = HobAfter(Hob);
  }
  return nullptr;
}

VOID *FindGuidHob(const EFI_GUID *Name) {
  VOID *List = nullptr;
  PeiGetHobList(&List);
  // The status is not examined, but an address no service stored is never
  // used: the list pointer starts as NULL and NULL finds nothing.
  UINT8 *Hob = static_cast<UINT8 *>(NextGuidHob(List));
  while (Hob != nullptr) {
    if (GuidEquals(reinterpret_cast<const EFI_GUID *>(Hob + offsetof(EFI_HOB_GUID_TYPE, Name)), Name)) {
      return Hob;
    }
    Hob = HobAfter(Hob);
    // Reached only by a HOB whose length wraps past the top of the address
    // space, which no host test can place.
    if (Hob == nullptr) {
      return nullptr;
    }
    Hob = static_cast<UINT8 *>(NextGuidHob(Hob));
  }
  return nullptr;
}

VOID *CreateGuidHob(const EFI_GUID *Name, UINTN DataLength) {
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
  CopyBytes(static_cast<UINT8 *>(Hob) + offsetof(EFI_HOB_GUID_TYPE, Name), Name, sizeof(EFI_GUID));
  return GuidHobData(Hob);
}

UINT8 *LocateWorkingDatabase() {
  VOID *Hob = FindGuidHob(&CONFIG_DATABASE_HOB_GUID);
  return Hob == nullptr ? nullptr : GuidHobData(Hob);
}
