#include "volume.h"

#include <cfgdb/pi_fv.h>

#include "console.h"
#include <cfgdb_format/firmware_file.h>
#include <cfgdb_format/le_bytes.h>
#include <cfgdb_format/pe_image.h>
#include "module/platform/platform.h"

namespace cfgdb::boot {
namespace {

constexpr UINT32 kFileHeaderSize = sizeof(EFI_FFS_FILE_HEADER);

const UINT8 *At(UINT32 Address) { return static_cast<const UINT8 *>(AddressFromU32(Address)); }

BOOLEAN IsFreeSpace(const UINT8 *Bytes, UINT32 Length) {
  for (UINT32 Index = 0; Index < Length; ++Index) {
    if (Bytes[Index] != 0xFF) {
      return FALSE;
    }
  }
  return TRUE;
}

// Checks a file's header and data checksums; the header's sum counts State
// and the file checksum as zero.
void CheckFile(const UINT8 *File, UINT32 Size) {
  if (FfsHeaderSum(File, kFileHeaderSize) != 0) {
    Fail("a file header checksum in the volume is wrong");
  }
  if (!FfsDataChecksumHolds(File, Size)) {
    Fail((File[offsetof(EFI_FFS_FILE_HEADER, Attributes)] & FFS_ATTRIB_CHECKSUM) != 0
             ? "a file data checksum in the volume is wrong"
             : "a file without a data checksum does not hold 0xAA in its place");
  }
}

// The entry point of the PEIM File from its PE32 or TE image, which must be
// based where its RVA 0 lies so that it executes in place.
EFI_PEIM_ENTRY_POINT2 EntryOfPeim(const UINT8 *File) {
  VOID *Image = nullptr;
  UINT32 Base = 0;
  UINT32 ImageBase = 0;
  UINT32 EntryRva = 0;
  if (FindSection(const_cast<UINT8 *>(File), EFI_SECTION_PE32, &Image) == EFI_SUCCESS) {
    const UINT8 *Pe = static_cast<const UINT8 *>(Image);
    const UINT32 Header = U32FromAddress(Pe) + ReadU32(Pe + PE_DOS_PE_OFFSET);
    if (ReadU16(Pe) != PE_DOS_MAGIC || ReadU32(At(Header)) != PE_SIGNATURE) {
      Fail("the PEIM's PE32 section holds no PE image");
    }
    const UINT8 *Optional = At(Header + PE_SIGNATURE_SIZE + PE_COFF_HEADER_SIZE);
    Base = U32FromAddress(Pe);
    ImageBase = ReadU32(Optional + PE_OPTIONAL_IMAGE_BASE);
    EntryRva = ReadU32(Optional + PE_OPTIONAL_ENTRY_POINT);
  } else if (FindSection(const_cast<UINT8 *>(File), EFI_SECTION_TE, &Image) == EFI_SUCCESS) {
    // The TE header stands in for the StrippedSize bytes of PE headers, so
    // RVA 0 lies that much less the header before it; a 32-bit image's
    // 64-bit ImageBase has a zero high half.
    const UINT8 *Te = static_cast<const UINT8 *>(Image);
    if (ReadU16(Te) != TE_SIGNATURE || ReadU32(Te + TE_IMAGE_BASE + 4) != 0) {
      Fail("the PEIM's TE section holds no 32-bit TE image");
    }
    Base = U32FromAddress(Te) + TE_HEADER_SIZE - ReadU16(Te + TE_STRIPPED_SIZE);
    ImageBase = ReadU32(Te + TE_IMAGE_BASE);
    EntryRva = ReadU32(Te + TE_ENTRY_POINT);
  } else {
    Fail("the PEIM has no PE32 or TE section");
  }
  if (ImageBase != Base) {
    Fail("the PEIM's image is not based where it lies in the volume, so it cannot execute in place");
  }
  const UINT32 Entry = Base + EntryRva;
  return reinterpret_cast<EFI_PEIM_ENTRY_POINT2>(AddressFromU32(Entry));
}

// Checks the volume header's signature, checksum and file system, failing
// the run on a fault; answers the header's length.
UINT32 CheckVolumeHeader(const UINT8 *Volume) {
  if (ReadU32(Volume + offsetof(EFI_FIRMWARE_VOLUME_HEADER, Signature)) != EFI_FVH_SIGNATURE) {
    Fail("no firmware volume signature at the volume's base");
  }
  const UINT32 HeaderLength = ReadU16(Volume + offsetof(EFI_FIRMWARE_VOLUME_HEADER, HeaderLength));
  if (FvHeaderSum16(Volume, HeaderLength) != 0 || HeaderLength % 2 != 0) {
    Fail("the volume header checksum is wrong");
  }
  const EFI_GUID Ffs2 = EFI_FIRMWARE_FILE_SYSTEM2_GUID_INIT;
  const UINT8 *System = Volume + offsetof(EFI_FIRMWARE_VOLUME_HEADER, FileSystemGuid);
  if (!GuidEquals(reinterpret_cast<const EFI_GUID *>(System), &Ffs2)) {
    Fail("the volume's file system is not FFS2");
  }
  return HeaderLength;
}

}  // namespace

UINT32 FindPeims(UINT32 Base, Peim *Peims, UINT32 Max) {
  UINT32 Count = 0;
  const UINT8 *Volume = At(Base);
  const UINT32 HeaderLength = CheckVolumeHeader(Volume);
  const UINT64 Length = ReadU64(Volume + offsetof(EFI_FIRMWARE_VOLUME_HEADER, FvLength));
  const BOOLEAN ErasedHigh =
      (ReadU32(Volume + offsetof(EFI_FIRMWARE_VOLUME_HEADER, Attributes)) & EFI_FVB2_ERASE_POLARITY) != 0;

  UINT32 Offset = (HeaderLength + 7u) & ~7u;
  while (UINT64{Offset} + kFileHeaderSize <= Length) {
    const UINT8 *File = Volume + Offset;
    if (IsFreeSpace(File, kFileHeaderSize)) {
      break;  // the rest of the volume is unwritten
    }
    const UINT32 Size = ReadU24(File + offsetof(EFI_FFS_FILE_HEADER, Size));
    if (Size < kFileHeaderSize || UINT64{Offset} + Size > Length) {
      Fail("a file in the volume runs past its end");
    }
    CheckFile(File, Size);
    UINT8 State = File[offsetof(EFI_FFS_FILE_HEADER, State)];
    if (ErasedHigh) {
      State = static_cast<UINT8>(~State);
    }
    // The highest state bit set says where the file stands; a PEIM counts
    // only when its data is valid and nothing later has marked it.
    if (File[offsetof(EFI_FFS_FILE_HEADER, Type)] == EFI_FV_FILETYPE_PEIM && State == FFS_VALID_FILE_STATE) {
      if (Count == Max) {
        Fail("the volume holds more PEIMs than the stub dispatches");
      }
      Peim &Found = Peims[Count++];
      Found.File = const_cast<UINT8 *>(File);
      Found.Entry = EntryOfPeim(File);
      VOID *Depex = nullptr;
      Found.Depex = FindSectionData(Found.File, EFI_SECTION_PEI_DEPEX, &Depex, &Found.DepexLength) == EFI_SUCCESS
                        ? static_cast<const UINT8 *>(Depex)
                        : nullptr;
    }
    Offset = (Offset + Size + 7u) & ~7u;
  }
  return Count;
}

EFI_STATUS FindSection(EFI_PEI_FILE_HANDLE Handle, EFI_SECTION_TYPE Type, VOID **Data) {
  UINT32 Length = 0;
  return FindSectionData(Handle, Type, Data, &Length);
}

EFI_STATUS FindSectionData(EFI_PEI_FILE_HANDLE Handle, EFI_SECTION_TYPE Type, VOID **Data, UINT32 *DataLength) {
  if (Data == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The stub serves only the files of its volume, whose walk has checked
  // that each lies within it, so a file's bytes are those its size gives.
  const UINT8 *File = static_cast<const UINT8 *>(Handle);
  const UINT8 *Found = nullptr;
  const EFI_STATUS Status =
      FfsFindFirstSection(File, ReadU24(File + offsetof(EFI_FFS_FILE_HEADER, Size)), Type, &Found, DataLength);
  if (Status == EFI_SUCCESS) {
    *Data = const_cast<UINT8 *>(Found);
  }
  return Status;
}

}  // namespace cfgdb::boot
