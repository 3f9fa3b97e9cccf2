#include "enumeration.h"
#include "../database/external_map_view.h"

namespace {

// Whether an entry before Entry already names the same space: a space is
// yielded at its first entry only.
bool SpaceSeenBefore(const UINT8 *Db, UINT32 Entry) {
  const UINT8 *Earlier = MapStart(Db);
  const UINT8 *const At = Earlier + sizeof(EXTERNAL_TOKEN_ENTRY) * Entry;
  const UINT32 Space = SpaceIndexAt(At);
  for (; Earlier != At; Earlier += sizeof(EXTERNAL_TOKEN_ENTRY)) {
    if (SpaceIndexAt(Earlier) == Space) {
      return true;
    }
  }
  return false;
}

}  // namespace

EFI_STATUS EFIAPI GetNextTokenSpace(const EFI_GUID **Guid) {
  const UINT8 *Db = LocateWorkingDatabase();
  if (Db == nullptr || Guid == nullptr || ExternalTokenCount(Db) == 0) {
    return EFI_NOT_FOUND;
  }
  if (*Guid == nullptr) {
    *Guid = SpaceGuid(Db, EntrySpaceIndex(Db, 0));
    return EFI_SUCCESS;
  }
  UINT32 Space;
  UINT32 First;
  if (!FindSpaceIndex(Db, *Guid, &Space) || !FindSpaceEntry(Db, Space, 0, &First)) {
    return EFI_NOT_FOUND;
  }
  const UINT32 Count = ExternalTokenCount(Db);
  for (UINT32 Entry = First + 1; Entry < Count; ++Entry) {
    if (EntrySpaceIndex(Db, Entry) != Space && !SpaceSeenBefore(Db, Entry)) {
      *Guid = SpaceGuid(Db, EntrySpaceIndex(Db, Entry));
      return EFI_SUCCESS;
    }
  }
  *Guid = nullptr;
  return EFI_NOT_FOUND;
}
