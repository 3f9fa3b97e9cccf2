#include "module_file.h"

#include <cfgdb/pi_fv.h>

#include <algorithm>
#include <cstring>

#include <cfgdb_format/le_bytes.h>

namespace cfgdb::pack {
namespace {

constexpr std::uint32_t kFileHeaderSize = sizeof(EFI_FFS_FILE_HEADER);
constexpr std::uint32_t kSectionHeaderSize = sizeof(EFI_COMMON_SECTION_HEADER);
constexpr std::uint32_t kMaxFileSize = 0xFFFFFF;  // the 24-bit size of a file without the large-file header
// A dependency expression of one TRUE opcode and END.
constexpr std::uint8_t kDepexTrue[] = {0x06, 0x08};
constexpr std::uint8_t kValidFileState = EFI_FILE_HEADER_CONSTRUCTION | EFI_FILE_HEADER_VALID | EFI_FILE_DATA_VALID;

// The alignments the file attribute can ask for, by its 3-bit field.
constexpr std::uint32_t kDataAlignments[] = {1, 16, 128, 512, 1024, 4096, 32768, 65536};

std::uint32_t Align(std::uint32_t Value, std::uint32_t Alignment) { return (Value + Alignment - 1) & ~(Alignment - 1); }

std::uint8_t Sum8(std::span<const std::uint8_t> Bytes) {
  std::uint8_t Sum = 0;
  for (const std::uint8_t Byte : Bytes) {
    Sum = static_cast<std::uint8_t>(Sum + Byte);
  }
  return Sum;
}

void AppendSection(std::vector<std::uint8_t> *Data, EFI_SECTION_TYPE Type, std::span<const std::uint8_t> Body) {
  Data->resize(Align(static_cast<std::uint32_t>(Data->size()), 4), 0);
  const std::size_t At = Data->size();
  Data->resize(At + kSectionHeaderSize + Body.size());
  WriteU24(Data->data() + At, static_cast<std::uint32_t>(kSectionHeaderSize + Body.size()));
  (*Data)[At + 3] = Type;
  if (!Body.empty()) {
    std::memcpy(Data->data() + At + kSectionHeaderSize, Body.data(), Body.size());
  }
}

// The header checksum makes the header sum to zero with State and the file
// checksum counted as zero; the file checksum makes the data sum to zero.
std::vector<std::uint8_t> MakeFile(const EFI_GUID &Name, EFI_FV_FILETYPE Type, std::uint8_t Attributes,
                                   std::span<const std::uint8_t> Data) {
  std::vector<std::uint8_t> File(kFileHeaderSize + Data.size());
  std::memcpy(File.data() + offsetof(EFI_FFS_FILE_HEADER, Name), &Name, sizeof Name);
  File[offsetof(EFI_FFS_FILE_HEADER, Type)] = Type;
  File[offsetof(EFI_FFS_FILE_HEADER, Attributes)] = Attributes;
  WriteU24(File.data() + offsetof(EFI_FFS_FILE_HEADER, Size), static_cast<std::uint32_t>(File.size()));
  if (!Data.empty()) {
    std::memcpy(File.data() + kFileHeaderSize, Data.data(), Data.size());
  }
  const std::size_t Check = offsetof(EFI_FFS_FILE_HEADER, IntegrityCheck);
  File[Check] = static_cast<std::uint8_t>(-Sum8(std::span(File).first(kFileHeaderSize)));
  File[Check + 1] = (Attributes & FFS_ATTRIB_CHECKSUM) != 0 ? static_cast<std::uint8_t>(-Sum8(Data))
                                                            : static_cast<std::uint8_t>(FFS_FIXED_CHECKSUM);
  File[offsetof(EFI_FFS_FILE_HEADER, State)] = kValidFileState;
  return File;
}

std::vector<std::uint8_t> NameText() {
  std::vector<std::uint8_t> Text;
  for (const char Letter : std::string_view(kModuleName)) {
    Text.push_back(static_cast<std::uint8_t>(Letter));
    Text.push_back(0);
  }
  Text.push_back(0);
  Text.push_back(0);
  return Text;
}

}  // namespace

ErrorOr<ModuleFile> BuildModuleFile(std::span<const std::uint8_t> Image, std::span<const std::uint8_t> Pe32,
                                    std::optional<std::uint32_t> DataAddress, ImageForm Form) {
  ErrorOr<Pe32Facts> Read = ReadPe32(Pe32);
  if (Read.IsError()) {
    return Error{"module image: " + Read.GetError().Message};
  }
  const Pe32Facts Facts = Read.Value();
  std::uint32_t AlignmentField = 0;
  while (AlignmentField < 8 && kDataAlignments[AlignmentField] < Facts.SectionAlignment) {
    ++AlignmentField;
  }
  if (AlignmentField == 8) {
    return Error{"module image: section alignment " + std::to_string(Facts.SectionAlignment) +
                 " is beyond the 64 KiB a firmware file's data can be aligned to"};
  }
  if (Image.size() + Pe32.size() + 256 > kMaxFileSize) {
    return Error{"the database image and the module image do not fit a 16 MiB firmware file"};
  }

  // The sections, counted from the file's data; every offset here is also
  // an offset from an address aligned to the data alignment.
  std::vector<std::uint8_t> Data;
  AppendSection(&Data, EFI_SECTION_PEI_DEPEX, kDepexTrue);
  AppendSection(&Data, EFI_SECTION_RAW, Image);
  // The image executes where its RVA 0 lies, which must fall on its section
  // alignment: the PE32 image's first byte, or Shift bytes before the TE
  // image's first byte.
  const std::uint32_t Shift = Form == ImageForm::Te ? CFGDB_TRY(TeImageShift(Pe32)) : 0;
  if (Shift % 4 != 0) {
    return Error{"module image: its TE form would begin off the 4-byte grid of a firmware file's sections"};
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
      return Error{"module image: " + Rebased.GetError().Message};
    }
  }
  if (Form == ImageForm::Te) {
    ErrorOr<std::vector<std::uint8_t>> Te = MakeTeImage(Placed);
    if (Te.IsError()) {
      return Error{"module image: " + Te.GetError().Message};
    }
    AppendSection(&Data, EFI_SECTION_TE, Te.Value());
  } else {
    AppendSection(&Data, EFI_SECTION_PE32, Placed);
  }
  AppendSection(&Data, EFI_SECTION_USER_INTERFACE, NameText());

  ModuleFile File;
  File.Bytes = MakeFile(
      kModuleFileGuid, EFI_FV_FILETYPE_PEIM,
      static_cast<std::uint8_t>(FFS_ATTRIB_CHECKSUM | AlignmentField << FFS_ATTRIB_DATA_ALIGNMENT_SHIFT), Data);
  File.HeaderSize = kFileHeaderSize;
  File.DataAlignment = kDataAlignments[AlignmentField];
  File.Pe32Offset = kFileHeaderSize + Pe32At;
  return File;
}

ErrorOr<ModuleVolume> BuildModuleVolume(std::span<const std::uint8_t> Image, std::span<const std::uint8_t> Pe32,
                                        std::uint32_t Base, ImageForm Form) {
  if (Base % kVolumeBlockSize != 0) {
    return Error{"the volume base " + std::to_string(Base) + " is not a multiple of its 4 KiB block size"};
  }
  // A header-only build tells the file's alignment before its data is placed.
  const ModuleFile Probe = CFGDB_TRY(BuildModuleFile(Image, Pe32, std::nullopt, Form));
  constexpr std::uint32_t kHeaderLength = sizeof(EFI_FIRMWARE_VOLUME_HEADER) + 2 * sizeof(EFI_FV_BLOCK_MAP_ENTRY);
  // Files begin 8-byte aligned; the module's data must fall on its alignment,
  // with a pad file (header only at least) in the gap when there is one.
  const std::uint32_t First = Align(kHeaderLength, 8);
  std::uint32_t FileAt = Align(First + Probe.HeaderSize, Probe.DataAlignment) - Probe.HeaderSize;
  if (FileAt != First && FileAt - First < kFileHeaderSize) {
    FileAt += Align(kFileHeaderSize, Probe.DataAlignment);
  }
  ModuleFile File = CFGDB_TRY(BuildModuleFile(Image, Pe32, Base + FileAt + Probe.HeaderSize, Form));
  const std::uint64_t Length = Align(FileAt + static_cast<std::uint32_t>(File.Bytes.size()), kVolumeBlockSize);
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
  std::uint16_t Sum = 0;
  for (std::uint32_t At = 0; At < kHeaderLength; At += 2) {
    Sum = static_cast<std::uint16_t>(Sum + ReadU16(Header + At));
  }
  WriteU16(Header + offsetof(EFI_FIRMWARE_VOLUME_HEADER, Checksum), static_cast<std::uint16_t>(-Sum));

  // Erase polarity 1: unwritten flash reads 0xFF, and file states are stored inverted.
  std::vector<std::uint8_t> Bytes(Length, 0xFF);
  std::copy(Header, Header + kHeaderLength, Bytes.begin());

  auto Place = [&](std::uint32_t At, std::vector<std::uint8_t> FileBytes) {
    FileBytes[offsetof(EFI_FFS_FILE_HEADER, State)] = static_cast<std::uint8_t>(~kValidFileState);
    std::memcpy(Bytes.data() + At, FileBytes.data(), FileBytes.size());
  };
  if (FileAt != First) {
    const EFI_GUID NoName = {};
    Place(First, MakeFile(NoName, EFI_FV_FILETYPE_FFS_PAD, 0,
                          std::vector<std::uint8_t>(FileAt - First - kFileHeaderSize, 0xFF)));
  }
  Place(FileAt, File.Bytes);
  ModuleVolume Volume;
  Volume.Bytes = std::move(Bytes);
  Volume.FileOffset = FileAt;
  Volume.File = std::move(File);
  return Volume;
}

}  // namespace cfgdb::pack
