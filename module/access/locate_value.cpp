// Where a token's value for the current SKU lies: in the working database,
// in its string pool, at a fixed address, or in a UEFI variable whose value
// is first copied over the token's default area.
#include "../database/database.h"
#include "../database/header.h"
#include "../platform/platform.h"
#include "access.h"

namespace {

UINT8 *StringPool(UINT8 *Db) { return Db + StringPoolOffset(Db); }

// How many bytes the token's own value area holds: its datum size, or a
// buffer token's maximum. No read copies more than this.
UINT32 ValueAreaCapacity(const UINT8 *Db, UINTN Token) {
  const UINT32 DatumSize = DescriptorDatumSize(RawDescriptor(Db, Token - 1));
  if (DatumSize != 0) {
    return DatumSize;
  }
  return BufferMaximum(Db, SizeTableSlot(Db, Token - 1));
}

// The first Count bytes at At (fewer than 8), low byte first, zero-extended:
// a typed read of a token whose value area is narrower than the read, or a
// buffer of an odd size. Out of line, so that the common reads keep no
// registers for the loop.
__attribute__((noinline)) UINT64 ReadLowBytes(const UINT8 *At, UINT32 Count) {
  UINT64 Value = 0;
  while (Count != 0) {
    --Count;
    Value = Value << 8 | At[Count];
  }
  return Value;
}

// What a variable read may copy, in one word: the reader's width (0 for a
// pointer read, else at most 8) in the low byte, the token's value-area
// capacity (at most 16 bits) above it. One word, so that the variable read
// takes three arguments, all in registers, and LocateValue can leave by a
// jump to it.
constexpr UINT32 kCapacityShift = 8;
constexpr UINT32 kReadSizeMask = 0xFF;

// Kept out of line so that the other reads keep a small frame. LocateValue
// resolves the token and finds its capacity before it jumps here, so the
// variable read's own frame, the largest of any read, is on the stack only
// while it calls the variable service.
__attribute__((noinline)) VOID *ReadVariableValue(UINT8 *Db, UINT32 Effective, UINT32 Sizes) {
  const UINT32 Kind = Effective & TOKEN_KIND_MASK;
  const UINT8 *Head = Db + DescriptorOffset(Effective);
  const UINT32 NameOffset = ReadU32(Head + offsetof(VARIABLE_VALUE_HEAD, NameOffset));
  const UINT32 DefaultOffset = ReadU32(Head + offsetof(VARIABLE_VALUE_HEAD, DefaultOffset));
  const UINT32 GuidIndex = ReadU16(Head + offsetof(VARIABLE_VALUE_HEAD, GuidIndex));
  const UINT32 ValueOffset = ReadU16(Head + offsetof(VARIABLE_VALUE_HEAD, ValueOffset));
  // A typed read of a token narrower than the read wants only the token's
  // own bytes from the variable.
  const UINT32 Capacity = Sizes >> kCapacityShift;
  UINT32 ReadSize = Sizes & kReadSizeMask;
  if (ReadSize > Capacity) {
    ReadSize = Capacity;
  }

  const EFI_GUID *VendorGuid =
      reinterpret_cast<const EFI_GUID *>(Db + SpaceGuidTableOffset(Db) + sizeof(EFI_GUID) * GuidIndex);
  const CHAR16 *Name = reinterpret_cast<const CHAR16 *>(StringPool(Db) + NameOffset);
  UINT8 *DefaultArea = Kind == TOKEN_KIND_VARIABLE
                           ? Db + DefaultOffset
                           : StringPool(Db) + ReadU32(Db + DefaultOffset + offsetof(STRING_VALUE_HEAD, StringOffset));

  VOID *Buffer = nullptr;
  UINTN VariableSize = 0;
  if (FetchVariable(VendorGuid, Name, &Buffer, &VariableSize) != EFI_SUCCESS) {
    return DefaultArea;
  }
  // Too short to hold the value at ValueOffset: the default answers.
  if (static_cast<UINT32>(VariableSize) < ValueOffset + ReadSize) {
    return DefaultArea;
  }
  // A typed read copies its own width, a pointer read as much as the
  // variable holds; neither copies past the token's own value area.
  UINT32 Count = ReadSize != 0 ? ReadSize : static_cast<UINT32>(VariableSize) - ValueOffset;
  if (Count > Capacity) {
    Count = Capacity;
  }
  CopyBytes(DefaultArea, static_cast<UINT8 *>(Buffer) + ValueOffset, Count);
  return DefaultArea;
}

// Every kind but plain data: out of line, so that LocateValue keeps no
// registers for them.
__attribute__((noinline)) VOID *LocateResolvedValue(UINT8 *Db, UINTN Token, UINTN ReadSize) {
  const UINT32 Effective = ResolveToken(Db, Token);
  const UINT32 Offset = DescriptorOffset(Effective);
  switch (Effective & TOKEN_KIND_MASK) {
    case TOKEN_KIND_DATA:
      return Db + Offset;
    case TOKEN_KIND_STRING:
      return StringPool(Db) + ReadU32(Db + Offset + offsetof(STRING_VALUE_HEAD, StringOffset));
    case TOKEN_KIND_FIXED:
      return AddressFromU32(ReadU32(Db + Offset + offsetof(FIXED_VALUE_HEAD, ValueAddress)));
    case TOKEN_KIND_VARIABLE:
    case TOKEN_KIND_VARIABLE_STRING:
      return ReadVariableValue(Db, Effective,
                               ValueAreaCapacity(Db, Token) << kCapacityShift | static_cast<UINT32>(ReadSize));
    default:
      return nullptr;
  }
}

}  // namespace

VOID *LocateValue(UINT8 *Db, UINTN Token, UINTN ReadSize) {
  if (Db == nullptr || !TokenInRange(Db, Token)) {
    return nullptr;
  }
  // Most reads are of data tokens without SKU values: all their kind bits
  // are clear and their value lies at their raw descriptor's offset. Any
  // other token is resolved out of line, reached by a jump.
  const UINT32 Raw = RawDescriptor(Db, Token - 1);
  if ((Raw & TOKEN_KIND_MASK) == TOKEN_KIND_DATA) {
    return Db + DescriptorOffset(Raw);
  }
  return LocateResolvedValue(Db, Token, ReadSize);
}

UINT64 ReadTypedValue(UINT8 *Db, UINTN Token, UINT32 Width) {
  const UINT8 *At = static_cast<const UINT8 *>(LocateValue(Db, Token, Width));
  if (At == nullptr) {
    return 0;
  }
  // LocateValue answers only for a token in range of a database that exists.
  UINT32 Count = ValueAreaCapacity(Db, Token);
  if (Count > Width) {
    Count = Width;
  }
  switch (Count) {
    case 8:
      return ReadU64(At);
    case 4:
      return ReadU32(At);
    case 2:
      return ReadU16(At);
    case 1:
      return ReadU8(At);
    default:
      return ReadLowBytes(At, Count);
  }
}

VOID *LocateExternalValue(const EFI_GUID *Guid, UINTN ExternalToken, UINTN ReadSize) {
  UINT8 *Db = LocateWorkingDatabase();
  return LocateValue(Db, MapExternalToken(Db, Guid, ExternalToken), ReadSize);
}
