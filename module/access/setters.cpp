// The setter members. Value setters hand over their own copy of the value
// and a size of their own holding; only the pointer setters let the caller
// see a size written back.
#include "../platform/platform.h"
#include "access.h"

namespace {

// A typed write never writes its size back (only a buffer write's is), so
// each value setter hands in the address of a constant of its width: no
// size is stored on the stack first.
constinit const UINTN kWidth1 = 1;
constinit const UINTN kWidth2 = 2;
constinit const UINTN kWidth4 = 4;
constinit const UINTN kWidth8 = 8;
inline UINTN *WidthSize(const UINTN &Width) { return const_cast<UINTN *>(&Width); }

// The value setters of up to four bytes share one body for local writes and
// one for GUID writes: each member puts the address of its width in a
// register and leaves for its body by a jump, and the body takes the
// member's own arguments where the member's caller put them, in the same
// stack slots.
#if defined(__i386__)
#define CFGDB_WIDTH_IN_REGISTER __attribute__((noinline, regparm(1)))
#else
#define CFGDB_WIDTH_IN_REGISTER __attribute__((noinline))
#endif
CFGDB_WIDTH_IN_REGISTER EFI_STATUS StoreLocalWord(UINTN *Width, UINTN Token, UINT32 Value) {
  return StoreValue(Token, nullptr, &Value, Width, WriteKind::TypedValue);
}

CFGDB_WIDTH_IN_REGISTER EFI_STATUS StoreExternalWord(UINTN *Width, const EFI_GUID *Guid, UINTN Token, UINT32 Value) {
  return StoreValue(Token, Guid, &Value, Width, WriteKind::GuidTypedValue);
}

}  // namespace

// The one- and two-byte setters widen their value into the word body's
// argument. Each member keeps its own prototype, so a caller that checks a
// function's type before calling it (a sanitizer's function-type check)
// finds the type it called through.
EFI_STATUS EFIAPI SetLocal8(UINTN Token, UINT8 Value) { return StoreLocalWord(WidthSize(kWidth1), Token, Value); }

EFI_STATUS EFIAPI SetLocal16(UINTN Token, UINT16 Value) { return StoreLocalWord(WidthSize(kWidth2), Token, Value); }

EFI_STATUS EFIAPI Set8(const EFI_GUID *Guid, UINTN Token, UINT8 Value) {
  return StoreExternalWord(WidthSize(kWidth1), Guid, Token, Value);
}

EFI_STATUS EFIAPI Set16(const EFI_GUID *Guid, UINTN Token, UINT16 Value) {
  return StoreExternalWord(WidthSize(kWidth2), Guid, Token, Value);
}

EFI_STATUS EFIAPI SetLocal32(UINTN Token, UINT32 Value) { return StoreLocalWord(WidthSize(kWidth4), Token, Value); }

EFI_STATUS EFIAPI SetLocal64(UINTN Token, UINT64 Value) {
  return StoreValue(Token, nullptr, &Value, WidthSize(kWidth8), WriteKind::TypedValue);
}

EFI_STATUS EFIAPI SetLocalPtr(UINTN Token, UINTN *SizeOfBuffer, VOID *Buffer) {
  return StoreValue(Token, nullptr, Buffer, SizeOfBuffer, WriteKind::Buffer);
}

EFI_STATUS EFIAPI Set32(const EFI_GUID *Guid, UINTN Token, UINT32 Value) {
  return StoreExternalWord(WidthSize(kWidth4), Guid, Token, Value);
}

EFI_STATUS EFIAPI Set64(const EFI_GUID *Guid, UINTN Token, UINT64 Value) {
  return StoreValue(Token, Guid, &Value, WidthSize(kWidth8), WriteKind::GuidTypedValue);
}

EFI_STATUS EFIAPI SetPtr(const EFI_GUID *Guid, UINTN Token, UINTN *SizeOfBuffer, VOID *Buffer) {
  return StoreValue(Token, Guid, Buffer, SizeOfBuffer, WriteKind::GuidBuffer);
}
