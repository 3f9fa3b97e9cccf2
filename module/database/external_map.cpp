// From a token-space GUID and an external token number to the local token
// number: the GUID's first index in the GUID table, then the first map entry
// that holds both that index and the number.
#include <cfgdb_format/guid_hob.h>

#include "database.h"
#include "external_map_view.h"

// The one search of the GUID table, out of line: the mapping that every
// GUID member makes and both enumerations call it.
__attribute__((noinline)) UINT32 SpaceIndexOf(const UINT8 *Db, const EFI_GUID *Guid) {
  const UINT8 *Entry = Db + SpaceGuidTableOffset(Db);
  const UINT32 Count = SpaceGuidCount(Db);
  UINT32 Index = 0;
  while (Index != Count && !SameGuidBytes(Entry, Guid)) {
    ++Index;
    Entry += sizeof(EFI_GUID);
  }
  return Index;
}

UINTN MapExternalToken(const UINT8 *Db, const EFI_GUID *Guid, UINTN ExternalToken) {
  if (Db == nullptr || Guid == nullptr) {
    return 0;
  }
  // A GUID that is not in the table answers an index that no map entry
  // names, so the scan finds nothing without a test of its own. The scan
  // counts the entries down; an empty map is not read.
  UINT32 Remaining = ExternalTokenCount(Db);
  if (Remaining != 0) {
    const UINT32 Space = SpaceIndexOf(Db, Guid);
    const UINT8 *Entry = MapStart(Db);
    do {
      if (ExternalTokenAt(Entry) == ExternalToken && SpaceIndexAt(Entry) == Space) {
        return LocalTokenAt(Entry);
      }
      Entry += sizeof(EXTERNAL_TOKEN_ENTRY);
    } while (--Remaining != 0);
  }
  return 0;
}

MAPPED_TOKEN LocateExternalToken(const EFI_GUID *Guid, UINTN ExternalToken) {
  UINT8 *Db = LocateWorkingDatabase();
  return static_cast<UINT64>(MapExternalToken(Db, Guid, ExternalToken)) << 32 | reinterpret_cast<UINTN>(Db);
}
