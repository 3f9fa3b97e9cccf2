/*
 * The rules of a PI firmware file that its writers (`cfgdb pack`, the
 * simulator's module file) and its readers (the boot stub's volume walk,
 * pack's check of an added file) share: the state of a file ready to use,
 * the size field of a long section, and the two checksums.
 */
#ifndef CFGDB_FORMAT_FIRMWARE_FILE_H
#define CFGDB_FORMAT_FIRMWARE_FILE_H

#include <cfgdb/pi_fv.h>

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

#endif /* CFGDB_FORMAT_FIRMWARE_FILE_H */
