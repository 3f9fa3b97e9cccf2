/*
 * Named fields of the configuration database and its set-callback table,
 * read and written at the offsets that <cfgdb/config_database.h> pins. Every
 * database offset counts from the first byte of the database.
 */
#ifndef CFGDB_FORMAT_DATABASE_FORMAT_H
#define CFGDB_FORMAT_DATABASE_FORMAT_H

#include <cfgdb/config_database.h>

#include "le_bytes.h"

/* The address of a header field of the database at Db. */
#define CFGDB_HEADER_FIELD(Db, Field) ((Db) + offsetof(CONFIG_DATABASE_HEADER, Field))

CFGDB_ACCESS UINT32 ImageLength(const UINT8 *Db) { return ReadU32(CFGDB_HEADER_FIELD(Db, ImageLength)); }
CFGDB_ACCESS UINT32 ZeroInitLength(const UINT8 *Db) { return ReadU32(CFGDB_HEADER_FIELD(Db, ZeroInitLength)); }
CFGDB_ACCESS UINT32 TokenTableOffset(const UINT8 *Db) { return ReadU32(CFGDB_HEADER_FIELD(Db, TokenTableOffset)); }
CFGDB_ACCESS UINT32 ExternalMapOffset(const UINT8 *Db) { return ReadU32(CFGDB_HEADER_FIELD(Db, ExternalMapOffset)); }
CFGDB_ACCESS UINT32 SpaceGuidTableOffset(const UINT8 *Db) {
  return ReadU32(CFGDB_HEADER_FIELD(Db, SpaceGuidTableOffset));
}
CFGDB_ACCESS UINT32 StringPoolOffset(const UINT8 *Db) { return ReadU32(CFGDB_HEADER_FIELD(Db, StringPoolOffset)); }
CFGDB_ACCESS UINT32 SizeTableOffset(const UINT8 *Db) { return ReadU32(CFGDB_HEADER_FIELD(Db, SizeTableOffset)); }
CFGDB_ACCESS UINT32 TokenCount(const UINT8 *Db) { return ReadU16(CFGDB_HEADER_FIELD(Db, TokenCount)); }
CFGDB_ACCESS UINT32 ExternalTokenCount(const UINT8 *Db) { return ReadU16(CFGDB_HEADER_FIELD(Db, ExternalTokenCount)); }
CFGDB_ACCESS UINT32 SpaceGuidCount(const UINT8 *Db) { return ReadU16(CFGDB_HEADER_FIELD(Db, SpaceGuidCount)); }
CFGDB_ACCESS UINT8 CurrentSkuId(const UINT8 *Db) { return ReadU8(CFGDB_HEADER_FIELD(Db, CurrentSkuId)); }

/* The working database's whole length: the image's bytes and the zeroed tail, without wrapping. */
CFGDB_ACCESS UINT64 DatabaseLength(const UINT8 *Db) { return (UINT64)ImageLength(Db) + ZeroInitLength(Db); }

/* The raw descriptor of token index Index (token number Index + 1). */
CFGDB_ACCESS TOKEN_DESCRIPTOR RawDescriptor(const UINT8 *Db, UINTN Index) {
  return ReadU32(Db + TokenTableOffset(Db) + sizeof(TOKEN_DESCRIPTOR) * Index);
}

CFGDB_ACCESS UINT32 DescriptorOffset(UINT32 Descriptor) { return Descriptor & TOKEN_OFFSET_MASK; }
CFGDB_ACCESS UINT32 DescriptorDatumSize(UINT32 Descriptor) {
  return (Descriptor & TOKEN_SIZE_MASK) >> TOKEN_SIZE_SHIFT;
}
CFGDB_ACCESS UINT32 DescriptorKind(UINT32 Descriptor) { return Descriptor & TOKEN_KIND_MASK & ~TOKEN_FLAG_SKU; }
CFGDB_ACCESS BOOLEAN DescriptorHasSku(UINT32 Descriptor) { return (BOOLEAN)((Descriptor & TOKEN_FLAG_SKU) != 0); }
/* Bit 30, the bit of TOKEN_KIND_FIXED, as the size-table operations test it. */
CFGDB_ACCESS BOOLEAN DescriptorHasFixedBit(UINT32 Descriptor) {
  return (BOOLEAN)((Descriptor & TOKEN_KIND_FIXED) != 0);
}

/* SKU_VALUE_HEAD and SKU_ID_LIST of a SKU-enabled token whose head lies at HeadOffset. */
CFGDB_ACCESS UINT32 SkuValuesOffset(const UINT8 *Db, UINT32 HeadOffset) {
  return ReadU32(Db + HeadOffset + offsetof(SKU_VALUE_HEAD, ValuesOffset));
}
CFGDB_ACCESS const UINT8 *SkuIdList(const UINT8 *Db, UINT32 HeadOffset) {
  return Db + ReadU32(Db + HeadOffset + offsetof(SKU_VALUE_HEAD, SkuListOffset));
}

/*
 * The set-callback table: the row of token number Token (1 and up) and the
 * offset of one of its slots. The slot offset is 64 bits wide so that a
 * caller can test any token and slot against the table's length.
 */
CFGDB_ACCESS UINT32 CallbackRowOffset(UINT32 Token) { return CALLBACK_ROW_BYTES * (Token - 1); }
CFGDB_ACCESS UINT64 CallbackSlotOffset(UINT32 Token, UINT32 Slot) {
  return ((UINT64)Token - 1) * CALLBACK_ROW_BYTES + (UINT64)Slot * CALLBACK_SLOT_BYTES;
}

#endif /* CFGDB_FORMAT_DATABASE_FORMAT_H */
