// The getter members: a read of the member's own width at the address that
// LocateValue answers, low byte first, that copies no more than the token's
// value area holds and zero-extends the rest. Getters have no status: a
// token without a value reads as 0, and nothing is read through NULL.
#include "../database/database.h"
#include <cfgdb_format/le_bytes.h>
#include "../platform/platform.h"
#include "access.h"

UINT8 EFIAPI GetLocal8(UINTN Token) {
  return static_cast<UINT8>(ReadTypedValue(LocateWorkingDatabase(), Token, 1));
}

UINT16 EFIAPI GetLocal16(UINTN Token) {
  return static_cast<UINT16>(ReadTypedValue(LocateWorkingDatabase(), Token, 2));
}

UINT32 EFIAPI GetLocal32(UINTN Token) {
  return static_cast<UINT32>(ReadTypedValue(LocateWorkingDatabase(), Token, 4));
}

CFGDB_CALL_NOT_JUMP UINT64 EFIAPI GetLocal64(UINTN Token) {
  return ReadTypedValue(LocateWorkingDatabase(), Token, 8);
}

CFGDB_CALL_NOT_JUMP VOID *EFIAPI GetLocalPtr(UINTN Token) { return LocateValue(LocateWorkingDatabase(), Token); }

UINT8 EFIAPI Get8(const EFI_GUID *Guid, UINTN Token) {
  const MAPPED_TOKEN Mapped = LocateExternalToken(Guid, Token);
  return static_cast<UINT8>(ReadTypedValue(MappedDatabase(Mapped), MappedToken(Mapped), 1));
}

UINT16 EFIAPI Get16(const EFI_GUID *Guid, UINTN Token) {
  const MAPPED_TOKEN Mapped = LocateExternalToken(Guid, Token);
  return static_cast<UINT16>(ReadTypedValue(MappedDatabase(Mapped), MappedToken(Mapped), 2));
}

UINT32 EFIAPI Get32(const EFI_GUID *Guid, UINTN Token) {
  const MAPPED_TOKEN Mapped = LocateExternalToken(Guid, Token);
  return static_cast<UINT32>(ReadTypedValue(MappedDatabase(Mapped), MappedToken(Mapped), 4));
}

UINT64 EFIAPI Get64(const EFI_GUID *Guid, UINTN Token) {
  const MAPPED_TOKEN Mapped = LocateExternalToken(Guid, Token);
  return ReadTypedValue(MappedDatabase(Mapped), MappedToken(Mapped), 8);
}

VOID *EFIAPI GetPtr(const EFI_GUID *Guid, UINTN Token) {
  const MAPPED_TOKEN Mapped = LocateExternalToken(Guid, Token);
  return LocateValue(MappedDatabase(Mapped), MappedToken(Mapped));
}

UINTN EFIAPI GetSize(const EFI_GUID *Guid, UINTN Token) {
  const MAPPED_TOKEN Mapped = LocateExternalToken(Guid, Token);
  return TokenSizeOrZero(MappedDatabase(Mapped), MappedToken(Mapped));
}
