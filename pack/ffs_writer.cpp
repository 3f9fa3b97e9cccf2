/*
 * Lays out firmware file bytes in two stages: a caller grows one data buffer section by section,
 * then wraps it in a file header whose size and checksums come from the finished data. Sizes must
 * fit their fields before the call, as BuildPeim makes sure for its own total.
 */
#include "ffs_writer.h"

#include <cfgdb_format/firmware_file.h>
#include <cfgdb_format/le_bytes.h>

#include <cstring>

namespace cfgdb::pack {

void AppendSection(std::vector<std::uint8_t> *Data, EFI_SECTION_TYPE Type, std::span<const std::uint8_t> Body,
                   SectionHeader Header) {
  const bool Long = Header == SectionHeader::Long;
  const std::uint32_t Head = Long ? kLongSectionHeaderSize : kSectionHeaderSize;
  const std::uint32_t Size = Head + static_cast<std::uint32_t>(Body.size());
  // Padding goes before a section and not after it, so 6 bytes of data grow to 8 and the header
  // starts at 8. Body must not point into Data, because resizing can move the buffer.
  Data->resize((Data->size() + 3) & ~std::size_t{3}, 0);
  const std::size_t At = Data->size();
  Data->resize(At + Size, 0);
  WriteU24(Data->data() + At, Long ? FFS_SIZE_IN_EXTENDED_FIELD : Size);
  (*Data)[At + 3] = Type;
  if (Long) {
    WriteU32(Data->data() + At + kSectionHeaderSize, Size);
  }
  if (!Body.empty()) {
    std::memcpy(Data->data() + At + Head, Body.data(), Body.size());
  }
}

std::vector<std::uint8_t> MakeFirmwareFile(const EFI_GUID &Name, EFI_FV_FILETYPE Type, std::uint8_t Attributes,
                                           std::span<const std::uint8_t> Data) {
  const bool Large = (Attributes & FFS_ATTRIB_LARGE_FILE) != 0;
  const std::uint32_t HeaderSize = Large ? kLargeFileHeaderSize : kFileHeaderSize;
  std::vector<std::uint8_t> File(HeaderSize + Data.size(), 0);
  std::uint8_t *Header = File.data();
  std::memcpy(Header + offsetof(EFI_FFS_FILE_HEADER, Name), &Name, sizeof Name);
  Header[offsetof(EFI_FFS_FILE_HEADER, Type)] = Type;
  Header[offsetof(EFI_FFS_FILE_HEADER, Attributes)] = Attributes;
  if (Large) {
    WriteU64(Header + offsetof(EFI_FFS_FILE_HEADER2, ExtendedSize), File.size());
  } else {
    WriteU24(Header + offsetof(EFI_FFS_FILE_HEADER, Size), static_cast<std::uint32_t>(File.size()));
  }
  if (!Data.empty()) {
    std::memcpy(Header + HeaderSize, Data.data(), Data.size());
  }
  const std::size_t Check = offsetof(EFI_FFS_FILE_HEADER, IntegrityCheck);
  // The checksum bytes and State are still zero here, as the header sum counts them. A sum of 0xF0
  // gives 0x10, and the total 0x100 is 0 in a byte.
  Header[Check] = static_cast<std::uint8_t>(-FfsHeaderSum(Header, HeaderSize));
  Header[Check + 1] = (Attributes & FFS_ATTRIB_CHECKSUM) != 0
                          ? static_cast<std::uint8_t>(-FfsSum8(Data.data(), Data.size()))
                          : static_cast<std::uint8_t>(FFS_FIXED_CHECKSUM);
  Header[offsetof(EFI_FFS_FILE_HEADER, State)] = FFS_VALID_FILE_STATE;
  return File;
}

std::vector<std::uint8_t> UiNameText(std::string_view Name) {
  std::vector<std::uint8_t> Text;
  for (const char Letter : Name) {
    // A zero high byte makes UTF-16 of an ASCII name: "cfgdb" takes 12 bytes with its terminator.
    Text.push_back(static_cast<std::uint8_t>(Letter));
    Text.push_back(0);
  }
  Text.push_back(0);
  Text.push_back(0);
  return Text;
}

}  // namespace cfgdb::pack
