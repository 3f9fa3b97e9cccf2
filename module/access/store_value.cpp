// The write worker, which every setter reaches. A local write checks the
// size, runs the callbacks of a plain local token, then stores; a GUID write
// runs its GUID callbacks before all of that. Every refused write leaves the
// working database as it was.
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

// The raw descriptors of typed data tokens without SKU values: every kind
// bit clear, a datum size of 1 to 15. A buffer write to one was refused.
constexpr UINT32 kTypedDataLow = 1u << TOKEN_SIZE_SHIFT;
constexpr UINT32 kTypedDataHigh = ~TOKEN_KIND_MASK;

}  // namespace

// Every write, in one frame: the database found once, a GUID pair mapped,
// one range test, so that no write has a second worker's frame beneath it.
// A buffer token's size-table run is found once, for the size checks, a SKU
// buffer's stride and the new current size. The last calls store the
// bytes; their frames are smaller than the callbacks' call beneath the
// same write, so calling them costs no stack.
CFGDB_CALL_NOT_JUMP EFI_STATUS StoreValue(UINTN Number, const EFI_GUID *Guid, const VOID *Data, UINTN *Size,
                                          WriteKind Kind) {
  const bool IsBuffer = IsBufferWrite(Kind);
  const bool ByGuid = IsGuidWrite(Kind);
  // A typed write hands in its own value and size, never NULL.
  if (IsBuffer && !RequestIsReadable(Data, Size)) {
    return EFI_INVALID_PARAMETER;
  }
  UINT8 *const Db = LocateWorkingDatabase();
  if (Db == nullptr) {
    return EFI_NOT_FOUND;
  }
  const UINTN Token = ByGuid ? MapExternalToken(Db, Guid, Number) : Number;
  // An unmapped pair answers 0, which is outside the table; so is a map
  // entry naming a token beyond it, which has no callback row either.
  if (!TokenInRange(Db, Token)) {
    return EFI_NOT_FOUND;
  }
  // A GUID write's callbacks run before any check, with the size as the
  // caller gave it.
  if (ByGuid) {
    RunSetCallbacks(Token, Number, Guid, Data, Size);
  }
  // The descriptor's address from the token number itself, so that no
  // index is kept beside it.
  const UINT32 Descriptor =
      ReadU32(Db + TokenTableOffset(Db) + sizeof(TOKEN_DESCRIPTOR) * Token - sizeof(TOKEN_DESCRIPTOR));
  const UINT32 DatumSize = DescriptorDatumSize(Descriptor);
  UINT32 Maximum = 0;
  UINT32 Run = 0;
  if (DatumSize == 0) {
    // A buffer write is held to the maximum, a typed write to the current
    // size.
    Run = SizeTableSlot(Db, Token - 1);
    Maximum = BufferMaximum(Db, Run);
    if (IsBuffer) {
      if (*Size > Maximum) {
        *Size = Maximum;
        return EFI_INVALID_PARAMETER;
      }
    } else if (*Size != BufferSizeInRun(Db, Token - 1, Run)) {
      return EFI_INVALID_PARAMETER;
    }
  } else if (IsBuffer || *Size != DatumSize) {
    // A typed token owns no size-table run and its area holds only its
    // datum size: a buffer write to it is refused, and a typed write must
    // be of that size.
    return EFI_INVALID_PARAMETER;
  }

  if (IsPlainLocalToken(Db, Token)) {
    RunSetCallbacks(Token, 0, nullptr, Data, Size);
  }
  // The common write, a typed one to a data token without SKU values,
  // stores at the raw descriptor's offset.
  if (Descriptor - kTypedDataLow <= kTypedDataHigh - kTypedDataLow) {
    return WriteTypedValue(Db + DescriptorOffset(Descriptor), Data, DatumSize);
  }

  const UINT32 Effective = ResolveDescriptor(Db, Descriptor, Maximum);
  UINT8 *At = Db + DescriptorOffset(Effective);
  // The kind nibble (bits 28-31; the SKU flag is clear in an effective
  // descriptor): data 0x0 and string 0x1 are written, fixed 0x4, variable
  // 0x8 and variable string 0x9 refused, any other is no value at all.
  const UINT32 Nibble = Effective >> 28;
  if (Nibble > 1) {
    return ((1u << Nibble) & 0x0310u) != 0 ? EFI_INVALID_PARAMETER : EFI_NOT_FOUND;
  }
  if (Nibble == 0) {
    if (!IsBuffer) {
      return WriteTypedValue(At, Data, static_cast<UINT32>(*Size));
    }
  } else {
    At = Db + StringPoolOffset(Db) + ReadU32(At + offsetof(STRING_VALUE_HEAD, StringOffset));
  }
  // A buffer's bytes and a string's go the same way: the new current size
  // into the size table, then the bytes into the value area. The entry is
  // chosen after the callbacks, as the value is, so that both serve the
  // same SKU. Only a typed write to a string whose current size exceeds its
  // maximum is refused here (a buffer write was held to the maximum above);
  // its size is a constant of its setter's and is not written back. A
  // typed token has no run, and its maximum of 0 refuses it.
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
