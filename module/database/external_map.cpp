// From a token-space GUID and an external token number to the local token
// number: the GUID's first index in the GUID table, then the first map entry
// that holds both that index and the number.
#include "../platform/platform.h"
#include "database.h"
#include "header.h"

UINTN MapExternalToken(const UINT8 *Db, const EFI_GUID *Guid, UINTN ExternalToken) {
  if (Db == nullptr || Guid == nullptr) {
    return 0;
  }
  const UINT8 *Table = Db + SpaceGuidTableOffset(Db);
  const EFI_GUID *Found = FindGuidInArray(Table, SpaceGuidCount(Db) * sizeof(EFI_GUID), Guid);
  if (Found == nullptr) {
    return 0;
  }
  const UINT32 Space = static_cast<UINT32>((reinterpret_cast<const UINT8 *>(Found) - Table) / sizeof(EFI_GUID));
  const UINT8 *Entry = Db + ExternalMapOffset(Db);
  const UINT32 Count = ExternalTokenCount(Db);
  for (UINT32 Index = 0; Index < Count; ++Index, Entry += sizeof(EXTERNAL_TOKEN_ENTRY)) {
    if (ReadU32(Entry + offsetof(EXTERNAL_TOKEN_ENTRY, ExternalToken)) == ExternalToken &&
        ReadU16(Entry + offsetof(EXTERNAL_TOKEN_ENTRY, SpaceIndex)) == Space) {
      return ReadU16(Entry + offsetof(EXTERNAL_TOKEN_ENTRY, LocalToken));
    }
  }
  return 0;
}
