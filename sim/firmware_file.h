// Firmware files in the PI layout: an EFI_FFS_FILE_HEADER followed by
// typed sections, each starting 4-byte aligned from the file's start. The
// module's own file is a PEIM whose first raw section carries its image.
#pragma once

#include <cfgdb/pi_ffs.h>

#include <cstdint>
#include <span>
#include <vector>

namespace cfgdb::sim {

struct FfsSection {
  EFI_SECTION_TYPE Type = EFI_SECTION_RAW;
  std::vector<std::uint8_t> Data;
  // Use the 8-byte header whose 24-bit size is 0xFFFFFF and whose 32-bit
  // ExtendedSize holds the real size, as sections of 16 MiB and more must.
  // Small sections may use it too, which is how tests exercise it.
  bool ExtendedHeader = false;
};

struct FfsFileOptions {
  EFI_GUID Name = {0xC0F1DB00, 0x5EC7, 0x4A11, {0x8E, 0x27, 0x1D, 0x0B, 0x5C, 0xA1, 0x19, 0x0E}};
  EFI_FV_FILETYPE Type = EFI_FV_FILETYPE_PEIM;
  // The large-file header: the 24-bit size is 0 and a 64-bit ExtendedSize
  // after the common header gives the file's size, so the sections begin
  // 32 bytes in.
  bool LargeFile = false;
};

// How the module's file is laid out around its image.
struct ModuleFileLayout {
  enum class RawSections { One, None, Two };
  // A dependency-expression and a user-interface section ahead of the raw
  // one, as a built PEIM has them, so that a search must step over sections.
  bool LeadingSections = true;
  RawSections Raw = RawSections::One;
  // The data of the second raw section (Raw == Two); the first must win.
  std::vector<std::uint8_t> SecondRawData = std::vector<std::uint8_t>(4, 0xEE);
  bool ExtendedSectionHeaders = false;
  bool LargeFile = false;
};

std::vector<std::uint8_t> BuildFfsFile(std::span<const FfsSection> Sections, const FfsFileOptions &Options = {});
std::vector<FfsSection> ModuleSections(std::span<const std::uint8_t> Image, const ModuleFileLayout &Layout);

}  // namespace cfgdb::sim
