// The writer of PI firmware files: sections and the file header around
// them, with both checksums and the state of a file ready to use. `cfgdb
// pack` builds the module's file and its pad files with it, and the
// simulator the module's file that its foundation serves.
#pragma once

#include <cfgdb/pi_fv.h>

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace cfgdb::pack {

inline constexpr std::uint32_t kFileHeaderSize = sizeof(EFI_FFS_FILE_HEADER);
inline constexpr std::uint32_t kLargeFileHeaderSize = sizeof(EFI_FFS_FILE_HEADER2);
inline constexpr std::uint32_t kSectionHeaderSize = sizeof(EFI_COMMON_SECTION_HEADER);
inline constexpr std::uint32_t kLongSectionHeaderSize = sizeof(EFI_COMMON_SECTION_HEADER2);

// A dependency expression of one TRUE opcode and END: the PEIM needs no
// interface to start.
inline constexpr std::uint8_t kDepexTrue[] = {EFI_DEP_TRUE, EFI_DEP_END};

// Which header a section has: the common one with a 24-bit size, or the
// long one whose 32-bit ExtendedSize holds the size, as sections of 16 MiB
// and more must (smaller ones may).
enum class SectionHeader { Common, Long };

// Appends a section of Type holding Body to a file's data, starting at the
// next 4-byte boundary of the data (zeros fill the gap).
void AppendSection(std::vector<std::uint8_t> *Data, EFI_SECTION_TYPE Type, std::span<const std::uint8_t> Body,
                   SectionHeader Header = SectionHeader::Common);

// The file: its header, then Data. With FFS_ATTRIB_LARGE_FILE in Attributes
// the header is the large-file one, its 64-bit ExtendedSize holding the
// size. The header checksum makes the header sum to 0 (State and the file
// checksum counted as 0); the file checksum makes the data sum to 0 with
// FFS_ATTRIB_CHECKSUM and is FFS_FIXED_CHECKSUM without. State is that of a
// valid file in a volume of erase polarity 0.
std::vector<std::uint8_t> MakeFirmwareFile(const EFI_GUID &Name, EFI_FV_FILETYPE Type, std::uint8_t Attributes,
                                           std::span<const std::uint8_t> Data);

// Name as a user-interface section holds it: NUL-terminated UTF-16.
std::vector<std::uint8_t> UiNameText(std::string_view Name);

}  // namespace cfgdb::pack
