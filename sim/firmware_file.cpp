#include "firmware_file.h"

#include <cfgdb_format/firmware_file.h>

#include <iterator>

#include "pack/ffs_writer.h"

namespace cfgdb::sim {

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

}  // namespace cfgdb::sim
