// From a token-space GUID and an external token number to the local token
// number: the GUID's first index in the GUID table, then the first map entry
// that holds both that index and the number.
#include <cfgdb_format/guid_hob.h>

#include "database.h"
#include "external_map_view.h"

namespace {

// The one search of the GUID table: inline in the mapping, which every GUID
// member makes, and out of line for the enumerations.
__attribute__((always_inline)) inline UINT32 FindSpace(const UINT8 *Db, const EFI_GUID *Guid) {
  const UINT8 *const Table = Db + SpaceGuidTableOffset(Db);
  const UINT8 *const TableEnd = Table + sizeof(EFI_GUID) * SpaceGuidCount(Db);
  const UINT8 *Found = Table;
  while (Found != TableEnd && !SameGuidBytes(Found, Guid)) {
    Found += sizeof(EFI_GUID);
  }
  if (Found == TableEnd) {
    return kNoSpace;
  }
  return static_cast<UINT32>(Found - Table) / sizeof(EFI_GUID);
}

}  // namespace

UINT32 SpaceIndexOf(const UINT8 *Db, const EFI_GUID *Guid) { return FindSpace(Db, Guid); }

CFGDB_SAVE_AT_ENTRY UINTN MapExternalToken(const UINT8 *Db, const EFI_GUID *Guid, UINTN ExternalToken) {
  if (Db == nullptr || Guid == nullptr) {
    return 0;
  }
  const UINT32 Space = FindSpace(Db, Guid);
  if (Space == kNoSpace) {
    return 0;
  }
  const UINT8 *Entry = MapStart(Db);
  const UINT8 *const End = Entry + sizeof(EXTERNAL_TOKEN_ENTRY) * ExternalTokenCount(Db);
  for (; Entry != End; Entry += sizeof(EXTERNAL_TOKEN_ENTRY)) {
    if (ExternalTokenAt(Entry) == ExternalToken && SpaceIndexAt(Entry) == Space) {
      return LocalTokenAt(Entry);
    }
  }
  return 0;
}
