// Reading and writing token values, and the set callbacks that run before
// every write.
#pragma once

#include <cfgdb/config_ppi.h>

#include "fetch_variable.h"

// The workers take the working database their member found (NULL when it
// is missing), so that one member call walks the HOB list for it once.
VOID *LocateValue(UINT8 *Db, UINTN Token, UINTN ReadSize);
VOID *LocateExternalValue(const EFI_GUID *Guid, UINTN ExternalToken, UINTN ReadSize);
// What a typed getter of Width bytes answers: the token's value, never more
// bytes of it than its value area holds (its datum size, or a buffer's
// maximum), zero-extended to the width; 0 for a token without a value.
UINT64 ReadTypedValue(UINT8 *Db, UINTN Token, UINT32 Width);

// What a setter hands in: a typed value of its own width, or a buffer.
enum class WriteKind : UINT8 { TypedValue, Buffer };

EFI_STATUS StoreValue(UINT8 *Db, UINTN Token, const VOID *Data, UINTN *Size, WriteKind Kind);
EFI_STATUS StoreExternalValue(UINTN ExternalToken, const EFI_GUID *Guid, const VOID *Data, UINTN *Size,
                              WriteKind Kind);
VOID RunSetCallbacks(UINTN Token, UINTN ExternalToken, const EFI_GUID *Guid, const VOID *Data, UINTN Size);

// Members.
UINT8 EFIAPI GetLocal8(UINTN Token);
UINT16 EFIAPI GetLocal16(UINTN Token);
UINT32 EFIAPI GetLocal32(UINTN Token);
UINT64 EFIAPI GetLocal64(UINTN Token);
VOID *EFIAPI GetLocalPtr(UINTN Token);
UINT8 EFIAPI Get8(const EFI_GUID *Guid, UINTN Token);
UINT16 EFIAPI Get16(const EFI_GUID *Guid, UINTN Token);
UINT32 EFIAPI Get32(const EFI_GUID *Guid, UINTN Token);
UINT64 EFIAPI Get64(const EFI_GUID *Guid, UINTN Token);
VOID *EFIAPI GetPtr(const EFI_GUID *Guid, UINTN Token);
UINTN EFIAPI GetSize(const EFI_GUID *Guid, UINTN Token);

EFI_STATUS EFIAPI SetLocal8(UINTN Token, UINT8 Value);
EFI_STATUS EFIAPI SetLocal16(UINTN Token, UINT16 Value);
EFI_STATUS EFIAPI SetLocal32(UINTN Token, UINT32 Value);
EFI_STATUS EFIAPI SetLocal64(UINTN Token, UINT64 Value);
EFI_STATUS EFIAPI SetLocalPtr(UINTN Token, UINTN *SizeOfBuffer, VOID *Buffer);
EFI_STATUS EFIAPI Set8(const EFI_GUID *Guid, UINTN Token, UINT8 Value);
EFI_STATUS EFIAPI Set16(const EFI_GUID *Guid, UINTN Token, UINT16 Value);
EFI_STATUS EFIAPI Set32(const EFI_GUID *Guid, UINTN Token, UINT32 Value);
EFI_STATUS EFIAPI Set64(const EFI_GUID *Guid, UINTN Token, UINT64 Value);
EFI_STATUS EFIAPI SetPtr(const EFI_GUID *Guid, UINTN Token, UINTN *SizeOfBuffer, VOID *Buffer);
EFI_STATUS EFIAPI CallbackOnSet(const EFI_GUID *Guid, UINTN Token, SET_CALLBACK Function);
