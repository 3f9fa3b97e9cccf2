// The setter members. Value setters hand over their own copy of the value
// and a size of their own holding; only the pointer setters let the caller
// see a size written back.
#include "../platform/platform.h"
#include "access.h"

EFI_STATUS EFIAPI SetLocal8(UINTN Token, UINT8 Value) {
  UINTN Size = sizeof(Value);
  return StoreValue(LocateWorkingDatabase(), Token, &Value, &Size, WriteKind::TypedValue);
}

EFI_STATUS EFIAPI SetLocal16(UINTN Token, UINT16 Value) {
  UINTN Size = sizeof(Value);
  return StoreValue(LocateWorkingDatabase(), Token, &Value, &Size, WriteKind::TypedValue);
}

EFI_STATUS EFIAPI SetLocal32(UINTN Token, UINT32 Value) {
  UINTN Size = sizeof(Value);
  return StoreValue(LocateWorkingDatabase(), Token, &Value, &Size, WriteKind::TypedValue);
}

EFI_STATUS EFIAPI SetLocal64(UINTN Token, UINT64 Value) {
  UINTN Size = sizeof(Value);
  return StoreValue(LocateWorkingDatabase(), Token, &Value, &Size, WriteKind::TypedValue);
}

CFGDB_CALL_NOT_JUMP EFI_STATUS EFIAPI SetLocalPtr(UINTN Token, UINTN *SizeOfBuffer, VOID *Buffer) {
  return StoreResolvedValue(LocateWorkingDatabase(), Token, Buffer, SizeOfBuffer, WriteKind::Buffer);
}

EFI_STATUS EFIAPI Set8(const EFI_GUID *Guid, UINTN Token, UINT8 Value) {
  UINTN Size = sizeof(Value);
  return StoreExternalValue(Token, Guid, &Value, &Size, WriteKind::TypedValue);
}

EFI_STATUS EFIAPI Set16(const EFI_GUID *Guid, UINTN Token, UINT16 Value) {
  UINTN Size = sizeof(Value);
  return StoreExternalValue(Token, Guid, &Value, &Size, WriteKind::TypedValue);
}

EFI_STATUS EFIAPI Set32(const EFI_GUID *Guid, UINTN Token, UINT32 Value) {
  UINTN Size = sizeof(Value);
  return StoreExternalValue(Token, Guid, &Value, &Size, WriteKind::TypedValue);
}

EFI_STATUS EFIAPI Set64(const EFI_GUID *Guid, UINTN Token, UINT64 Value) {
  UINTN Size = sizeof(Value);
  return StoreExternalValue(Token, Guid, &Value, &Size, WriteKind::TypedValue);
}

CFGDB_CALL_NOT_JUMP EFI_STATUS EFIAPI SetPtr(const EFI_GUID *Guid, UINTN Token, UINTN *SizeOfBuffer, VOID *Buffer) {
  if (!RequestIsReadable(Buffer, SizeOfBuffer)) {
    return EFI_INVALID_PARAMETER;
  }
  return StoreExternalValue(Token, Guid, Buffer, SizeOfBuffer, WriteKind::Buffer);
}
