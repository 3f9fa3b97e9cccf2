#include "enumeration.h"
#include "../database/external_map_view.h"

namespace {

// Without a GUID: the plain local tokens 1 to L, then 0.
EFI_STATUS NextPlainLocalToken(const UINT8 *Db, UINTN *Token) {
  const UINT32 Last = PlainLocalCount(Db);
  const UINT32 Current = static_cast<UINT32>(*Token);
  if (Current > Last) {
    return EFI_NOT_FOUND;
  }
  if (Current + 1 <= Last) {
    *Token = Current + 1;
    return EFI_SUCCESS;
  }
  *Token = 0;
  return EFI_NOT_FOUND;
}

// With a GUID: the space's external token numbers in map order, then 0.
EFI_STATUS NextExternalToken(const UINT8 *Db, const EFI_GUID *Guid, UINTN *Token) {
  UINT32 Space;
  UINT32 First;
  if (ExternalTokenCount(Db) == 0 || !FindSpaceIndex(Db, Guid, &Space) || !FindSpaceEntry(Db, Space, 0, &First)) {
    return EFI_NOT_FOUND;
  }
  if (*Token == 0) {
    *Token = EntryExternalToken(Db, First);
    return EFI_SUCCESS;
  }
  UINT32 Current = First;
  while (EntryExternalToken(Db, Current) != *Token) {
    if (!FindSpaceEntry(Db, Space, Current + 1, &Current)) {
      return EFI_NOT_FOUND;  // Not a number of this space: the cursor stays.
    }
  }
  UINT32 Next;
  if (FindSpaceEntry(Db, Space, Current + 1, &Next)) {
    *Token = EntryExternalToken(Db, Next);
    return EFI_SUCCESS;
  }
  *Token = 0;
  return EFI_NOT_FOUND;
}

}  // namespace

EFI_STATUS EFIAPI GetNextToken(const EFI_GUID *Guid, UINTN *Token) {
  const UINT8 *Db = LocateWorkingDatabase();
  if (Db == nullptr || Token == nullptr) {
    return EFI_NOT_FOUND;
  }
  return Guid == nullptr ? NextPlainLocalToken(Db, Token) : NextExternalToken(Db, Guid, Token);
}
