// Reading and writing token values, and the set callbacks that run before
// every write.
#pragma once

#include <cfgdb/config_ppi.h>

#include "../database/header.h"
#include "fetch_variable.h"

// Where a read finds its value and how many bytes of it the read takes, in
// one word, so that it comes back in two registers: the address (NULL for a
// token without a value) in the low half, the count in the high half.
typedef UINT64 VALUE_SPAN;
static_assert(sizeof(VOID *) == sizeof(UINT32), "a value address is 32 bits");
inline VALUE_SPAN MakeValueSpan(const VOID *At, UINT32 Count) {
  return static_cast<UINT64>(Count) << 32 | reinterpret_cast<UINTN>(At);
}
inline UINT8 *ValueSpanAddress(VALUE_SPAN Span) {
  return reinterpret_cast<UINT8 *>(static_cast<UINTN>(static_cast<UINT32>(Span)));
}
inline UINT32 ValueSpanCount(VALUE_SPAN Span) { return static_cast<UINT32>(Span >> 32); }

// The workers take the working database their member found (NULL when it
// is missing), so that one member call walks the HOB list for it once.
//
// LocateResolvedValue: the value of token Token for a read of ReadSize
// bytes (0 for a pointer read), and the bytes the read takes: ReadSize, or
// fewer when the token's value area (its datum size, or a buffer's maximum)
// is smaller.
VALUE_SPAN LocateResolvedValue(UINT8 *Db, UINTN Token, UINT32 ReadSize);
// Where a pointer read finds the value, or NULL: one worker that both
// pointer getters leave for by a jump.
VOID *LocateValue(UINT8 *Db, UINTN Token);

// What a typed getter of Width bytes answers: the token's value, never more
// bytes of it than its value area holds, zero-extended to the width; 0 for
// a token without a value.
UINT64 ReadTypedValue(UINT8 *Db, UINTN Token, UINT32 Width);

// What a setter hands in: a typed value of its own width or a buffer, by
// local token number or by GUID and external token number. A word, as its
// argument slot is. The buffer kinds are the larger, so that the worker
// tells them by one compare.
enum class WriteKind : UINT32 { TypedValue, GuidTypedValue, Buffer, GuidBuffer };
inline bool IsBufferWrite(WriteKind Kind) { return Kind > WriteKind::GuidTypedValue; }
inline bool IsGuidWrite(WriteKind Kind) { return (static_cast<UINT32>(Kind) & 1) != 0; }

// NULL where bytes are to be read, or no size at all, is refused before
// anything runs.
inline bool RequestIsReadable(const VOID *Data, const UINTN *Size) {
  return Size != nullptr && (Data != nullptr || *Size == 0);
}

// StoreValue: every write, one worker that every setter reaches. Number is
// the local token number, or with a GUID kind the external token number in
// the space that Guid names (Guid is not read otherwise). The worker finds
// the working database itself, so that a member hands its own arguments on.
EFI_STATUS StoreValue(UINTN Number, const EFI_GUID *Guid, const VOID *Data, UINTN *Size, WriteKind Kind);
// The set callbacks of a write: the token's row in the callback table when
// any of its slots is set (NULL when none is, or there is no table), and
// the calls of its non-empty slots in slot order. The row is found with one
// argument, so that a write to a token without callbacks pays little.
const UINT8 *SetCallbackRow(UINTN Token);
VOID CallSetCallbacks(const UINT8 *Row, UINTN Reported, const EFI_GUID *Guid, const VOID *Data, UINTN Size);
// A local write reports its local number and no GUID; a GUID write its
// pair. The size is read only when there is a callback to hand it to.
inline VOID RunSetCallbacks(UINTN Token, UINTN ExternalToken, const EFI_GUID *Guid, const VOID *Data,
                            const UINTN *Size) {
  const UINT8 *Row = SetCallbackRow(Token);
  if (Row != nullptr) {
    CallSetCallbacks(Row, Guid != nullptr ? ExternalToken : Token, Guid, Data, *Size);
  }
}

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
