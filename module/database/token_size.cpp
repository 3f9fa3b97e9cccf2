#include "../platform/platform.h"
#include "database.h"
#include "header.h"

UINT32 TokenSize(const UINT8 *Db, UINTN Token) {
  const UINTN Index = Token - 1;
  const UINT32 DatumSize = DescriptorDatumSize(RawDescriptor(Db, Index));
  if (DatumSize != 0) {
    return DatumSize;
  }
  UINT32 Maximum;
  return GetBufferSize(Db, Index, &Maximum);
}

UINTN TokenSizeOrZero(const UINT8 *Db, UINTN Token) {
  if (Db == nullptr || !TokenInRange(Db, Token)) {
    return 0;
  }
  return TokenSize(Db, Token);
}

UINTN EFIAPI GetTokenSize(UINTN Token) { return TokenSizeOrZero(LocateWorkingDatabase(), Token); }
