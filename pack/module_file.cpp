#include "module_file.h"

#include <cfgdb/pi_fv.h>

#include <algorithm>
#include <cstring>
#include <iterator>

#include <cfgdb_format/firmware_file.h>
#include <cfgdb_format/guid_text.h>
#include <cfgdb_format/le_bytes.h>

#include "ffs_writer.h"

namespace cfgdb::pack {
namespace {

constexpr std::uint32_t kMaxFileSize = FFS_SIZE_IN_EXTENDED_FIELD;  // a file without the large-file header

// The alignments the file attribute can ask for, by its 3-bit field.
constexpr std::uint32_t kDataAlignments[] = {1, 16, 128, 512, 1024, 4096, 32768, 65536};

std::uint32_t Align(std::uint32_t Value, std::uint32_t Alignment) { return (Value + Alignment - 1) & ~(Alignment - 1); }

std::uint8_t Sum8(std::span<const std::uint8_t> Bytes) { return FfsSum8(Bytes.data(), Bytes.size()); }

// A PEIM file: the dependency expression, the database image when there
// is one, padding that puts the PE32 data on the image's section alignment,
// the PE32 image (rebased when DataAddress says where the data will lie),
// the name. Messages about the PE32 image begin with Label.
ErrorOr<ModuleFile> BuildPeim(const EFI_GUID &Name, std::span<const std::uint8_t> Depex,
                              std::optional<std::span<const std::uint8_t>> Image, std::span<const std::uint8_t> Pe32,
                              std::string_view UiName, std::optional<std::uint32_t> DataAddress,
                              const std::string &Label, ImageForm Form) {
  ErrorOr<Pe32Facts> Read = ReadPe32(Pe32);
  if (Read.IsError()) {
    return Error{Label + ": " + Read.GetError().Message};
  }
  const Pe32Facts Facts = Read.Value();
  std::uint32_t AlignmentField = 0;
  while (AlignmentField < 8 && kDataAlignments[AlignmentField] < Facts.SectionAlignment) {
    ++AlignmentField;
  }
  if (AlignmentField == 8) {
    return Error{Label + ": section alignment " + std::to_string(Facts.SectionAlignment) +
                 " is beyond the 64 KiB a firmware file's data can be aligned to"};
  }
  const std::size_t ImageSize = Image ? Image->size() : 0;
  if (ImageSize + Depex.size() + Pe32.size() + 2 * UiName.size() + 256 > kMaxFileSize) {
    return Error{Image ? "the database image and the module image do not fit a 16 MiB firmware file"
                       : Label + ": does not fit a 16 MiB firmware file"};
  }

  // The sections, counted from the file's data; every offset here is also
  // an offset from an address aligned to the data alignment.
  std::vector<std::uint8_t> Data;
  AppendSection(&Data, EFI_SECTION_PEI_DEPEX, Depex);
  if (Image) {
    AppendSection(&Data, EFI_SECTION_RAW, *Image);
  }
  // The image executes where its RVA 0 lies, which must fall on its section
  // alignment: the PE32 image's first byte, or Shift bytes before the TE
  // image's first byte.
  const std::uint32_t Shift = Form == ImageForm::Te ? CFGDB_TRY(TeImageShift(Pe32)) : 0;
  if (Shift % 4 != 0) {
    return Error{Label + ": its TE form would begin off the 4-byte grid of a firmware file's sections"};
  }
  const std::uint32_t NextHeader = Align(static_cast<std::uint32_t>(Data.size()), 4);
  const std::uint32_t Earliest = NextHeader + kSectionHeaderSize;
  const std::uint32_t Pe32Data =
      Earliest + (Shift % Facts.SectionAlignment + Facts.SectionAlignment - Earliest % Facts.SectionAlignment) %
                     Facts.SectionAlignment;
  if (Pe32Data - kSectionHeaderSize != NextHeader) {
    // Padding is itself a section, so it is never shorter than a header.
    std::uint32_t PadEnd = Pe32Data - kSectionHeaderSize;
    if (PadEnd - NextHeader < kSectionHeaderSize) {
      PadEnd += Facts.SectionAlignment;
    }
    AppendSection(&Data, EFI_SECTION_RAW, std::vector<std::uint8_t>(PadEnd - NextHeader - kSectionHeaderSize, 0));
  }
  const std::uint32_t Pe32At =
      static_cast<std::uint32_t>(Align(static_cast<std::uint32_t>(Data.size()), 4) + kSectionHeaderSize);
  std::vector<std::uint8_t> Placed(Pe32.begin(), Pe32.end());
  if (DataAddress) {
    if (ErrorOr<void> Rebased = RebasePe32(Placed, *DataAddress + Pe32At - Shift); Rebased.IsError()) {
      return Error{Label + ": " + Rebased.GetError().Message};
    }
  }
  if (Form == ImageForm::Te) {
    ErrorOr<std::vector<std::uint8_t>> Te = MakeTeImage(Placed);
    if (Te.IsError()) {
      return Error{Label + ": " + Te.GetError().Message};
    }
    AppendSection(&Data, EFI_SECTION_TE, Te.Value());
  } else {
    AppendSection(&Data, EFI_SECTION_PE32, Placed);
  }
  AppendSection(&Data, EFI_SECTION_USER_INTERFACE, UiNameText(UiName));

  ModuleFile File;
  File.Bytes = MakeFirmwareFile(
      Name, EFI_FV_FILETYPE_PEIM,
      static_cast<std::uint8_t>(FFS_ATTRIB_CHECKSUM | AlignmentField << FFS_ATTRIB_DATA_ALIGNMENT_SHIFT), Data);
  File.HeaderSize = kFileHeaderSize;
  File.DataAlignment = kDataAlignments[AlignmentField];
  File.Pe32Offset = kFileHeaderSize + Pe32At;
  return File;
}

// A firmware file to be placed in a volume beside the module's: checked as
// a PEI core would, with where its PE32 image lies when it is a PEIM.
struct CheckedFile {
  std::vector<std::uint8_t> Bytes;
  std::uint32_t DataAlignment = 1;
  std::optional<std::uint32_t> Pe32At;  // the image's first byte, from the file's start
  std::uint32_t Pe32Size = 0;
};

ErrorOr<CheckedFile> CheckAddedFile(const AddedFile &Added) {
  const std::string Name = "'" + Added.Name + "'";
  const std::vector<std::uint8_t> &Bytes = Added.Bytes;
  if (Bytes.size() < kFileHeaderSize) {
    return Error{Name + ": " + std::to_string(Bytes.size()) + " bytes cannot hold a firmware file's header"};
  }
  const std::uint8_t Attributes = Bytes[offsetof(EFI_FFS_FILE_HEADER, Attributes)];
  const std::uint32_t Size = ReadU24(Bytes.data() + offsetof(EFI_FFS_FILE_HEADER, Size));
  // The PI standard's second alignment bit asks for 128 KiB to 16 MiB with
  // the same three bits, more than a volume here keeps.
  constexpr std::uint8_t kDataAlignment2 = 0x02;
  if ((Attributes & kDataAlignment2) != 0) {
    return Error{Name + ": a data alignment beyond 64 KiB (attribute bit 0x02) is not supported"};
  }
  if ((Attributes & FFS_ATTRIB_LARGE_FILE) != 0 && Size == 0) {
    return Error{Name + ": a file with the large-file header is not supported"};
  }
  if (Size != Bytes.size()) {
    return Error{Name + ": its header's size " + std::to_string(Size) + " is not the file's " +
                 std::to_string(Bytes.size()) + " bytes"};
  }
  if (FfsHeaderSum(Bytes.data(), kFileHeaderSize) != 0) {
    return Error{Name + ": the file header checksum is wrong"};
  }
  if (!FfsDataChecksumHolds(Bytes.data(), Bytes.size())) {
    return Error{Name + ": the file data checksum is wrong"};
  }
  EFI_GUID FileName;
  std::memcpy(&FileName, Bytes.data() + offsetof(EFI_FFS_FILE_HEADER, Name), sizeof FileName);
  if (std::memcmp(&FileName, &kModuleFileGuid, sizeof FileName) == 0) {
    return Error{Name + ": it has the module's own file name C0131193-2CF5-4106-8953-CC658A65E25E"};
  }
  CheckedFile File;
  File.Bytes = Bytes;
  File.DataAlignment = kDataAlignments[(Attributes >> FFS_ATTRIB_DATA_ALIGNMENT_SHIFT) & 7u];
  if (Bytes[offsetof(EFI_FFS_FILE_HEADER, Type)] != EFI_FV_FILETYPE_PEIM) {
    return File;
  }
  for (std::uint32_t At = kFileHeaderSize; At < Size; At = Align(At, 4)) {
    if (Size - At < kSectionHeaderSize) {
      return Error{Name + ": a section header at byte " + std::to_string(At) + " runs past the file's end"};
    }
    const std::uint32_t Length = ReadU24(Bytes.data() + At);
    if (Length < kSectionHeaderSize || Length > Size - At) {
      return Error{Name + ": the section at byte " + std::to_string(At) + " runs past the file's end"};
    }
    if (Bytes[At + 3] == EFI_SECTION_PE32 && !File.Pe32At) {
      File.Pe32At = At + kSectionHeaderSize;
      File.Pe32Size = Length - kSectionHeaderSize;
      ErrorOr<Pe32Facts> Read = ReadPe32(std::span(Bytes).subspan(*File.Pe32At, File.Pe32Size));
      if (Read.IsError()) {
        return Error{Name + ": its PE32 image: " + Read.GetError().Message};
      }
      // The image executes where it lies, so its sections keep their
      // alignment only when the file's data alignment and the image's
      // place in the data keep it wherever the file goes.
      const std::uint32_t SectionAlignment = Read.Value().SectionAlignment;
      if (SectionAlignment > File.DataAlignment || (*File.Pe32At - kFileHeaderSize) % SectionAlignment != 0) {
        return Error{Name + ": its PE32 image asks for " + std::to_string(SectionAlignment) +
                     "-byte alignment, which the file's data alignment of " + std::to_string(File.DataAlignment) +
                     " byte" + (File.DataAlignment == 1 ? "" : "s") + " and the image's place at byte " +
                     std::to_string(*File.Pe32At - kFileHeaderSize) + " of the data do not keep"};
      }
    }
    At += Length;
  }
  if (!File.Pe32At) {
    return Error{Name + ": the PEIM has no PE32 section, so it cannot execute in place"};
  }
  return File;
}

// Where a file goes at or after Cursor so that its data falls on
// Alignment, with room for a pad file (header only at least) in the gap.
std::uint32_t FileOffsetFor(std::uint32_t Cursor, std::uint32_t HeaderSize, std::uint32_t Alignment) {
  std::uint32_t FileAt = Align(Cursor + HeaderSize, Alignment) - HeaderSize;
  if (FileAt != Cursor && FileAt - Cursor < kFileHeaderSize) {
    FileAt += Align(kFileHeaderSize, Alignment);
  }
  return FileAt;
}

}  // namespace

ErrorOr<void> CheckFirmwareFile(const AddedFile &File) {
  CFGDB_TRY(CheckAddedFile(File));
  return {};
}

ErrorOr<ModuleFile> BuildModuleFile(std::span<const std::uint8_t> Image, std::span<const std::uint8_t> Pe32,
                                    std::optional<std::uint32_t> DataAddress, ImageForm Form) {
  return BuildPeim(kModuleFileGuid, kDepexTrue, Image, Pe32, kModuleName, DataAddress, "module image", Form);
}

ErrorOr<std::vector<std::uint8_t>> BuildPeimFile(const EFI_GUID &Name, std::span<const std::uint8_t> Depex,
                                                 std::span<const std::uint8_t> Pe32, std::string_view UiName) {
  ModuleFile File =
      CFGDB_TRY(BuildPeim(Name, Depex, std::nullopt, Pe32, UiName, std::nullopt, "PE32 image", ImageForm::Pe32));
  return std::move(File.Bytes);
}

std::vector<std::uint8_t> DepexRequiring(std::span<const EFI_GUID> Guids) {
  if (Guids.empty()) {
    return {std::begin(kDepexTrue), std::end(kDepexTrue)};
  }
  std::vector<std::uint8_t> Depex;
  for (std::size_t K = 0; K < Guids.size(); ++K) {
    Depex.push_back(EFI_DEP_PUSH);
    const auto *Bytes = reinterpret_cast<const std::uint8_t *>(&Guids[K]);
    Depex.insert(Depex.end(), Bytes, Bytes + sizeof(EFI_GUID));
    if (K > 0) {
      Depex.push_back(EFI_DEP_AND);
    }
  }
  Depex.push_back(EFI_DEP_END);
  return Depex;
}

ErrorOr<ModuleVolume> BuildModuleVolume(std::span<const std::uint8_t> Image, std::span<const std::uint8_t> Pe32,
                                        std::uint32_t Base, std::span<const AddedFile> Added, ImageForm Form) {
  if (Base % kVolumeBlockSize != 0) {
    return Error{"the volume base " + std::to_string(Base) + " is not a multiple of its 4 KiB block size"};
  }
  constexpr std::uint32_t kHeaderLength = sizeof(EFI_FIRMWARE_VOLUME_HEADER) + 2 * sizeof(EFI_FV_BLOCK_MAP_ENTRY);
  // Files begin 8-byte aligned, each where its data falls on its alignment.
  std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> Files;  // offset, bytes
  std::uint32_t Cursor = Align(kHeaderLength, 8);
  auto PlaceAt = [&](std::uint32_t FileAt, std::vector<std::uint8_t> Bytes) {
    if (FileAt != Cursor) {
      const EFI_GUID NoName = {};
      Files.emplace_back(Cursor, MakeFirmwareFile(NoName, EFI_FV_FILETYPE_FFS_PAD, 0,
                                                  std::vector<std::uint8_t>(FileAt - Cursor - kFileHeaderSize, 0xFF)));
    }
    Cursor = Align(FileAt + static_cast<std::uint32_t>(Bytes.size()), 8);
    Files.emplace_back(FileAt, std::move(Bytes));
  };
  for (std::size_t K = 0; K < Added.size(); ++K) {
    CheckedFile File = CFGDB_TRY(CheckAddedFile(Added[K]));
    for (std::size_t Earlier = 0; Earlier < K; ++Earlier) {
      if (std::memcmp(Added[Earlier].Bytes.data(), File.Bytes.data(), sizeof(EFI_GUID)) == 0) {
        char Text[37] = {};
        FormatGuidText(File.Bytes.data(), Text);
        return Error{"'" + Added[K].Name + "': its file name " + Text + " is also the name of '" + Added[Earlier].Name +
                     "'"};
      }
    }
    const std::uint32_t FileAt = FileOffsetFor(Cursor, kFileHeaderSize, File.DataAlignment);
    if (File.Pe32At) {
      const std::span<std::uint8_t> Pe = std::span(File.Bytes).subspan(*File.Pe32At, File.Pe32Size);
      if (ErrorOr<void> Rebased = RebasePe32(Pe, Base + FileAt + *File.Pe32At); Rebased.IsError()) {
        return Error{"'" + Added[K].Name + "': its PE32 image: " + Rebased.GetError().Message};
      }
      // The image changed, so the data checksum is made again.
      const std::size_t Check = offsetof(EFI_FFS_FILE_HEADER, IntegrityCheck) + 1;
      if ((File.Bytes[offsetof(EFI_FFS_FILE_HEADER, Attributes)] & FFS_ATTRIB_CHECKSUM) != 0) {
        File.Bytes[Check] = static_cast<std::uint8_t>(-Sum8(std::span(File.Bytes).subspan(kFileHeaderSize)));
      }
    }
    PlaceAt(FileAt, std::move(File.Bytes));
  }

  // A header-only build tells the module file's alignment before its data is placed.
  const ModuleFile Probe = CFGDB_TRY(BuildModuleFile(Image, Pe32, std::nullopt, Form));
  const std::uint32_t FileAt = FileOffsetFor(Cursor, Probe.HeaderSize, Probe.DataAlignment);
  ModuleFile File = CFGDB_TRY(BuildModuleFile(Image, Pe32, Base + FileAt + Probe.HeaderSize, Form));
  PlaceAt(FileAt, File.Bytes);
  const std::uint64_t Length = Align(Cursor, kVolumeBlockSize);
  if (std::uint64_t{Base} + Length > 0x100000000ull) {
    return Error{"a volume of " + std::to_string(Length) + " bytes at that base runs past 4 GiB"};
  }

  // Erase polarity 1: unwritten flash reads 0xFF, and file states are stored inverted.
  std::uint8_t Header[kHeaderLength] = {};
  const EFI_GUID FileSystem = EFI_FIRMWARE_FILE_SYSTEM2_GUID_INIT;
  std::memcpy(Header + offsetof(EFI_FIRMWARE_VOLUME_HEADER, FileSystemGuid), &FileSystem, sizeof FileSystem);
  WriteU64(Header + offsetof(EFI_FIRMWARE_VOLUME_HEADER, FvLength), Length);
  WriteU32(Header + offsetof(EFI_FIRMWARE_VOLUME_HEADER, Signature), EFI_FVH_SIGNATURE);
  // Readable and memory-mapped, writes and read/write locks possible but
  // not enabled (a flash part as PEI sees it), sticky writes (an erase is
  // needed to set bits again), erase polarity 1, 4 KiB volume alignment.
  const std::uint32_t Attributes = EFI_FVB2_READ_DISABLED_CAP | EFI_FVB2_READ_ENABLED_CAP | EFI_FVB2_READ_STATUS |
                                   EFI_FVB2_WRITE_DISABLED_CAP | EFI_FVB2_WRITE_ENABLED_CAP | EFI_FVB2_LOCK_CAP |
                                   EFI_FVB2_STICKY_WRITE | EFI_FVB2_MEMORY_MAPPED | EFI_FVB2_ERASE_POLARITY |
                                   EFI_FVB2_READ_LOCK_CAP | EFI_FVB2_WRITE_LOCK_CAP | (12u << EFI_FVB2_ALIGNMENT_SHIFT);
  WriteU32(Header + offsetof(EFI_FIRMWARE_VOLUME_HEADER, Attributes), Attributes);
  WriteU16(Header + offsetof(EFI_FIRMWARE_VOLUME_HEADER, HeaderLength), kHeaderLength);
  Header[offsetof(EFI_FIRMWARE_VOLUME_HEADER, Revision)] = EFI_FVH_REVISION;
  std::uint8_t *Map = Header + sizeof(EFI_FIRMWARE_VOLUME_HEADER);
  WriteU32(Map, static_cast<std::uint32_t>(Length / kVolumeBlockSize));
  WriteU32(Map + 4, kVolumeBlockSize);
  WriteU16(Header + offsetof(EFI_FIRMWARE_VOLUME_HEADER, Checksum),
           static_cast<std::uint16_t>(-FvHeaderSum16(Header, kHeaderLength)));

  // Erase polarity 1: unwritten flash reads 0xFF, and file states are stored inverted.
  std::vector<std::uint8_t> Bytes(Length, 0xFF);
  std::copy(Header, Header + kHeaderLength, Bytes.begin());

  for (auto &[At, FileBytes] : Files) {
    FileBytes[offsetof(EFI_FFS_FILE_HEADER, State)] = static_cast<std::uint8_t>(~FFS_VALID_FILE_STATE);
    std::memcpy(Bytes.data() + At, FileBytes.data(), FileBytes.size());
  }
  ModuleVolume Volume;
  Volume.Bytes = std::move(Bytes);
  Volume.FileOffset = FileAt;
  Volume.File = std::move(File);
  return Volume;
}

}  // namespace cfgdb::pack
