/*
 * Firmware file and section layouts of the PI standard: the module's own
 * file carries the database image in its first raw section.
 */
#ifndef CFGDB_PI_FFS_H
#define CFGDB_PI_FFS_H

#include "pi_base.h"

typedef VOID *EFI_PEI_FILE_HANDLE;
typedef UINT8 EFI_SECTION_TYPE;
typedef UINT8 EFI_FV_FILETYPE;

#define EFI_SECTION_RAW ((EFI_SECTION_TYPE)0x19)
#define EFI_SECTION_PE32 ((EFI_SECTION_TYPE)0x10)
#define EFI_SECTION_TE ((EFI_SECTION_TYPE)0x12)
#define EFI_SECTION_PEI_DEPEX ((EFI_SECTION_TYPE)0x1B)
#define EFI_SECTION_USER_INTERFACE ((EFI_SECTION_TYPE)0x15)

#define EFI_FV_FILETYPE_PEIM ((EFI_FV_FILETYPE)0x06)

/*
 * Opcodes of a PEI dependency expression: a stack machine of truth values
 * that ends with END; PUSH is followed by the 16 bytes of an interface's
 * GUID, true once that interface is installed.
 */
#define EFI_DEP_BEFORE 0x00
#define EFI_DEP_AFTER 0x01
#define EFI_DEP_PUSH 0x02
#define EFI_DEP_AND 0x03
#define EFI_DEP_OR 0x04
#define EFI_DEP_NOT 0x05
#define EFI_DEP_TRUE 0x06
#define EFI_DEP_FALSE 0x07
#define EFI_DEP_END 0x08
#define EFI_DEP_SOR 0x09

/* File attribute: the file has the longer header EFI_FFS_FILE_HEADER2 with a 64-bit ExtendedSize. */
#define FFS_ATTRIB_LARGE_FILE 0x01

typedef struct {
  EFI_GUID Name;
  UINT16 IntegrityCheck;
  EFI_FV_FILETYPE Type;
  UINT8 Attributes;
  UINT8 Size[3]; /* whole file, header included, little-endian 24 bits */
  UINT8 State;
} EFI_FFS_FILE_HEADER;

typedef struct {
  EFI_GUID Name;
  UINT16 IntegrityCheck;
  EFI_FV_FILETYPE Type;
  UINT8 Attributes;
  UINT8 Size[3]; /* unused (0) in a large file */
  UINT8 State;
  UINT64 ExtendedSize;
} EFI_FFS_FILE_HEADER2;

typedef struct {
  UINT8 Size[3]; /* whole section, header included; 0xFFFFFF: ExtendedSize follows */
  EFI_SECTION_TYPE Type;
} EFI_COMMON_SECTION_HEADER;

typedef struct {
  UINT8 Size[3];
  EFI_SECTION_TYPE Type;
  UINT32 ExtendedSize;
} EFI_COMMON_SECTION_HEADER2;

CFGDB_STATIC_ASSERT(sizeof(EFI_FFS_FILE_HEADER) == 24, "FFS file header is 24 bytes");
CFGDB_STATIC_ASSERT(offsetof(EFI_FFS_FILE_HEADER, Size) == 20, "file size at byte 20");
CFGDB_STATIC_ASSERT(offsetof(EFI_FFS_FILE_HEADER2, ExtendedSize) == 24, "large-file size follows the header");
CFGDB_STATIC_ASSERT(sizeof(EFI_FFS_FILE_HEADER2) == 32, "large-file header is 32 bytes");
CFGDB_STATIC_ASSERT(sizeof(EFI_COMMON_SECTION_HEADER) == 4, "section header is 4 bytes");
CFGDB_STATIC_ASSERT(sizeof(EFI_COMMON_SECTION_HEADER2) == 8, "long section header is 8 bytes");

#endif /* CFGDB_PI_FFS_H */
