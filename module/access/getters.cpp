// The getter members: a read of the member's own width at the address that
// LocateValue answers, low byte first. Getters have no status: a token
// without a value reads as 0, and nothing is read through NULL.
#include "../database/database.h"
#include <cfgdb_format/le_bytes.h>
#include "../platform/platform.h"
#include "access.h"

UINT8 EFIAPI GetLocal8(UINTN Token) {
  const VOID *At = LocateValue(LocateWorkingDatabase(), Token, 1);
  return At == nullptr ? 0 : ReadU8(At);
}

UINT16 EFIAPI GetLocal16(UINTN Token) {
  const VOID *At = LocateValue(LocateWorkingDatabase(), Token, 2);
  return At == nullptr ? 0 : ReadU16(At);
}

UINT32 EFIAPI GetLocal32(UINTN Token) {
  const VOID *At = LocateValue(LocateWorkingDatabase(), Token, 4);
  return At == nullptr ? 0 : ReadU32(At);
}

UINT64 EFIAPI GetLocal64(UINTN Token) {
  const VOID *At = LocateValue(LocateWorkingDatabase(), Token, 8);
  return At == nullptr ? 0 : ReadU64(At);
}

VOID *EFIAPI GetLocalPtr(UINTN Token) { return LocateValue(LocateWorkingDatabase(), Token, 0); }

UINT8 EFIAPI Get8(const EFI_GUID *Guid, UINTN Token) {
  const VOID *At = LocateExternalValue(Guid, Token, 1);
  return At == nullptr ? 0 : ReadU8(At);
}

UINT16 EFIAPI Get16(const EFI_GUID *Guid, UINTN Token) {
  const VOID *At = LocateExternalValue(Guid, Token, 2);
  return At == nullptr ? 0 : ReadU16(At);
}

UINT32 EFIAPI Get32(const EFI_GUID *Guid, UINTN Token) {
  const VOID *At = LocateExternalValue(Guid, Token, 4);
  return At == nullptr ? 0 : ReadU32(At);
}

UINT64 EFIAPI Get64(const EFI_GUID *Guid, UINTN Token) {
  const VOID *At = LocateExternalValue(Guid, Token, 8);
  return At == nullptr ? 0 : ReadU64(At);
}

VOID *EFIAPI GetPtr(const EFI_GUID *Guid, UINTN Token) { return LocateExternalValue(Guid, Token, 0); }

UINTN EFIAPI GetSize(const EFI_GUID *Guid, UINTN Token) {
  const UINT8 *Db = LocateWorkingDatabase();
  return TokenSizeOrZero(Db, MapExternalToken(Db, Guid, Token));
}
