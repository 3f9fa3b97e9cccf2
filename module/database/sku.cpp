#include "../platform/platform.h"
#include "database.h"
#include "header.h"

// No list is consulted: an id that no token lists makes selection fall back
// to SKU id 0, or to list position 0.
VOID EFIAPI SetSku(UINTN SkuId) {
  UINT8 *Db = LocateWorkingDatabase();
  if (Db == nullptr) {
    return;
  }
  WriteU8(CFGDB_HEADER_FIELD(Db, CurrentSkuId), static_cast<UINT8>(SkuId));
}
