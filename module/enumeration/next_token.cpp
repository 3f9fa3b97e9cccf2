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
// One pass over the map: the space's entries up to the current number's,
// then the next one.
EFI_STATUS NextExternalToken(const UINT8 *Db, const EFI_GUID *Guid, UINTN *Token) {
  UINT32 Space;
  if (ExternalTokenCount(Db) == 0 || !FindSpaceIndex(Db, Guid, &Space)) {
    return EFI_NOT_FOUND;
  }
  const UINT8 *const End = MapStart(Db) + sizeof(EXTERNAL_TOKEN_ENTRY) * ExternalTokenCount(Db);
  const UINT8 *Entry = MapStart(Db);
  // 0 asks for the space's first number; any other is found first, and a
  // number not of this space leaves the cursor as it was.
  const UINTN Current = *Token;
  if (Current != 0) {
    while (ExternalTokenAt(Entry) != Current || SpaceIndexAt(Entry) != Space) {
      Entry += sizeof(EXTERNAL_TOKEN_ENTRY);
      if (Entry == End) {
        return EFI_NOT_FOUND;
      }
    }
    Entry += sizeof(EXTERNAL_TOKEN_ENTRY);
  }
  Entry = SpaceEntryFrom(Entry, End, Space);
  // After the space's last number 0; 0 stays 0 for a space without entries.
  *Token = Entry == End ? 0 : ExternalTokenAt(Entry);
  return Entry == End ? EFI_NOT_FOUND : EFI_SUCCESS;
}

}  // namespace

EFI_STATUS EFIAPI GetNextToken(const EFI_GUID *Guid, UINTN *Token) {
  const UINT8 *Db = LocateWorkingDatabase();
  if (Db == nullptr || Token == nullptr) {
    return EFI_NOT_FOUND;
  }
  return Guid == nullptr ? NextPlainLocalToken(Db, Token) : NextExternalToken(Db, Guid, Token);
}
