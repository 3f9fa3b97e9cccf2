// The write workers. A local write checks the size, runs the callbacks of a
// plain local token, then stores; a GUID write runs its GUID callbacks
// before all of that. Every refused write leaves the working database as it
// was.
#include "../database/database.h"
#include "../database/header.h"
#include "../platform/platform.h"
#include "access.h"

namespace {

// NULL where bytes are to be read, or no size at all, is refused before
// anything runs.
bool RequestIsReadable(const VOID *Data, const UINTN *Size) {
  return Size != nullptr && (Data != nullptr || *Size == 0);
}

}  // namespace

EFI_STATUS StoreValue(UINT8 *Db, UINTN Token, const VOID *Data, UINTN *Size, BOOLEAN IsBuffer) {
  if (!RequestIsReadable(Data, Size)) {
    return EFI_INVALID_PARAMETER;
  }
  if (Db == nullptr || !TokenInRange(Db, Token)) {
    return EFI_NOT_FOUND;
  }
  const UINTN Index = Token - 1;

  if (IsBuffer) {
    // A typed token owns no size-table run and its area holds only its
    // datum size: a buffer write to it is refused.
    if (DescriptorDatumSize(RawDescriptor(Db, Index)) != 0) {
      return EFI_INVALID_PARAMETER;
    }
    UINT32 Maximum;
    GetBufferSize(Db, Index, &Maximum);
    if (*Size > Maximum) {
      *Size = Maximum;
      return EFI_INVALID_PARAMETER;
    }
  } else if (*Size != TokenSize(Db, Token)) {
    return EFI_INVALID_PARAMETER;
  }

  if (IsPlainLocalToken(Db, Token)) {
    RunSetCallbacks(Token, 0, nullptr, Data, *Size);
  }

  const UINT32 Effective = ResolveToken(Db, Token);
  UINT8 *At = Db + DescriptorOffset(Effective);
  switch (Effective & TOKEN_KIND_MASK) {
    case TOKEN_KIND_DATA:
      if (IsBuffer) {
        // Unreachable, kept as a guard: the size is within the maximum
        // (checked above), a data kind never has the fixed bit, and the SKU
        // position that resolved this value also has a current-size entry.
        if (!SetBufferSize(Db, Index, Size)) {
          return EFI_INVALID_PARAMETER;
        }
        CopyBytes(At, Data, *Size);
        return EFI_SUCCESS;
      }
      switch (*Size) {
        case 1:
        case 2:
        case 4:
        case 8:
          CopyBytes(At, Data, *Size);
#ifdef CFGDB_PLANTED_OVERRUN
          // A fault built only into the fuzzers' self-test: one byte past
          // the value area changes, which the module target must find.
          At[*Size] ^= 0x01;
#endif
          return EFI_SUCCESS;
        default:
          return EFI_NOT_FOUND;
      }
    case TOKEN_KIND_STRING: {
      if (!SetBufferSize(Db, Index, Size)) {
        return EFI_INVALID_PARAMETER;
      }
      UINT8 *String = Db + StringPoolOffset(Db) + ReadU32(At + offsetof(STRING_VALUE_HEAD, StringOffset));
      CopyBytes(String, Data, *Size);
      return EFI_SUCCESS;
    }
    case TOKEN_KIND_FIXED:
    case TOKEN_KIND_VARIABLE:
    case TOKEN_KIND_VARIABLE_STRING:
      return EFI_INVALID_PARAMETER;
    default:
      return EFI_NOT_FOUND;
  }
}

EFI_STATUS StoreExternalValue(UINTN ExternalToken, const EFI_GUID *Guid, const VOID *Data, UINTN *Size,
                              BOOLEAN IsBuffer) {
  if (!RequestIsReadable(Data, Size)) {
    return EFI_INVALID_PARAMETER;
  }
  UINT8 *Db = LocateWorkingDatabase();
  const UINTN Token = MapExternalToken(Db, Guid, ExternalToken);
  // An unmapped pair answers 0, which is outside the table; so is a map
  // entry naming a token beyond it, which has no callback row either.
  if (Db == nullptr || !TokenInRange(Db, Token)) {
    return EFI_NOT_FOUND;
  }
  RunSetCallbacks(Token, ExternalToken, Guid, Data, *Size);
  return StoreValue(Db, Token, Data, Size, IsBuffer);
}
