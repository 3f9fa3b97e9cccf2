// Named reads of the working database's header fields and tables. Every
// offset counts from the first byte of the working database.
#pragma once

#include <cfgdb/config_database.h>

#include "../platform/byte_access.h"

#define CFGDB_HEADER_FIELD(Db, Field) ((Db) + offsetof(CONFIG_DATABASE_HEADER, Field))

inline UINT32 ImageLength(const UINT8 *Db) { return ReadU32(CFGDB_HEADER_FIELD(Db, ImageLength)); }
inline UINT32 ZeroInitLength(const UINT8 *Db) { return ReadU32(CFGDB_HEADER_FIELD(Db, ZeroInitLength)); }
inline UINT32 TokenTableOffset(const UINT8 *Db) { return ReadU32(CFGDB_HEADER_FIELD(Db, TokenTableOffset)); }
inline UINT32 ExternalMapOffset(const UINT8 *Db) { return ReadU32(CFGDB_HEADER_FIELD(Db, ExternalMapOffset)); }
inline UINT32 SpaceGuidTableOffset(const UINT8 *Db) {
  return ReadU32(CFGDB_HEADER_FIELD(Db, SpaceGuidTableOffset));
}
inline UINT32 StringPoolOffset(const UINT8 *Db) { return ReadU32(CFGDB_HEADER_FIELD(Db, StringPoolOffset)); }
inline UINT32 SizeTableOffset(const UINT8 *Db) { return ReadU32(CFGDB_HEADER_FIELD(Db, SizeTableOffset)); }
inline UINT32 TokenCount(const UINT8 *Db) { return ReadU16(CFGDB_HEADER_FIELD(Db, TokenCount)); }
inline UINT32 ExternalTokenCount(const UINT8 *Db) { return ReadU16(CFGDB_HEADER_FIELD(Db, ExternalTokenCount)); }
inline UINT32 SpaceGuidCount(const UINT8 *Db) { return ReadU16(CFGDB_HEADER_FIELD(Db, SpaceGuidCount)); }
inline UINT8 CurrentSkuId(const UINT8 *Db) { return ReadU8(CFGDB_HEADER_FIELD(Db, CurrentSkuId)); }

// Valid local token numbers are 1 to TokenCount; nothing outside the token
// table is ever read for another number.
inline bool TokenInRange(const UINT8 *Db, UINTN Token) { return Token >= 1 && Token <= TokenCount(Db); }

// The plain local tokens, 1 to TokenCount - ExternalTokenCount, computed as
// unsigned 32-bit numbers exactly as the format defines them.
inline UINT32 PlainLocalCount(const UINT8 *Db) { return TokenCount(Db) - ExternalTokenCount(Db); }
inline bool IsPlainLocalToken(const UINT8 *Db, UINTN Token) {
  return static_cast<UINT32>(Token) < static_cast<UINT32>(PlainLocalCount(Db) + 1);
}

// The raw descriptor of token index Index (token number Index + 1).
inline TOKEN_DESCRIPTOR RawDescriptor(const UINT8 *Db, UINTN Index) {
  return ReadU32(Db + TokenTableOffset(Db) + 4 * Index);
}

inline UINT32 DescriptorOffset(UINT32 Descriptor) { return Descriptor & TOKEN_OFFSET_MASK; }
inline UINT32 DescriptorDatumSize(UINT32 Descriptor) { return (Descriptor & TOKEN_SIZE_MASK) >> TOKEN_SIZE_SHIFT; }
inline UINT32 DescriptorKind(UINT32 Descriptor) { return Descriptor & TOKEN_KIND_MASK & ~TOKEN_FLAG_SKU; }
inline bool DescriptorHasSku(UINT32 Descriptor) { return (Descriptor & TOKEN_FLAG_SKU) != 0; }
// Bit 30, the bit of TOKEN_KIND_FIXED, as the size-table operations test it.
inline bool DescriptorHasFixedBit(UINT32 Descriptor) { return (Descriptor & TOKEN_KIND_FIXED) != 0; }

// SKU_VALUE_HEAD and SKU_ID_LIST of a SKU-enabled token whose head lies at HeadOffset.
inline UINT32 SkuValuesOffset(const UINT8 *Db, UINT32 HeadOffset) {
  return ReadU32(Db + HeadOffset + offsetof(SKU_VALUE_HEAD, ValuesOffset));
}
inline const UINT8 *SkuIdList(const UINT8 *Db, UINT32 HeadOffset) {
  return Db + ReadU32(Db + HeadOffset + offsetof(SKU_VALUE_HEAD, SkuListOffset));
}
