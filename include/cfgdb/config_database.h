/*
 * The configuration database format: the image the platform build produces,
 * which the module copies into the working-database HOB, and the layout of
 * the set-callback table. Every multi-byte field is little-endian and
 * unsigned, and no field needs any alignment: the module reads the fields
 * through byte-access helpers at the offsets given here, so these structs
 * serve to pin the layout and to name the offsets.
 */
#ifndef CFGDB_CONFIG_DATABASE_H
#define CFGDB_CONFIG_DATABASE_H

#include "pi_base.h"

#define CONFIG_DATABASE_HOB_GUID_INIT \
  { 0xEA296D92, 0x0B69, 0x423C, { 0x8C, 0x28, 0x33, 0xB4, 0xE0, 0xA9, 0x12, 0x68 } }
#define SET_CALLBACK_TABLE_HOB_GUID_INIT \
  { 0x9B3ADA4F, 0xAE56, 0x4C24, { 0x8D, 0xEA, 0xF0, 0x3B, 0x75, 0x58, 0xAE, 0x50 } }
/* The name of the module's own firmware file, the PEIM that holds the image. */
#define CFGDB_MODULE_FILE_GUID_INIT \
  { 0xC0131193, 0x2CF5, 0x4106, { 0x89, 0x53, 0xCC, 0x65, 0x8A, 0x65, 0xE2, 0x5E } }

#pragma pack(push, 1)

typedef struct {
  UINT8 Unused0[20];            /* not read by the module; carried unchanged */
  UINT32 ImageLength;           /* image bytes that start the working database, header included */
  UINT32 ZeroInitLength;        /* zero bytes that follow them */
  UINT32 TokenTableOffset;
  UINT32 ExternalMapOffset;
  UINT32 SpaceGuidTableOffset;
  UINT32 StringPoolOffset;
  UINT32 SizeTableOffset;
  UINT8 Unused48[8];            /* not read by the module; carried unchanged */
  UINT16 TokenCount;
  UINT16 ExternalTokenCount;
  UINT16 SpaceGuidCount;
  UINT8 CurrentSkuId;           /* the only header field that changes after start */
} CONFIG_DATABASE_HEADER;

/*
 * A TOKEN_DESCRIPTOR is one 32-bit token-table entry: offset, datum size,
 * SKU flag and kind.
 */
typedef UINT32 TOKEN_DESCRIPTOR;

#define TOKEN_OFFSET_MASK 0x00EFFFFFu /* bits 0-19 and 21-23; bit 20 is ignored */
#define TOKEN_SIZE_MASK 0x0F000000u
#define TOKEN_SIZE_SHIFT 24
#define TOKEN_FLAG_SKU 0x20000000u
#define TOKEN_KIND_MASK 0xF0000000u /* the kind is these bits with TOKEN_FLAG_SKU cleared */

#define TOKEN_KIND_DATA 0x00000000u
#define TOKEN_KIND_STRING 0x10000000u
#define TOKEN_KIND_FIXED 0x40000000u
#define TOKEN_KIND_VARIABLE 0x80000000u
#define TOKEN_KIND_VARIABLE_STRING 0x90000000u

typedef struct {
  UINT32 StringOffset;          /* pool offset of the string's bytes */
} STRING_VALUE_HEAD;

typedef struct {
  UINT32 ValueAddress;          /* absolute 32-bit address of the value */
} FIXED_VALUE_HEAD;

typedef struct {
  UINT32 NameOffset;            /* pool offset of the NUL-terminated UTF-16 name */
  UINT32 DefaultOffset;         /* database offset of the default (a STRING_VALUE_HEAD for strings) */
  UINT16 GuidIndex;             /* GUID-table index of the vendor GUID */
  UINT16 ValueOffset;           /* offset of the value inside the variable's data */
} VARIABLE_VALUE_HEAD;

typedef struct {
  UINT32 ValuesOffset;          /* database offset of the value array */
  UINT32 SkuListOffset;         /* database offset of the SKU_ID_LIST */
} SKU_VALUE_HEAD;

typedef struct {
  UINT8 SkuCount;
  UINT8 SkuIds[1];              /* SkuCount ids follow */
} SKU_ID_LIST;

typedef struct {
  UINT32 ExternalToken;
  UINT16 LocalToken;
  UINT16 SpaceIndex;
} EXTERNAL_TOKEN_ENTRY;

#pragma pack(pop)

/* SIZE_TABLE is an array of UINT16 sizes; each buffer token owns one run. */
typedef UINT16 SIZE_TABLE_ENTRY;

/* SET_CALLBACK_TABLE: TokenCount rows of CALLBACK_SLOTS_PER_TOKEN 32-bit code addresses. */
#define CALLBACK_SLOTS_PER_TOKEN 8
#define CALLBACK_SLOT_BYTES 4
#define CALLBACK_ROW_BYTES (CALLBACK_SLOTS_PER_TOKEN * CALLBACK_SLOT_BYTES)

/* Element widths of a SKU-enabled token's value array, by kind. */
#define SKU_STRIDE_STRING 4
#define SKU_STRIDE_FIXED 4
#define SKU_STRIDE_VARIABLE 12

/* The largest data a GUID-extension HOB can carry: its 16-bit length counts a 24-byte head. */
#define GUID_HOB_MAX_DATA_LENGTH (0xFFFFu - 24u)

CFGDB_STATIC_ASSERT(offsetof(CONFIG_DATABASE_HEADER, ImageLength) == 20, "ImageLength at byte 20");
CFGDB_STATIC_ASSERT(offsetof(CONFIG_DATABASE_HEADER, ZeroInitLength) == 24, "ZeroInitLength at byte 24");
CFGDB_STATIC_ASSERT(offsetof(CONFIG_DATABASE_HEADER, TokenTableOffset) == 28, "TokenTableOffset at 28");
CFGDB_STATIC_ASSERT(offsetof(CONFIG_DATABASE_HEADER, ExternalMapOffset) == 32, "ExternalMapOffset at 32");
CFGDB_STATIC_ASSERT(offsetof(CONFIG_DATABASE_HEADER, SpaceGuidTableOffset) == 36, "SpaceGuidTableOffset at 36");
CFGDB_STATIC_ASSERT(offsetof(CONFIG_DATABASE_HEADER, StringPoolOffset) == 40, "StringPoolOffset at 40");
CFGDB_STATIC_ASSERT(offsetof(CONFIG_DATABASE_HEADER, SizeTableOffset) == 44, "SizeTableOffset at 44");
CFGDB_STATIC_ASSERT(offsetof(CONFIG_DATABASE_HEADER, TokenCount) == 56, "TokenCount at 56");
CFGDB_STATIC_ASSERT(offsetof(CONFIG_DATABASE_HEADER, ExternalTokenCount) == 58, "ExternalTokenCount at 58");
CFGDB_STATIC_ASSERT(offsetof(CONFIG_DATABASE_HEADER, SpaceGuidCount) == 60, "SpaceGuidCount at 60");
CFGDB_STATIC_ASSERT(offsetof(CONFIG_DATABASE_HEADER, CurrentSkuId) == 62, "CurrentSkuId at 62");
CFGDB_STATIC_ASSERT(sizeof(CONFIG_DATABASE_HEADER) == 63, "the header covers bytes 0 to 62");
CFGDB_STATIC_ASSERT(sizeof(STRING_VALUE_HEAD) == 4, "STRING_VALUE_HEAD is 4 bytes");
CFGDB_STATIC_ASSERT(sizeof(FIXED_VALUE_HEAD) == 4, "FIXED_VALUE_HEAD is 4 bytes");
CFGDB_STATIC_ASSERT(offsetof(VARIABLE_VALUE_HEAD, DefaultOffset) == 4, "DefaultOffset at 4");
CFGDB_STATIC_ASSERT(offsetof(VARIABLE_VALUE_HEAD, GuidIndex) == 8, "GuidIndex at 8");
CFGDB_STATIC_ASSERT(offsetof(VARIABLE_VALUE_HEAD, ValueOffset) == 10, "ValueOffset at 10");
CFGDB_STATIC_ASSERT(sizeof(VARIABLE_VALUE_HEAD) == 12, "VARIABLE_VALUE_HEAD is 12 bytes");
CFGDB_STATIC_ASSERT(offsetof(SKU_VALUE_HEAD, SkuListOffset) == 4, "SkuListOffset at 4");
CFGDB_STATIC_ASSERT(sizeof(SKU_VALUE_HEAD) == 8, "SKU_VALUE_HEAD is 8 bytes");
CFGDB_STATIC_ASSERT(offsetof(SKU_ID_LIST, SkuIds) == 1, "SkuIds follow the count");
CFGDB_STATIC_ASSERT(offsetof(EXTERNAL_TOKEN_ENTRY, LocalToken) == 4, "LocalToken at 4");
CFGDB_STATIC_ASSERT(offsetof(EXTERNAL_TOKEN_ENTRY, SpaceIndex) == 6, "SpaceIndex at 6");
CFGDB_STATIC_ASSERT(sizeof(EXTERNAL_TOKEN_ENTRY) == 8, "EXTERNAL_TOKEN_ENTRY is 8 bytes");
CFGDB_STATIC_ASSERT(sizeof(TOKEN_DESCRIPTOR) == 4, "a descriptor is 32 bits");
CFGDB_STATIC_ASSERT(CALLBACK_ROW_BYTES == 32, "a callback row is 32 bytes");
CFGDB_STATIC_ASSERT((TOKEN_KIND_MASK & ~TOKEN_FLAG_SKU) == 0xD0000000u, "kind bits 28, 30, 31");

#endif /* CFGDB_CONFIG_DATABASE_H */
