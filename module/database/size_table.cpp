// The size table: one run of 16-bit entries per buffer token, a maximum
// followed by one current size, or one per SKU list position. No index is
// stored; a token's run start is the sum of the runs below it.
#include "database.h"
#include "header.h"

UINT32 SizeTableSlot(const UINT8 *Db, UINTN Index) {
  // One pass over the descriptors below the token, from the table's start.
  // A plain buffer (no datum size, no SKU flag) owns two entries and is
  // tested for first; a typed token owns none.
  const UINT8 *Descriptor = Db + TokenTableOffset(Db);
  const UINT8 *const End = Descriptor + sizeof(TOKEN_DESCRIPTOR) * Index;
  UINT32 Slot = 0;
  if (Descriptor == End) {
    return 0;
  }
  do {
    const UINT32 Below = ReadU32(Descriptor);
    Descriptor += sizeof(TOKEN_DESCRIPTOR);
    if ((Below & (TOKEN_SIZE_MASK | TOKEN_FLAG_SKU)) == 0) {
      Slot += 2;
    } else if (DescriptorDatumSize(Below) == 0) {
      Slot += HasSizePerSkuPosition(Below) ? 1 + ReadU8(SkuIdList(Db, DescriptorOffset(Below))) : 2;
    }
  } while (Descriptor != End);
  return Slot;
}

__attribute__((noinline)) UINT8 *CurrentSizeEntry(const UINT8 *Db, UINT32 Descriptor, UINT32 RunStart) {
  // A fixed-address buffer's current size is always its maximum, the run's
  // first entry.
  if (!HasCurrentSizeEntry(Descriptor)) {
    return SizeEntry(Db, RunStart);
  }
  if (!DescriptorHasSku(Descriptor)) {
    return SizeEntry(Db, CurrentSizeIndex(RunStart, 0));
  }
  // An empty SKU list owns no current-size entry; the next run's entries
  // belong to another token.
  const UINT32 Position = ChooseSkuPosition(Db, DescriptorOffset(Descriptor));
  if (Position == kNoSkuPosition) {
    return nullptr;
  }
  return SizeEntry(Db, CurrentSizeIndex(RunStart, Position));
}

__attribute__((noinline)) UINT32 BufferSizeInRun(const UINT8 *Db, UINTN Index, UINT32 RunStart) {
  const UINT8 *Entry = CurrentSizeEntry(Db, RawDescriptor(Db, Index), RunStart);
  return Entry == nullptr ? 0 : ReadU16(Entry);
}

BOOLEAN SetBufferSizeInRun(UINT8 *Db, UINTN Index, UINT32 RunStart, UINTN *Size) {
  const UINT32 Descriptor = RawDescriptor(Db, Index);
  if (!HasCurrentSizeEntry(Descriptor)) {
    return FALSE;
  }
  const UINT32 Maximum = BufferMaximum(Db, RunStart);
  if (*Size > Maximum) {
    *Size = Maximum;
    return FALSE;
  }
  UINT8 *Entry = CurrentSizeEntry(Db, Descriptor, RunStart);
  if (Entry == nullptr) {
    return FALSE;
  }
  WriteU16(Entry, static_cast<UINT16>(*Size));
  return TRUE;
}

BOOLEAN SetBufferSize(UINT8 *Db, UINTN Index, UINTN *Size) {
  return SetBufferSizeInRun(Db, Index, SizeTableSlot(Db, Index), Size);
}
