// Token resolution with SKU selection, the size table, the current SKU and
// the external token map.
#pragma once

#include <cfgdb/config_database.h>
#include <cfgdb_format/sku_values.h>

#include "header.h"

// An effective descriptor that names no value, the answer for a SKU list
// without positions: a kind outside the five, at offset 0. Readers answer
// NULL for it and writers EFI_NOT_FOUND, so the header at offset 0 is never
// taken for a value area.
#define TOKEN_KIND_NONE 0xD0000000u

// Which position of a SKU-enabled token's list serves the current SKU, by
// the format's rule (SkuListPosition); kNoSkuPosition for an empty list.
// Value selection and the size operations both choose through this one
// function. The answer comes back in a register, not through memory.
constexpr UINT32 kNoSkuPosition = SKU_NO_POSITION;
UINT32 ChooseSkuPosition(const UINT8 *Db, UINT32 SkuHeadOffset);

// The effective descriptor of the SKU-enabled token with raw descriptor
// Descriptor, whose data-kind elements lie Stride bytes apart. The SKU flag
// is taken out with the kind and offset fields, so the raw descriptor is
// handed in as it is.
UINT32 SelectSkuValue(const UINT8 *Db, UINT32 Descriptor, UINT32 Stride);

// The effective descriptor of a raw descriptor already read, with the
// maximum size of a buffer token already found (a SKU buffer's elements lie
// that far apart). Most tokens have no SKU values, and their effective
// descriptor is the raw one: that answer costs no call.
inline UINT32 ResolveDescriptor(const UINT8 *Db, UINT32 Descriptor, UINT32 BufferMaximumSize) {
  if (!DescriptorHasSku(Descriptor)) {
    return Descriptor;
  }
  // The stride comes from the descriptor or the size table alone; a SKU
  // buffer of data kind keeps its elements its maximum size apart.
  const UINT32 DatumSize = DescriptorDatumSize(Descriptor);
  return SelectSkuValue(Db, Descriptor, DatumSize != 0 ? DatumSize : BufferMaximumSize);
}

// The same from the token number: a SKU-enabled token is resolved out of
// line, where a SKU buffer's maximum size is looked up.
UINT32 ResolveSkuToken(const UINT8 *Db, UINTN Token, UINT32 Descriptor);
inline UINT32 ResolveToken(const UINT8 *Db, UINTN Token) {
  const UINT32 Descriptor = RawDescriptor(Db, Token - 1);
  return DescriptorHasSku(Descriptor) ? ResolveSkuToken(Db, Token, Descriptor) : Descriptor;
}

// The size table. A token's run start costs a pass over every lower
// descriptor, so a caller that needs the run more than once finds it once
// (SizeTableSlot) and hands it to the *InRun forms.
UINT32 SizeTableSlot(const UINT8 *Db, UINTN Index);
inline UINT8 *SizeEntry(const UINT8 *Db, UINT32 Slot) {
  return const_cast<UINT8 *>(Db) + SizeTableOffset(Db) + 2 * Slot;
}
// The maximum is the run's first entry: one load, inline.
inline UINT32 BufferMaximum(const UINT8 *Db, UINT32 RunStart) { return ReadU16(SizeEntry(Db, RunStart)); }
// The entry that holds the current size for the current SKU of the buffer
// token with raw descriptor Descriptor, chosen at the same list position as
// the value (see ChooseSkuPosition): the maximum itself for a fixed-address
// buffer, NULL for an empty SKU list, which owns no current-size entry. One
// routine for a write, which reads the size there and records it there, and
// a size read.
UINT8 *CurrentSizeEntry(const UINT8 *Db, UINT32 Descriptor, UINT32 RunStart);
// The current size of the buffer token at Index whose run starts at RunStart.
UINT32 BufferSizeInRun(const UINT8 *Db, UINTN Index, UINT32 RunStart);
// The current size and the maximum of the buffer token at Index, its run found first.
inline UINT32 GetBufferSize(const UINT8 *Db, UINTN Index, UINT32 *Maximum) {
  const UINT32 RunStart = SizeTableSlot(Db, Index);
  *Maximum = BufferMaximum(Db, RunStart);
  return BufferSizeInRun(Db, Index, RunStart);
}
BOOLEAN SetBufferSizeInRun(UINT8 *Db, UINTN Index, UINT32 RunStart, UINTN *Size);
BOOLEAN SetBufferSize(UINT8 *Db, UINTN Index, UINTN *Size);

// The size of token Token in bytes: its datum size, or a buffer token's
// current size (SKU selection plays no part for typed tokens); 0 for a
// number outside 1 to TokenCount or when there is no database.
UINTN TokenSizeOrZero(const UINT8 *Db, UINTN Token);

// Members: GetLocalSize and SetSku.
UINTN EFIAPI GetLocalSize(UINTN Token);
VOID EFIAPI SetSku(UINTN SkuId);

// The local token number that a token-space GUID and external token number
// stand for, or 0. The caller hands in the working database it found, so a
// GUID member walks the HOB list once for the mapping and the access.
UINTN MapExternalToken(const UINT8 *Db, const EFI_GUID *Guid, UINTN ExternalToken);
// What every GUID member starts with, in one call: the working database
// (NULL when it is missing) and the local number its pair maps to (0 when
// none), in one word that comes back in two registers, the database's
// address in the low half. They are the first two arguments of every
// worker, so a member hands them on untouched.
typedef UINT64 MAPPED_TOKEN;
MAPPED_TOKEN LocateExternalToken(const EFI_GUID *Guid, UINTN ExternalToken);
inline UINT8 *MappedDatabase(MAPPED_TOKEN Mapped) {
  return reinterpret_cast<UINT8 *>(static_cast<UINTN>(static_cast<UINT32>(Mapped)));
}
inline UINTN MappedToken(MAPPED_TOKEN Mapped) { return static_cast<UINTN>(Mapped >> 32); }
