// The write workers. A local write checks the size, runs the callbacks of a
// plain local token, then stores; a GUID write runs its GUID callbacks
// before all of that. Every refused write leaves the working database as it
// was.
#include "../database/database.h"
#include "../database/header.h"
#include <cfgdb_format/le_bytes.h>
#include "../platform/platform.h"
#include "access.h"

namespace {

// Stores a typed value of Size bytes (1, 2, 4 or 8) at At, low byte first;
// an 8-byte value stores its high word, then falls through to the low one.
CFGDB_BRANCH_NOT_SELECT __attribute__((noinline)) EFI_STATUS WriteTypedValue(UINT8 *At, const VOID *Data, UINT32 Size) {
  switch (Size) {
    case 8:
      WriteU32(At + 4, ReadU32(static_cast<const UINT8 *>(Data) + 4));
      [[fallthrough]];
    case 4:
      WriteU32(At, ReadU32(Data));
#ifdef CFGDB_PLANTED_OVERRUN
      // A fault built only into the fuzzers' self-test: one byte past
      // the value area changes, which the module target must find.
      At[Size] ^= 0x01;
#endif
      return EFI_SUCCESS;
    case 2:
      WriteU16(At, ReadU16(Data));
      return EFI_SUCCESS;
    case 1:
      WriteU8(At, ReadU8(Data));
      return EFI_SUCCESS;
    default:
      return EFI_NOT_FOUND;
  }
}

}  // namespace

// Every write but a typed one to a plain data token of its own width.
CFGDB_CALL_NOT_JUMP EFI_STATUS StoreResolvedValue(UINT8 *Db, UINTN Token, const VOID *Data, UINTN *Size, WriteKind Kind) {
  if (!RequestIsReadable(Data, Size)) {
    return EFI_INVALID_PARAMETER;
  }
  if (Db == nullptr || !TokenInRange(Db, Token)) {
    return EFI_NOT_FOUND;
  }
  const UINTN Index = Token - 1;
  const UINT32 Descriptor = RawDescriptor(Db, Index);

  // A buffer token's size-table run is found once: the size checks, a SKU
  // buffer's stride and the store of the current size all read it. Only a
  // typed write compares with the current size; a buffer write needs the
  // maximum alone. A string token of a datum size has no run of its own;
  // its run start is the sum below it all the same, and its bytes are held
  // to the entries there as a buffer's are.
  const bool HasRun = DescriptorDatumSize(Descriptor) == 0;
  const bool ReadsRun = HasRun || DescriptorKind(Descriptor) == TOKEN_KIND_STRING;
  const UINT32 Run = ReadsRun ? SizeTableSlot(Db, Index) : 0;
  const UINT32 Maximum = ReadsRun ? BufferMaximum(Db, Run) : 0;

  if (Kind == WriteKind::Buffer) {
    // A typed token owns no size-table run and its area holds only its
    // datum size: a buffer write to it is refused.
    if (!HasRun) {
      return EFI_INVALID_PARAMETER;
    }
    if (*Size > Maximum) {
      *Size = Maximum;
      return EFI_INVALID_PARAMETER;
    }
  } else if (*Size != (HasRun ? BufferSizeInRun(Db, Index, Run) : DescriptorDatumSize(Descriptor))) {
    return EFI_INVALID_PARAMETER;
  }

  if (IsPlainLocalToken(Db, Token)) {
    RunSetCallbacks(Token, 0, nullptr, Data, *Size);
  }

  const UINT32 Effective = ResolveDescriptor(Db, Descriptor, Maximum);
  UINT8 *At = Db + DescriptorOffset(Effective);
  // A buffer's bytes and a string's go the same way: the new current size
  // into the size table, then the bytes into the value area.
  switch (Effective & TOKEN_KIND_MASK) {
    case TOKEN_KIND_DATA:
      if (Kind != WriteKind::Buffer) {
        return WriteTypedValue(At, Data, static_cast<UINT32>(*Size));
      }
      // The size test below cannot refuse here, and is kept as a guard:
      // the size is within the maximum (checked above), a data kind never
      // has the fixed bit, and the SKU position that resolved this value
      // also has a current-size entry.
      break;
    case TOKEN_KIND_STRING:
      At = Db + StringPoolOffset(Db) + ReadU32(At + offsetof(STRING_VALUE_HEAD, StringOffset));
      break;
    case TOKEN_KIND_FIXED:
    case TOKEN_KIND_VARIABLE:
    case TOKEN_KIND_VARIABLE_STRING:
      return EFI_INVALID_PARAMETER;
    default:
      return EFI_NOT_FOUND;
  }
  // The raw kind is data or string here, so the token is not fixed-address.
  // A buffer write was held to this maximum above, so only a typed write
  // to a string whose current size exceeds its maximum is refused here; its
  // size is a constant of its setter's and is not written back.
  if (*Size > Maximum) {
    return EFI_INVALID_PARAMETER;
  }
  UINT8 *const Entry = CurrentSizeEntry(Db, Descriptor, Run);
  if (Entry == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  WriteU16(Entry, static_cast<UINT16>(*Size));
  CopyBytes(At, Data, *Size);
  return EFI_SUCCESS;
}

// The common write: a typed write to a data token of its own width without
// SKU values (all kind bits clear, the value at the raw descriptor's offset)
// runs a plain local token's callbacks and stores. Every other write goes on
// to StoreResolvedValue, by a jump. A typed write hands in its own value and
// size, never NULL, so the request is checked only on the general path. A
// GUID write comes here by a jump after its GUID callbacks, so the common
// store has one copy.
EFI_STATUS StoreValue(UINT8 *Db, UINTN Token, const VOID *Data, UINTN *Size, WriteKind Kind) {
  if (Kind == WriteKind::TypedValue && Db != nullptr && TokenInRange(Db, Token)) {
    const UINT32 Raw = RawDescriptor(Db, Token - 1);
    if ((Raw & TOKEN_KIND_MASK) == TOKEN_KIND_DATA && DescriptorDatumSize(Raw) == *Size) {
      if (IsPlainLocalToken(Db, Token)) {
        RunSetCallbacks(Token, 0, nullptr, Data, *Size);
      }
      return WriteTypedValue(Db + DescriptorOffset(Raw), Data, DescriptorDatumSize(Raw));
    }
  }
  return StoreResolvedValue(Db, Token, Data, Size, Kind);
}

EFI_STATUS StoreExternalValue(UINTN ExternalToken, const EFI_GUID *Guid, const VOID *Data, UINTN *Size,
                              WriteKind Kind) {
  UINT8 *Db = LocateWorkingDatabase();
  const UINTN Token = MapExternalToken(Db, Guid, ExternalToken);
  // An unmapped pair answers 0, which is outside the table; so is a map
  // entry naming a token beyond it, which has no callback row either.
  if (Db == nullptr || !TokenInRange(Db, Token)) {
    return EFI_NOT_FOUND;
  }
  const UINT8 *Row = SetCallbackRow(Token);
  if (Row != nullptr) {
    CallSetCallbacks(Row, ExternalToken, Guid, Data, *Size);
  }
  return StoreValue(Db, Token, Data, Size, Kind);
}
