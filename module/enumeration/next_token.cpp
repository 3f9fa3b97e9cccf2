#include "enumeration.h"
#include "../database/external_map_view.h"

// Without a GUID the plain local tokens 1 to L, then 0; with a GUID the
// space's external token numbers in map order, then 0. Either walk leaves
// the cursor as it was for a number that is not one of its own, and resets
// it to 0 after its last number.
EFI_STATUS EFIAPI GetNextToken(const EFI_GUID *Guid, UINTN *Token) {
  const UINT8 *Db = LocateWorkingDatabase();
  if (Db == nullptr || Token == nullptr) {
    return EFI_NOT_FOUND;
  }
  const UINTN Current = *Token;
  if (Guid == nullptr) {
    const UINT32 Last = PlainLocalCount(Db);
    if (Current > Last) {
      return EFI_NOT_FOUND;
    }
    if (Current != Last) {
      *Token = Current + 1;
      return EFI_SUCCESS;
    }
  } else {
    // Without map entries the map's offset means nothing and is not used.
    UINT32 Remaining = ExternalTokenCount(Db);
    if (Remaining == 0) {
      return EFI_NOT_FOUND;
    }
    // One pass over the space's entries in map order, holding the number of
    // the space's entry before each one: the entry that follows the current
    // number is the next. Before the first entry stands 0, the start value,
    // which no map number is.
    const UINT32 Space = SpaceIndexOf(Db, Guid);
    const UINT8 *Entry = MapStart(Db);
    UINTN Before = 0;
    do {
      if (SpaceIndexAt(Entry) == Space) {
        if (Before == Current) {
          *Token = ExternalTokenAt(Entry);
          return EFI_SUCCESS;
        }
        Before = ExternalTokenAt(Entry);
      }
      Entry += sizeof(EXTERNAL_TOKEN_ENTRY);
    } while (--Remaining != 0);
    // The current number is the space's last: the cursor resets to 0 (a
    // start at 0 in a space without entries stays 0). Any other number is
    // not one of this space's and stays.
    if (Before != Current) {
      return EFI_NOT_FOUND;
    }
  }
  *Token = 0;
  return EFI_NOT_FOUND;
}
