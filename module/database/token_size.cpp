#include "../platform/platform.h"
#include "database.h"
#include "header.h"

UINTN EFIAPI GetTokenSize(UINTN Token) {
  const UINT8 *Db = LocateWorkingDatabase();
  if (Db == nullptr || !TokenInRange(Db, Token)) {
    return 0;
  }
  const UINTN Index = Token - 1;
  const UINT32 DatumSize = DescriptorDatumSize(RawDescriptor(Db, Index));
  if (DatumSize != 0) {
    return DatumSize;
  }
  UINT32 Maximum;
  return GetBufferSize(Db, Index, &Maximum);
}
