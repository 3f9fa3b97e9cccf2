// The entry point: publish the working database and the callback table,
// then install both interfaces with one service call.
#include "entry.h"

#include "../database/header.h"
#include "../guids.h"
#include "../platform/platform.h"
#include "../platform/services.h"

namespace {

// Makes the working database and the callback table: EFI_NOT_FOUND without
// a raw section or for an image too short for its header (nothing made),
// EFI_OUT_OF_RESOURCES when the HOBs would not fit a 16-bit HobLength
// (nothing made) or a HOB cannot be created. Inline in the start, its one
// caller.
__attribute__((always_inline)) inline EFI_STATUS PublishDatabase(EFI_PEI_FILE_HANDLE FileHandle) {
  VOID *Image = nullptr;
  PeiFfsFindSectionData(EFI_SECTION_RAW, FileHandle, &Image);
  if (Image == nullptr) {
    return EFI_NOT_FOUND;
  }
  const UINT8 *Source = static_cast<const UINT8 *>(Image);

  // Both HOBs must fit a 16-bit HobLength, and neither is made unless both
  // do. With neither of the image's lengths above the limit their sum cannot
  // wrap around 32 bits, and a sum above it the HOB creation refuses before
  // it makes anything. One test covers both lengths: their bitwise OR is at
  // most their sum, so it refuses no database that fits.
  const UINT32 Copied = ImageLength(Source);
  const UINT32 Zeroed = ZeroInitLength(Source);
  if ((Copied | Zeroed) > GUID_HOB_MAX_DATA_LENGTH ||
      TokenCount(Source) > GUID_HOB_MAX_DATA_LENGTH / CALLBACK_ROW_BYTES) {
    return EFI_OUT_OF_RESOURCES;
  }
  const UINT32 Total = Copied + Zeroed;
  // A working database too short for its own header is no database: every
  // operation would read header fields past the end of its HOB.
  if (Total < sizeof(CONFIG_DATABASE_HEADER)) {
    return EFI_NOT_FOUND;
  }

  UINT8 *Db = static_cast<UINT8 *>(CreateZeroedGuidHob(&CONFIG_DATABASE_HOB_GUID, Total));
  if (Db == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  // The data is zeroed first, then the image is copied over its start: the
  // image followed by the zero-initialised tail.
  CopyBytes(Db, Source, Copied);

  // The callback table is sized from the copy just made.
  if (CreateZeroedGuidHob(&SET_CALLBACK_TABLE_HOB_GUID, TokenCount(Db) * CALLBACK_ROW_BYTES) == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  return EFI_SUCCESS;
}

// The start in the module's own calling convention, the file handle in a
// register: the entry point hands its one argument on by a jump, and every
// failure of the publication returns straight from here.
CFGDB_BRANCH_NOT_SELECT EFI_STATUS StartModule(EFI_PEI_FILE_HANDLE FileHandle) {
  const EFI_STATUS Status = PublishDatabase(FileHandle);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return PeiInstallPpi(PPI_DESCRIPTOR_LIST);
}

}  // namespace

extern "C" EFI_STATUS EFIAPI ConfigServiceEntry(EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES **) {
  // The services pointer argument is not used: every service call finds it afresh.
  return StartModule(FileHandle);
}
