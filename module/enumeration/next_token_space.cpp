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
  const UINT8 *const Map = MapStart(Db);
  const UINT8 *const End = Map + sizeof(EXTERNAL_TOKEN_ENTRY) * ExternalTokenCount(Db);
  const UINT8 *Entry = Map;
  if (*Guid != nullptr) {
    UINT32 Space;
    if (!FindSpaceIndex(Db, *Guid, &Space)) {
      return EFI_NOT_FOUND;
    }
    Entry = SpaceEntryFrom(Map, End, Space);
    if (Entry == End) {
      return EFI_NOT_FOUND;
    }
    // The current space's own later entries are stepped over at once; any
    // other entry is the answer when no earlier entry names its space.
    do {
      Entry += sizeof(EXTERNAL_TOKEN_ENTRY);
      if (Entry == End) {
        *Guid = nullptr;
        return EFI_NOT_FOUND;
      }
    } while (SpaceIndexAt(Entry) == Space || SpaceEntryFrom(Map, Entry, SpaceIndexAt(Entry)) != Entry);
  }
  *Guid = SpaceGuid(Db, SpaceIndexAt(Entry));
  return EFI_SUCCESS;
}
