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
  const UINT32 Count = ExternalTokenCount(Db);
  for (UINT32 Index = 0; Index < Count; ++Index) {
    if (EntryExternalToken(Db, Index) == ExternalToken && EntrySpaceIndex(Db, Index) == Space) {
      return EntryLocalToken(Db, Index);
    }
  }
  return 0;
}
