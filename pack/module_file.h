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

#include <cfgdb/config_database.h>
#include <cfgdb/pi_base.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pe32_image.h"

namespace cfgdb::pack {

// {C0131193-2CF5-4106-8953-CC658A65E25E}
inline constexpr EFI_GUID kModuleFileGuid = CFGDB_MODULE_FILE_GUID_INIT;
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

// The PEIM file of another module, laid out as the module's own but with
// no database: the dependency expression Depex (the opcodes through END),
// the PE32 image with its base relocations, and the name. A volume build
// rebases the image to where it lies.
ErrorOr<std::vector<std::uint8_t>> BuildPeimFile(const EFI_GUID &Name, std::span<const std::uint8_t> Depex,
                                                 std::span<const std::uint8_t> Pe32, std::string_view UiName);

// The bytes of a dependency expression that is satisfied once every one of
// Guids is installed: PUSH for each, AND between them, END.
std::vector<std::uint8_t> DepexRequiring(std::span<const EFI_GUID> Guids);

struct ModuleVolume {
  std::vector<std::uint8_t> Bytes;
  std::uint32_t FileOffset = 0;  // the PEIM file's header, from the volume's start
  ModuleFile File;
};

// A firmware file of another module to place in a volume, as read.
struct AddedFile {
  std::string Name;  // as messages name it: the path given
  std::vector<std::uint8_t> Bytes;
};

// The checks an added file passes before it is placed: its size and
// checksums, a name that is not the module's, and for a PEIM a PE32 image
// that can execute in place. A failure begins with the file's name.
ErrorOr<void> CheckFirmwareFile(const AddedFile &File);

// A volume of erase polarity 1 meant to be mapped at Base: the Added
// firmware files first, in order, then the module's PEIM file, each with a
// pad file before it where its data alignment needs one. The PE32 image of
// an added PEIM is rebased to where it lies, so it executes in place as the
// module does; the order of dispatch rests on the dependency expressions.
// An added file that fails the checks, or has another's name, is refused.
ErrorOr<ModuleVolume> BuildModuleVolume(std::span<const std::uint8_t> Image, std::span<const std::uint8_t> Pe32,
                                        std::uint32_t Base, std::span<const AddedFile> Added = {},
                                        ImageForm Form = ImageForm::Pe32);

}  // namespace cfgdb::pack
