#include "../platform/platform.h"
#include "database.h"
#include "header.h"

// One routine answers every size member: a typed token's datum size here,
// a buffer's current size by a jump to the size table. Out of line, so
// that both members are a lookup and a jump.
__attribute__((noinline)) UINTN TokenSizeOrZero(const UINT8 *Db, UINTN Token) {
  if (Db == nullptr || !TokenInRange(Db, Token)) {
    return 0;
  }
  const UINTN Index = Token - 1;
  const UINT32 DatumSize = DescriptorDatumSize(RawDescriptor(Db, Index));
  if (DatumSize != 0) {
    return DatumSize;
  }
  return BufferSizeInRun(Db, Index, SizeTableSlot(Db, Index));
}

CFGDB_CALL_NOT_JUMP UINTN EFIAPI GetLocalSize(UINTN Token) { return TokenSizeOrZero(LocateWorkingDatabase(), Token); }
