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
UINT32 ValueAreaCapacity(const UINT8 *Db, UINTN Token, UINT32 Descriptor) {
  const UINT32 DatumSize = DescriptorDatumSize(Descriptor);
  if (DatumSize != 0) {
    return DatumSize;
  }
  return BufferMaximum(Db, SizeTableSlot(Db, Token - 1));
}

// The first Count bytes at At (at most 8), low byte first, zero-extended:
// the typed reads of every token but a plain data token at least as wide as
// the read. The bytes are copied over a zeroed word, which is the value in
// the processor's own (little-endian) order. Out of line, so that the
// common reads keep no frame for the word.
__attribute__((noinline)) UINT64 ReadLowBytes(const UINT8 *At, UINT32 Count) {
  UINT64 Value = 0;
  CopyBytes(&Value, At, Count);
  return Value;
}

// What a variable read may copy, in one word: the bytes a typed read takes
// (0 for a pointer read, else at most 8) in the low byte, the token's
// value-area capacity (at most 16 bits) above it. One word, so that the
// variable read takes three arguments, all in registers, and the resolved
// read can leave by a jump to it.
constexpr UINT32 kCapacityShift = 8;
constexpr UINT32 kReadCountMask = 0xFF;

// Kept out of line so that the other reads keep a small frame. The resolved
// read finds the token's capacity before it jumps here, so the variable
// read's own frame, the largest of any read, is on the stack only while it
// calls the variable service.
__attribute__((noinline)) VALUE_SPAN ReadVariableValue(UINT8 *Db, UINT32 Effective, UINT32 Sizes) {
  const UINT8 *Head = Db + DescriptorOffset(Effective);
  const UINT32 NameOffset = ReadU32(Head + offsetof(VARIABLE_VALUE_HEAD, NameOffset));
  const UINT32 DefaultOffset = ReadU32(Head + offsetof(VARIABLE_VALUE_HEAD, DefaultOffset));
  const UINT32 GuidIndex = ReadU16(Head + offsetof(VARIABLE_VALUE_HEAD, GuidIndex));
  const UINT32 ValueOffset = ReadU16(Head + offsetof(VARIABLE_VALUE_HEAD, ValueOffset));

  const EFI_GUID *VendorGuid =
      reinterpret_cast<const EFI_GUID *>(Db + SpaceGuidTableOffset(Db) + sizeof(EFI_GUID) * GuidIndex);
  const CHAR16 *Name = reinterpret_cast<const CHAR16 *>(StringPool(Db) + NameOffset);
  // Of the two variable kinds, only the string one has the string bit.
  static_assert((TOKEN_KIND_VARIABLE_STRING ^ TOKEN_KIND_VARIABLE) == TOKEN_KIND_STRING);
  UINT8 *DefaultArea = (Effective & TOKEN_KIND_STRING) == 0
                           ? Db + DefaultOffset
                           : StringPool(Db) + ReadU32(Db + DefaultOffset + offsetof(STRING_VALUE_HEAD, StringOffset));

  // Both are taken whole here, before the first service call: left to the
  // compiler, their parts would each be kept across it and summed after.
  __asm__("" : "+g"(VendorGuid), "+g"(Name));

  VOID *Buffer = nullptr;
  UINTN VariableSize = 0;
  const EFI_STATUS Status = FetchVariable(VendorGuid, Name, &Buffer, &VariableSize);
  // Taken apart only now, so that one word, not two, is kept across the
  // service calls.
  const UINT32 ReadCount = Sizes & kReadCountMask;
  // Too short to hold the token's bytes at ValueOffset: the default answers.
  if (Status == EFI_SUCCESS && static_cast<UINT32>(VariableSize) >= ValueOffset + ReadCount) {
    // A typed read copies the bytes it takes, which the variable holds; a
    // pointer read as much as the variable holds, up to the capacity.
    // Neither copies past the token's own value area.
    const UINT32 Limit = ReadCount != 0 ? ReadCount : Sizes >> kCapacityShift;
    UINT32 Count = static_cast<UINT32>(VariableSize) - ValueOffset;
    if (Count > Limit) {
      Count = Limit;
    }
    CopyBytes(DefaultArea, static_cast<UINT8 *>(Buffer) + ValueOffset, Count);
  }
  return MakeValueSpan(DefaultArea, ReadCount);
}

}  // namespace

// Every kind but plain data: out of line, so that the reads keep no
// registers for them.
VALUE_SPAN LocateResolvedValue(UINT8 *Db, UINTN Token, UINT32 ReadSize) {
  const UINT32 Raw = RawDescriptor(Db, Token - 1);
  // The capacity bounds a typed read and a variable's copy, and it is the
  // stride of a SKU buffer's elements, so it is found once, before the
  // value is resolved; a pointer read of a token without SKU values or a
  // variable takes no bytes and needs none.
  UINT32 Capacity = 0;
  if (ReadSize != 0 || (Raw & (TOKEN_KIND_VARIABLE | TOKEN_FLAG_SKU)) != 0) {
    Capacity = ValueAreaCapacity(Db, Token, Raw);
  }
  // The capacity is a SKU data token's datum size, or a SKU buffer's
  // maximum: the stride of its elements either way.
  const UINT32 Effective = DescriptorHasSku(Raw) ? SelectSkuValue(Db, Raw, Capacity) : Raw;
  const UINT32 Offset = DescriptorOffset(Effective);
  const UINT32 Count = Capacity < ReadSize ? Capacity : ReadSize;
  // Data first: a SKU buffer's or a narrower token's value is the common
  // case here. An effective descriptor's kind bits never hold the SKU flag,
  // so at and above the variable kind lie only the two variable kinds and
  // kinds that name no value.
  const UINT32 Kind = Effective & TOKEN_KIND_MASK;
  const VOID *At = Db + Offset;
  if (Kind != TOKEN_KIND_DATA) {
    if (Kind >= TOKEN_KIND_VARIABLE) {
      if (Kind > TOKEN_KIND_VARIABLE_STRING) {
        return 0;
      }
      return ReadVariableValue(Db, Effective, Capacity << kCapacityShift | Count);
    }
    // A string's head and a fixed-address token's are one word each: the
    // string's pool offset, or the value's absolute address.
    static_assert(offsetof(STRING_VALUE_HEAD, StringOffset) == 0 && offsetof(FIXED_VALUE_HEAD, ValueAddress) == 0,
                  "each head is its one word");
    const UINT32 Head = ReadU32(Db + Offset);
    if (Kind == TOKEN_KIND_STRING) {
      At = StringPool(Db) + Head;
    } else if (Kind == TOKEN_KIND_FIXED) {
      At = AddressFromU32(Head);
    } else {
      return 0;
    }
  }
  return MakeValueSpan(At, Count);
}

VOID *LocateValue(UINT8 *Db, UINTN Token) {
  if (Db == nullptr || !TokenInRange(Db, Token)) {
    return nullptr;
  }
  const UINT32 Raw = RawDescriptor(Db, Token - 1);
  if ((Raw & TOKEN_KIND_MASK) == TOKEN_KIND_DATA) {
    return Db + DescriptorOffset(Raw);
  }
  return ValueSpanAddress(LocateResolvedValue(Db, Token, 0));
}

namespace {

// Width bytes at At, low byte first, zero-extended, for the widths of the
// typed getters: 8, 4, 2 or 1.
inline UINT64 ReadWidth(const UINT8 *At, UINT32 Width) {
  switch (Width) {
    case 8:
      return ReadU64(At);
    case 4:
      return ReadU32(At);
    case 2:
      return ReadU16(At);
    default:
      return ReadU8(At);
  }
}

// A typed read that is not of a plain data token at least as wide as the
// read: out of line, reached by a jump, and read through a copy of the
// bytes the token holds.
__attribute__((noinline)) UINT64 ReadResolvedValue(UINT8 *Db, UINTN Token, UINT32 Width) {
  const VALUE_SPAN Span = LocateResolvedValue(Db, Token, Width);
  return ReadLowBytes(ValueSpanAddress(Span), ValueSpanCount(Span));
}

}  // namespace

CFGDB_SAVE_AT_ENTRY UINT64 ReadTypedValue(UINT8 *Db, UINTN Token, UINT32 Width) {
  if (Db == nullptr || !TokenInRange(Db, Token)) {
    return 0;
  }
  // Most reads are of data tokens without SKU values, of their own width:
  // all their kind bits are clear, their value lies at their raw
  // descriptor's offset and holds the datum size.
  const UINT32 Raw = RawDescriptor(Db, Token - 1);
  if ((Raw & TOKEN_KIND_MASK) == TOKEN_KIND_DATA && DescriptorDatumSize(Raw) >= Width) {
    return ReadWidth(Db + DescriptorOffset(Raw), Width);
  }
  return ReadResolvedValue(Db, Token, Width);
}

