#include "enumeration.h"
#include "../database/external_map_view.h"

// The spaces in the order of their first map entries: after the current
// space's first entry, the first entry whose space no earlier entry names.
EFI_STATUS EFIAPI GetNextTokenSpace(const EFI_GUID **Guid) {
  const UINT8 *Db = LocateWorkingDatabase();
  // Without map entries the map's offset means nothing and is not used.
  if (Db == nullptr || Guid == nullptr || ExternalTokenCount(Db) == 0) {
    return EFI_NOT_FOUND;
  }
  const UINT8 *Entry = MapStart(Db);
  if (*Guid != nullptr) {
    // The current space's first entry; Remaining counts the entries from
    // Entry to the map's end.
    const UINT32 Space = SpaceIndexOf(Db, *Guid);
    UINT32 Remaining = ExternalTokenCount(Db);
    while (SpaceIndexAt(Entry) != Space) {
      if (--Remaining == 0) {
        return EFI_NOT_FOUND;
      }
      Entry += sizeof(EXTERNAL_TOKEN_ENTRY);
    }
    // Any later entry is the answer when no earlier entry names its space.
    // An entry of the same space as the entry before it is not its space's
    // first, which steps over a run of the current space's entries at once.
    // The search for its space's first entry needs no bound: it ends at the
    // entry itself at the latest.
    for (;;) {
      if (--Remaining == 0) {
        *Guid = nullptr;
        return EFI_NOT_FOUND;
      }
      Entry += sizeof(EXTERNAL_TOKEN_ENTRY);
      const UINT32 Other = SpaceIndexAt(Entry);
      if (Other != SpaceIndexAt(Entry - sizeof(EXTERNAL_TOKEN_ENTRY))) {
        const UINT8 *First = MapStart(Db);
        while (SpaceIndexAt(First) != Other) {
          First += sizeof(EXTERNAL_TOKEN_ENTRY);
        }
        if (First == Entry) {
          break;
        }
      }
    }
  }
  *Guid = SpaceGuid(Db, SpaceIndexAt(Entry));
  return EFI_SUCCESS;
}
