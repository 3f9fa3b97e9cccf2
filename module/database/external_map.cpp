// From a token-space GUID and an external token number to the local token
// number: the GUID's first index in the GUID table, then the first map entry
// that holds both that index and the number.
#include "database.h"
#include "external_map_view.h"

UINTN MapExternalToken(const UINT8 *Db, const EFI_GUID *Guid, UINTN ExternalToken) {
  UINT32 Space;
  if (Db == nullptr || Guid == nullptr || !FindSpaceIndex(Db, Guid, &Space)) {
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
