// `cfgdb pack IMAGE -o OUT [--fv BASE] [--module FILE]` (docs/packing.md).
#include "pack_command.h"

#include <CLI/CLI.hpp>
#include <cfgdb_host/read_file.h>
#include <cfgdb_script/text.h>

#include <cstdio>
#include <memory>

#include "pack/module_file.h"

namespace cfgdb::cli {
namespace {

// Inputs far beyond a 16 MiB firmware file are refused before they are read.
constexpr std::size_t kMaxInputBytes = 16u << 20;

struct PackOptions {
  std::string Image;
  std::string Output;
  std::string Base;
  std::string Module = BuiltModuleImage();
  bool Te = false;
};

[[noreturn]] void Refuse(const std::string &Message) {
  std::fprintf(stderr, "cfgdb pack: %s\n", Message.c_str());
  throw CLI::RuntimeError(2);
}

void RunPack(const PackOptions &Options) {
  std::uint32_t Base = 0;
  if (!Options.Base.empty()) {
    ErrorOr<std::uint32_t> Parsed = ParseVolumeBase("--fv", Options.Base);
    if (Parsed.IsError()) {
      Refuse(Parsed.GetError().Message);
    }
    Base = Parsed.Value();
  }
  if (Options.Module.empty()) {
    Refuse("this build has no module image (configure with CFGDB_FIRMWARE=ON); name one with --module");
  }
  ErrorOr<std::vector<std::uint8_t>> Image = host::ReadFileBytes(Options.Image, kMaxInputBytes);
  if (Image.IsError()) {
    Refuse("IMAGE: " + Image.GetError().Message);
  }
  ErrorOr<std::vector<std::uint8_t>> Module = host::ReadFileBytes(Options.Module, kMaxInputBytes);
  if (Module.IsError()) {
    Refuse("--module: " + Module.GetError().Message);
  }
  std::vector<std::uint8_t> Out;
  const pack::ImageForm Form = Options.Te ? pack::ImageForm::Te : pack::ImageForm::Pe32;
  if (Options.Base.empty()) {
    ErrorOr<pack::ModuleFile> File = pack::BuildModuleFile(Image.Value(), Module.Value(), std::nullopt, Form);
    if (File.IsError()) {
      Refuse("'" + Options.Module + "': " + File.GetError().Message);
    }
    Out = std::move(File.Value().Bytes);
  } else {
    ErrorOr<pack::ModuleVolume> Volume = pack::BuildModuleVolume(Image.Value(), Module.Value(), Base, Form);
    if (Volume.IsError()) {
      Refuse(Volume.GetError().Message);
    }
    Out = std::move(Volume.Value().Bytes);
  }
  std::FILE *File = std::fopen(Options.Output.c_str(), "wb");
  const bool Written = File != nullptr && std::fwrite(Out.data(), 1, Out.size(), File) == Out.size();
  if (File == nullptr || std::fclose(File) != 0 || !Written) {
    Refuse("'" + Options.Output + "' cannot be written");
  }
}

}  // namespace

std::string BuiltModuleImage() { return CFGDB_MODULE_PE32; }

ErrorOr<std::uint32_t> ParseVolumeBase(const std::string &Option, const std::string &Text) {
  UINT64 Value = 0;
  const char *Fault = nullptr;
  switch (script::ParseNumber({Text.data(), Text.size()}, 32, &Value)) {
    case script::NumberFault::NotANumber:
      Fault = "not a number (decimal or 0x hex)";
      break;
    case script::NumberFault::OutOfRange:
      Fault = "out of range (32 bits)";
      break;
    case script::NumberFault::None:
      if (Value % pack::kVolumeBlockSize != 0) {
        Fault = "not a multiple of the volume's 4 KiB block size";
      }
      break;
  }
  if (Fault != nullptr) {
    return Error{Option + " '" + Text + "': " + Fault};
  }
  return static_cast<std::uint32_t>(Value);
}

void AddPackCommand(CLI::App &App) {
  auto Options = std::make_shared<PackOptions>();
  CLI::App *Command = App.add_subcommand("pack", "Pack the module and a database image for flash");
  Command->add_option("IMAGE", Options->Image, "The database image, as `cfgdb compile` writes it.")
      ->required()
      ->type_name("FILE");
  Command->add_option("-o,--output", Options->Output, "Where to write the firmware file or volume.")
      ->required()
      ->type_name("OUT");
  Command
      ->add_option("--fv", Options->Base,
                   "Write a firmware volume meant to be mapped at BASE (a multiple of 4 KiB) instead of a "
                   "bare firmware file, with the module rebased to execute in place there.")
      ->type_name("BASE");
  Command
      ->add_option("--module", Options->Module,
                   "The module's PE32 image to pack; default the one this program was built with.")
      ->type_name("FILE");
  Command->add_flag("--te", Options->Te,
                    "Pack the module as a TE image (section 0x12), without the PE headers PEI never reads.");
  Command->footer(
      "Without --fv, OUT is the module's PI firmware file (.ffs) for a board's firmware build: a PEIM (type\n"
      "0x06) named C0131193-2CF5-4106-8953-CC658A65E25E, with header and data checksums, file state bits as a\n"
      "volume of erase polarity 0 holds them (a volume tool sets them), and a data-alignment attribute of\n"
      "128 bytes. Its sections, each 4-byte aligned: PEI dependency expression (0x1B) TRUE; RAW (0x19): IMAGE\n"
      "byte for byte; a RAW padding section when needed so that the next section's data is 32-byte aligned;\n"
      "PE32 (0x10): the module, 32-byte section and file alignment, with base relocations for the volume\n"
      "tool; USER_INTERFACE (0x15): \"cfgdb\".\n\n"
      "With --fv BASE, OUT is a firmware volume to map at BASE: FFS2 file system, 4 KiB blocks, header\n"
      "checksum, erase polarity 1 (free space 0xFF, file states inverted), readable memory-mapped flash\n"
      "attributes, 4 KiB volume alignment; a pad file (0xF0) where the module's data alignment needs one, then\n"
      "the module's file with its PE32 image rebased to the address where it lies.\n\n"
      "Exit status: 0, or 2 after a message for unreadable input, a module image that cannot execute in\n"
      "place, or a volume that would run past 4 GiB.");
  Command->callback([Options] { RunPack(*Options); });
}

}  // namespace cfgdb::cli
