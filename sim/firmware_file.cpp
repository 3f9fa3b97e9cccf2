#include "firmware_file.h"

#include <cfgdb_format/firmware_file.h>
#include <cfgdb_format/le_bytes.h>

#include <iterator>

#include "pack/ffs_writer.h"

namespace cfgdb::sim {

namespace {

using pack::kFileHeaderSize;
using pack::kLargeFileHeaderSize;
using pack::kLongSectionHeaderSize;
using pack::kSectionHeaderSize;

constexpr std::uint64_t Align4(std::uint64_t Value) { return (Value + 3) & ~std::uint64_t{3}; }

}  // namespace

// The file as `cfgdb pack` writes one: its writer, with a fixed file
// checksum, and the large-file header when asked for.
std::vector<std::uint8_t> BuildFfsFile(std::span<const FfsSection> Sections, const FfsFileOptions &Options) {
  std::vector<std::uint8_t> Data;
  for (const FfsSection &Section : Sections) {
    pack::AppendSection(&Data, Section.Type, Section.Data,
                        Section.ExtendedHeader ? pack::SectionHeader::Long : pack::SectionHeader::Common);
  }
  return pack::MakeFirmwareFile(Options.Name, Options.Type, Options.LargeFile ? FFS_ATTRIB_LARGE_FILE : 0, Data);
}

std::vector<FfsSection> ModuleSections(std::span<const std::uint8_t> Image, const ModuleFileLayout &Layout) {
  std::vector<FfsSection> Sections;
  const bool Long = Layout.ExtendedSectionHeaders;
  if (Layout.LeadingSections) {
    // A dependency expression that is always satisfied, and the file's
    // user-visible name.
    Sections.push_back({EFI_SECTION_PEI_DEPEX, {std::begin(pack::kDepexTrue), std::end(pack::kDepexTrue)}, Long});
    Sections.push_back({EFI_SECTION_USER_INTERFACE, pack::UiNameText("ConfigService"), Long});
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
    if (Size == FFS_SIZE_IN_EXTENDED_FIELD) {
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
