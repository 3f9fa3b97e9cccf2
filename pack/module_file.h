// The module's PI firmware file and the firmware volume that holds it.
//
// The file is a PEIM with these sections, in this order, each starting at a
// 4-byte boundary of the file's data:
//   PEI dependency expression: TRUE (the module needs no interface to start);
//   RAW: the database image, byte for byte (the module reads the first RAW);
//   RAW padding, only when needed, so that the next section's data lands on
//     the image's section alignment;
//   PE32: the module's image, which executes in place there;
//   USER_INTERFACE: the module's name.
// The file's data-alignment attribute asks a volume tool to place the data
// at a multiple of at least the image's section alignment, which with the
// padding puts the image's first byte on that alignment too.
#pragma once

#include <cfgdb/pi_base.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "pe32_image.h"

namespace cfgdb::pack {

// {C0131193-2CF5-4106-8953-CC658A65E25E}
inline constexpr EFI_GUID kModuleFileGuid = {
    0xC0131193, 0x2CF5, 0x4106, {0x89, 0x53, 0xCC, 0x65, 0x8A, 0x65, 0xE2, 0x5E}};
inline constexpr char kModuleName[] = "cfgdb";

// Where a volume of this build maps by default: 1 MiB below 4 GiB, in the
// boot flash below the volume that holds the reset vector.
inline constexpr std::uint32_t kDefaultVolumeBase = 0xFFF00000;
// Volumes are made of 4 KiB blocks and must be mapped at a block boundary.
inline constexpr std::uint32_t kVolumeBlockSize = 0x1000;

// The form the module's image takes in its file: the PE32 image as linked
// (section 0x10), or its TE form (section 0x12), without the PE headers that
// PEI never reads.
enum class ImageForm { Pe32, Te };

struct ModuleFile {
  std::vector<std::uint8_t> Bytes;
  std::uint32_t HeaderSize = 0;     // the file's data begins here
  std::uint32_t DataAlignment = 0;  // what the file's attribute asks for its data
  std::uint32_t Pe32Offset = 0;     // the image's first byte (PE32 or TE), from the file's start
};

// Builds the PEIM file. With DataAddress (the address its data will have
// once placed in a volume) the image is rebased to execute in place there;
// without, it keeps its own base, for a volume tool to rebase.
ErrorOr<ModuleFile> BuildModuleFile(std::span<const std::uint8_t> Image, std::span<const std::uint8_t> Pe32,
                                    std::optional<std::uint32_t> DataAddress, ImageForm Form = ImageForm::Pe32);

struct ModuleVolume {
  std::vector<std::uint8_t> Bytes;
  std::uint32_t FileOffset = 0;  // the PEIM file's header, from the volume's start
  ModuleFile File;
};

// A volume of erase polarity 1 meant to be mapped at Base, holding a pad
// file where the PEIM file's data alignment needs one, then the PEIM file.
ErrorOr<ModuleVolume> BuildModuleVolume(std::span<const std::uint8_t> Image, std::span<const std::uint8_t> Pe32,
                                        std::uint32_t Base, ImageForm Form = ImageForm::Pe32);

}  // namespace cfgdb::pack
