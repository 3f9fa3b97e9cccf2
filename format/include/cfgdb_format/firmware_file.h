/*
 * The rules of a PI firmware file that its writers (`cfgdb pack`, the
 * simulator's module file) and its readers (the boot stub's volume walk,
 * pack's check of an added file, the section search of the boot stub and
 * of the simulator) share: the state of a file ready to use, the size
 * field of a long section, the two checksums, the file's extent, the
 * search for a section's data, and the volume header's checksum.
 */
#ifndef CFGDB_FORMAT_FIRMWARE_FILE_H
#define CFGDB_FORMAT_FIRMWARE_FILE_H

#include <cfgdb/pi_fv.h>

#include "le_bytes.h"

/* The state of a file whose header and data are valid, as a volume of erase polarity 0 stores it. */
#define FFS_VALID_FILE_STATE (EFI_FILE_HEADER_CONSTRUCTION | EFI_FILE_HEADER_VALID | EFI_FILE_DATA_VALID)

/*
 * The 24-bit size of a section whose 32-bit ExtendedSize follows its common
 * header; also the largest size a file without the large-file header has.
 */
#define FFS_SIZE_IN_EXTENDED_FIELD 0xFFFFFFu

/* The 8-bit sum of Length bytes: a checksum makes the bytes it covers sum to 0. */
static inline UINT8 FfsSum8(const UINT8 *Bytes, UINTN Length) {
  UINT8 Sum = 0;
  UINTN Index;
  for (Index = 0; Index < Length; ++Index) {
    Sum = (UINT8)(Sum + Bytes[Index]);
  }
  return Sum;
}

/*
 * The sum of a file's header of HeaderSize bytes (24, or 32 with the
 * large-file header) that its header checksum makes 0: State and the file
 * checksum count as 0, as neither is known when the header checksum is made.
 */
static inline UINT8 FfsHeaderSum(const UINT8 *File, UINTN HeaderSize) {
  return (UINT8)(FfsSum8(File, HeaderSize) - File[offsetof(EFI_FFS_FILE_HEADER, State)] -
                 File[offsetof(EFI_FFS_FILE_HEADER, IntegrityCheck) + 1]);
}

/*
 * Whether the data checksum of the file of Size bytes at File, with the
 * 24-byte header, holds: with FFS_ATTRIB_CHECKSUM its IntegrityCheck.File
 * makes the data after the header sum to 0, without it holds
 * FFS_FIXED_CHECKSUM.
 */
static inline BOOLEAN FfsDataChecksumHolds(const UINT8 *File, UINTN Size) {
  const UINT8 Check = File[offsetof(EFI_FFS_FILE_HEADER, IntegrityCheck) + 1];
  if ((File[offsetof(EFI_FFS_FILE_HEADER, Attributes)] & FFS_ATTRIB_CHECKSUM) != 0) {
    return (UINT8)(FfsSum8(File + sizeof(EFI_FFS_FILE_HEADER), Size - sizeof(EFI_FFS_FILE_HEADER)) + Check) == 0;
  }
  return Check == FFS_FIXED_CHECKSUM;
}

/*
 * The 16-bit sum of a volume header's HeaderLength bytes, word by word (a
 * last odd byte not counted): its Checksum field makes it 0.
 */
static inline UINT16 FvHeaderSum16(const UINT8 *Volume, UINTN HeaderLength) {
  UINT16 Sum = 0;
  UINTN Offset;
  for (Offset = 0; Offset + 1 < HeaderLength; Offset += 2) {
    Sum = (UINT16)(Sum + ReadU16(Volume + Offset));
  }
  return Sum;
}

/*
 * The header size and the whole size of the file at File, of which
 * Available bytes may be read: with FFS_ATTRIB_LARGE_FILE the 32-byte
 * header's 64-bit ExtendedSize, else the 24-bit size. FALSE, both left
 * alone, when those bytes do not hold the whole header.
 */
static inline BOOLEAN FfsFileExtent(const UINT8 *File, UINT64 Available, UINT32 *HeaderSize, UINT64 *FileSize) {
  if (Available < sizeof(EFI_FFS_FILE_HEADER)) {
    return FALSE;
  }
  if ((File[offsetof(EFI_FFS_FILE_HEADER, Attributes)] & FFS_ATTRIB_LARGE_FILE) != 0) {
    if (Available < sizeof(EFI_FFS_FILE_HEADER2)) {
      return FALSE;
    }
    *HeaderSize = sizeof(EFI_FFS_FILE_HEADER2);
    *FileSize = ReadU64(File + sizeof(EFI_FFS_FILE_HEADER));
    return TRUE;
  }
  *HeaderSize = sizeof(EFI_FFS_FILE_HEADER);
  *FileSize = ReadU24(File + offsetof(EFI_FFS_FILE_HEADER, Size));
  return TRUE;
}

/*
 * The data of the first section of Type in the file at File, and its
 * length: the work of the FfsFindSectionData service. Sections start 4-byte
 * aligned from the file's start; no byte past Available, nor past the size
 * the file's header gives, is read. EFI_NOT_FOUND, Data and DataLength left
 * alone, when there is no such section or a section that cannot be stepped
 * over comes before it.
 */
static inline EFI_STATUS FfsFindFirstSection(const UINT8 *File, UINT64 Available, EFI_SECTION_TYPE Type,
                                             const UINT8 **Data, UINT32 *DataLength) {
  UINT32 FileHeaderSize = 0;
  UINT64 End = 0;
  UINT64 Offset;
  if (!FfsFileExtent(File, Available, &FileHeaderSize, &End) || End < FileHeaderSize) {
    return EFI_NOT_FOUND;
  }
  if (End > Available) {
    End = Available;
  }
  for (Offset = FileHeaderSize; Offset + sizeof(EFI_COMMON_SECTION_HEADER) <= End;) {
    const UINT8 *Section = File + Offset;
    UINT64 Length = ReadU24(Section);
    UINT32 HeaderLength = sizeof(EFI_COMMON_SECTION_HEADER);
    if (Length == FFS_SIZE_IN_EXTENDED_FIELD) {
      if (Offset + sizeof(EFI_COMMON_SECTION_HEADER2) > End) {
        return EFI_NOT_FOUND;
      }
      Length = ReadU32(Section + sizeof(EFI_COMMON_SECTION_HEADER));
      HeaderLength = sizeof(EFI_COMMON_SECTION_HEADER2);
    }
    if (Length < HeaderLength || Offset + Length > End) {
      return EFI_NOT_FOUND; /* a section that cannot be stepped over ends the search */
    }
    if (Section[offsetof(EFI_COMMON_SECTION_HEADER, Type)] == Type) {
      *Data = Section + HeaderLength;
      *DataLength = (UINT32)(Length - HeaderLength);
      return EFI_SUCCESS;
    }
    Offset = (Offset + Length + 3u) & ~(UINT64)3u;
  }
  return EFI_NOT_FOUND;
}

#endif /* CFGDB_FORMAT_FIRMWARE_FILE_H */
