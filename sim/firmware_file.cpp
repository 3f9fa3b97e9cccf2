#include "firmware_file.h"

#include <cstring>
#include <string_view>

#include <cfgdb_format/le_bytes.h>

namespace cfgdb::sim {

namespace {

constexpr std::uint32_t kFileHeaderSize = sizeof(EFI_FFS_FILE_HEADER);
// The PI standard's EFI_FFS_FILE_HEADER2: the common header and a 64-bit size.
constexpr std::uint32_t kLargeFileHeaderSize = kFileHeaderSize + 8;
constexpr std::uint32_t kSectionHeaderSize = sizeof(EFI_COMMON_SECTION_HEADER);
constexpr std::uint32_t kLongSectionHeaderSize = sizeof(EFI_COMMON_SECTION_HEADER2);
constexpr std::uint32_t kSizeInExtendedField = 0xFFFFFF;
// The file checksum of a file whose data is not checksummed.
constexpr std::uint8_t kFixedFileChecksum = 0xAA;
// Header construction, header valid and data valid, with an erase polarity of 0.
constexpr std::uint8_t kFileStateValid = 0x07;

constexpr std::uint64_t Align4(std::uint64_t Value) { return (Value + 3) & ~std::uint64_t{3}; }

}  // namespace

std::vector<std::uint8_t> BuildFfsFile(std::span<const FfsSection> Sections, const FfsFileOptions &Options) {
  const std::uint32_t HeaderSize = Options.LargeFile ? kLargeFileHeaderSize : kFileHeaderSize;
  std::vector<std::uint8_t> File(HeaderSize, 0);
  for (const FfsSection &Section : Sections) {
    File.resize(Align4(File.size()), 0);
    const std::uint32_t Head = Section.ExtendedHeader ? kLongSectionHeaderSize : kSectionHeaderSize;
    const std::uint32_t Size = Head + static_cast<std::uint32_t>(Section.Data.size());
    const std::size_t At = File.size();
    File.resize(At + Size, 0);
    WriteU24(&File[At], Section.ExtendedHeader ? kSizeInExtendedField : Size);
    File[At + 3] = Section.Type;
    if (Section.ExtendedHeader) {
      WriteU32(&File[At + 4], Size);
    }
    if (!Section.Data.empty()) {
      std::memcpy(&File[At + Head], Section.Data.data(), Section.Data.size());
    }
  }

  std::uint8_t *Header = File.data();
  std::memcpy(Header + offsetof(EFI_FFS_FILE_HEADER, Name), &Options.Name, sizeof(EFI_GUID));
  Header[offsetof(EFI_FFS_FILE_HEADER, Type)] = Options.Type;
  Header[offsetof(EFI_FFS_FILE_HEADER, Attributes)] = Options.LargeFile ? FFS_ATTRIB_LARGE_FILE : 0;
  if (Options.LargeFile) {
    WriteU24(Header + offsetof(EFI_FFS_FILE_HEADER, Size), 0);
    WriteU64(Header + kFileHeaderSize, File.size());
  } else {
    WriteU24(Header + offsetof(EFI_FFS_FILE_HEADER, Size), static_cast<std::uint32_t>(File.size()));
  }
  // The header checksum makes the header's bytes sum to 0, counted with the
  // state and the file checksum as 0; the file checksum is the fixed value.
  std::uint8_t Sum = 0;
  for (std::uint32_t Index = 0; Index < HeaderSize; ++Index) {
    Sum = static_cast<std::uint8_t>(Sum + Header[Index]);
  }
  Header[offsetof(EFI_FFS_FILE_HEADER, IntegrityCheck)] = static_cast<std::uint8_t>(0x100 - Sum);
  Header[offsetof(EFI_FFS_FILE_HEADER, IntegrityCheck) + 1] = kFixedFileChecksum;
  Header[offsetof(EFI_FFS_FILE_HEADER, State)] = kFileStateValid;
  return File;
}

std::vector<FfsSection> ModuleSections(std::span<const std::uint8_t> Image, const ModuleFileLayout &Layout) {
  std::vector<FfsSection> Sections;
  const bool Long = Layout.ExtendedSectionHeaders;
  if (Layout.LeadingSections) {
    // A dependency expression that is always satisfied: TRUE, END.
    Sections.push_back({EFI_SECTION_PEI_DEPEX, {0x06, 0x08}, Long});
    // The file's user-visible name, NUL-terminated UTF-16.
    std::vector<std::uint8_t> Name;
    for (const char Letter : std::string_view("ConfigService")) {
      Name.push_back(static_cast<std::uint8_t>(Letter));
      Name.push_back(0);
    }
    Name.insert(Name.end(), {0, 0});
    Sections.push_back({EFI_SECTION_USER_INTERFACE, Name, Long});
  }
  if (Layout.Raw != ModuleFileLayout::RawSections::None) {
    Sections.push_back({EFI_SECTION_RAW, std::vector<std::uint8_t>(Image.begin(), Image.end()), Long});
  }
  if (Layout.Raw == ModuleFileLayout::RawSections::Two) {
    Sections.push_back({EFI_SECTION_RAW, Layout.SecondRawData, Long});
  }
  return Sections;
}

FfsFileExtent ExtentOf(std::span<const std::uint8_t> File) {
  if (File.size() < kFileHeaderSize) {
    return {};
  }
  const std::uint8_t Attributes = File[offsetof(EFI_FFS_FILE_HEADER, Attributes)];
  if ((Attributes & FFS_ATTRIB_LARGE_FILE) != 0) {
    if (File.size() < kLargeFileHeaderSize) {
      return {};
    }
    const std::uint64_t Size =
        ReadU32(&File[kFileHeaderSize]) | (std::uint64_t{ReadU32(&File[kFileHeaderSize + 4])} << 32);
    return {kLargeFileHeaderSize, Size};
  }
  return {kFileHeaderSize, ReadU24(&File[offsetof(EFI_FFS_FILE_HEADER, Size)])};
}

EFI_STATUS FindSectionData(std::span<const std::uint8_t> File, EFI_SECTION_TYPE Type, const std::uint8_t **Data) {
  const FfsFileExtent Extent = ExtentOf(File);
  if (Extent.HeaderSize == 0 || Extent.FileSize < Extent.HeaderSize) {
    return EFI_NOT_FOUND;
  }
  // Never look past the bytes that were given, whatever the header claims.
  const std::uint64_t End = Extent.FileSize < File.size() ? Extent.FileSize : File.size();
  std::uint64_t Offset = Extent.HeaderSize;
  while (Offset + kSectionHeaderSize <= End) {
    const std::uint8_t *At = &File[Offset];
    std::uint64_t Size = ReadU24(At);
    std::uint32_t Head = kSectionHeaderSize;
    if (Size == kSizeInExtendedField) {
      if (Offset + kLongSectionHeaderSize > End) {
        return EFI_NOT_FOUND;
      }
      Size = ReadU32(At + kSectionHeaderSize);
      Head = kLongSectionHeaderSize;
    }
    if (Size < Head || Offset + Size > End) {
      return EFI_NOT_FOUND;  // a section that cannot be stepped over ends the search
    }
    if (At[3] == Type) {
      *Data = At + Head;
      return EFI_SUCCESS;
    }
    Offset = Align4(Offset + Size);
  }
  return EFI_NOT_FOUND;
}

}  // namespace cfgdb::sim
