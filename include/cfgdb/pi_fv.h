/*
 * Firmware volume layouts of the PI standard, and the firmware-file
 * attributes and states that a volume gives meaning to. The file and
 * section headers themselves are in pi_ffs.h.
 */
#ifndef CFGDB_PI_FV_H
#define CFGDB_PI_FV_H

#include "pi_ffs.h"

/* The file system of a volume whose files have EFI_FFS_FILE_HEADER headers. */
#define EFI_FIRMWARE_FILE_SYSTEM2_GUID_INIT \
  { 0x8C8CE578, 0x8A3D, 0x4F1C, { 0x99, 0x35, 0x89, 0x61, 0x85, 0xC3, 0x2D, 0xD3 } }

#define EFI_FVH_SIGNATURE 0x4856465FU /* "_FVH" */
#define EFI_FVH_REVISION 0x02

/* Volume attributes (EFI_FVB_ATTRIBUTES_2). */
#define EFI_FVB2_READ_DISABLED_CAP 0x00000001U
#define EFI_FVB2_READ_ENABLED_CAP 0x00000002U
#define EFI_FVB2_READ_STATUS 0x00000004U
#define EFI_FVB2_WRITE_DISABLED_CAP 0x00000008U
#define EFI_FVB2_WRITE_ENABLED_CAP 0x00000010U
#define EFI_FVB2_WRITE_STATUS 0x00000020U
#define EFI_FVB2_LOCK_CAP 0x00000040U
#define EFI_FVB2_LOCK_STATUS 0x00000080U
#define EFI_FVB2_STICKY_WRITE 0x00000200U
#define EFI_FVB2_MEMORY_MAPPED 0x00000400U
#define EFI_FVB2_ERASE_POLARITY 0x00000800U
#define EFI_FVB2_READ_LOCK_CAP 0x00001000U
#define EFI_FVB2_READ_LOCK_STATUS 0x00002000U
#define EFI_FVB2_WRITE_LOCK_CAP 0x00004000U
#define EFI_FVB2_WRITE_LOCK_STATUS 0x00008000U
/* The volume's own alignment, 2 to the power of the field, in bits 16-20. */
#define EFI_FVB2_ALIGNMENT_SHIFT 16
#define EFI_FVB2_ALIGNMENT_MASK 0x001F0000U

typedef struct {
  UINT32 NumBlocks;
  UINT32 Length;
} EFI_FV_BLOCK_MAP_ENTRY;

/* Followed by the block map, which a {0, 0} entry ends; HeaderLength covers both. */
typedef struct {
  UINT8 ZeroVector[16];
  EFI_GUID FileSystemGuid;
  UINT64 FvLength;
  UINT32 Signature;
  UINT32 Attributes;
  UINT16 HeaderLength;
  UINT16 Checksum; /* the 16-bit words of the header and block map sum to 0 */
  UINT16 ExtHeaderOffset;
  UINT8 Reserved[1];
  UINT8 Revision;
} EFI_FIRMWARE_VOLUME_HEADER;

/* Firmware-file types beyond the PEIM. */
#define EFI_FV_FILETYPE_FFS_PAD ((EFI_FV_FILETYPE)0xF0)

/* File attributes. */
#define FFS_ATTRIB_DATA_ALIGNMENT_2 0x02 /* alignments of 128 KiB and more; not used here */
#define FFS_ATTRIB_FIXED 0x04
#define FFS_ATTRIB_DATA_ALIGNMENT 0x38 /* bits 3-5: 1, 16, 128, 512, 1K, 4K, 32K, 64K bytes */
#define FFS_ATTRIB_DATA_ALIGNMENT_SHIFT 3
#define FFS_ATTRIB_CHECKSUM 0x40

/* File state bits, as set in a volume of erase polarity 0; polarity 1 stores them inverted. */
#define EFI_FILE_HEADER_CONSTRUCTION 0x01
#define EFI_FILE_HEADER_VALID 0x02
#define EFI_FILE_DATA_VALID 0x04
#define EFI_FILE_MARKED_FOR_UPDATE 0x08
#define EFI_FILE_DELETED 0x10
#define EFI_FILE_HEADER_INVALID 0x20

/* IntegrityCheck.Checksum.File of a file without FFS_ATTRIB_CHECKSUM. */
#define FFS_FIXED_CHECKSUM 0xAA

CFGDB_STATIC_ASSERT(sizeof(EFI_FV_BLOCK_MAP_ENTRY) == 8, "block map entry is 8 bytes");
CFGDB_STATIC_ASSERT(offsetof(EFI_FIRMWARE_VOLUME_HEADER, FvLength) == 32, "FvLength at byte 32");
CFGDB_STATIC_ASSERT(offsetof(EFI_FIRMWARE_VOLUME_HEADER, Signature) == 40, "signature at byte 40");
CFGDB_STATIC_ASSERT(offsetof(EFI_FIRMWARE_VOLUME_HEADER, HeaderLength) == 48, "HeaderLength at byte 48");
CFGDB_STATIC_ASSERT(offsetof(EFI_FIRMWARE_VOLUME_HEADER, Revision) == 55, "revision at byte 55");
CFGDB_STATIC_ASSERT(sizeof(EFI_FIRMWARE_VOLUME_HEADER) == 56, "volume header is 56 bytes before its block map");

#endif /* CFGDB_PI_FV_H */
