// `cfgdb pack IMAGE -o OUT [--fv BASE] [--module FILE]` (docs/packing.md).
#include "pack_command.h"

#include <CLI/CLI.hpp>
#include <cfgdb_host/read_file.h>
#include <cfgdb_host/write_file.h>

#include <cstdio>
#include <memory>
#include <string_view>

#include "board_input.h"
#include "firmware_files.h"
#include "option_words.h"
#include "pack/module_file.h"
#include "run_checks.h"

namespace cfgdb::cli {
namespace {

// Filled in by the parser and read by RunPack once parsing is done. Base stays text because its
// emptiness carries meaning: empty asks for a bare firmware file, anything else for a volume.
struct PackOptions {
  std::string Image;
  std::string Output;
  std::string Base;
  std::string Module;  // --module; empty: the one found beside the program (firmware_files.h)
  std::vector<std::string> Add;
  bool Unchecked = false;
  bool Te = false;
};

// Ends the command from any depth: the exception leaves through the parser, and main's RunCommand
// turns it into exit status 2. The message has to be printed here, since that handler prints
// nothing for a RuntimeError.
[[noreturn]] void Refuse(const std::string &Message) {
  std::fprintf(stderr, "cfgdb pack: %s\n", Message.c_str());
  throw CLI::RuntimeError(2);
}

// Unwraps a result or ends the command through Refuse, so the steps of RunPack read as a straight
// line. The error's message is printed as it stands; a caller that wants to add a path or an
// option must test the result itself.
template <typename T>
T Checked(ErrorOr<T> Result) {
  if (Result.IsError()) {
    Refuse(Result.GetError().Message);
  }
  return Result.ReleaseValue();
}

// Gathers and checks every input, builds the output in memory, and writes it as the last step, so
// a refusal on the way leaves OUT untouched.
void RunPack(const PackOptions &Options) {
  std::uint32_t Base = 0;
  // The text decides, not the number: `--fv 0` is a volume at address 0, which a test of Base
  // against 0 would take for a missing option.
  if (!Options.Base.empty()) {
    Base = Checked(ParseVolumeBase("--fv", Options.Base));
  }
  const std::string ModulePath = Checked(FindFirmwareFile(FirmwareFile::ModuleImage, Options.Module, "--module"));
  // The module's path is resolved first so that a default module, which the user never typed, is
  // also protected from being named as OUT. Each --add file joins the same list.
  std::vector<host::NamedFile> Inputs = {{"IMAGE", Options.Image}, {"--module", ModulePath}};
  for (const std::string &Added : Options.Add) Inputs.push_back({"--add", Added});
  if (const ErrorOr<void> Distinct = host::CheckDistinctFiles(Inputs, {{"-o", Options.Output}}); Distinct.IsError()) {
    Refuse(Distinct.GetError().Message);
  }
  // What goes to flash is checked as `run` checks what it plays.
  const readback::Board Board = Checked(ReadBoardInput(Options.Image, ""));
  // With --unchecked the check does not run at all, so its warnings are not printed either.
  // Otherwise ImagePassesCheck has already written the reason, which is why this throws directly
  // instead of calling Refuse with a second message.
  if (!Options.Unchecked && !ImagePassesCheck(Options.Image, Board.Image, CheckedFor::Pack)) {
    throw CLI::RuntimeError(2);
  }
  const std::string ModuleText = Checked(host::ReadInputFile(ModulePath, host::kMaxInputBytes));
  const std::vector<std::uint8_t> Module(ModuleText.begin(), ModuleText.end());
  std::vector<std::uint8_t> Out;
  const pack::ImageForm Form = Options.Te ? pack::ImageForm::Te : pack::ImageForm::Pe32;
  // Tested on the option's text again, for the same reason as above. Both branches leave finished
  // bytes in Out.
  if (Options.Base.empty()) {
    // A bare file has no address yet, hence std::nullopt in place of a base. The result is
    // unwrapped by hand so that the message can name the module's file.
    ErrorOr<pack::ModuleFile> File = pack::BuildModuleFile(Board.Image, Module, std::nullopt, Form);
    if (File.IsError()) {
      Refuse("'" + ModulePath + "': " + File.GetError().Message);
    }
    Out = std::move(File.Value().Bytes);
  } else {
    // Read only in this branch; the parser refuses --add without --fv, so no added file is dropped
    // silently.
    const std::vector<pack::AddedFile> Added = Checked(ReadAddedFiles(Options.Add));
    Out = std::move(Checked(pack::BuildModuleVolume(Board.Image, Module, Base, Added, Form)).Bytes);
  }
  Checked(host::WriteFileAtomically(Options.Output,
                                    std::string_view(reinterpret_cast<const char *>(Out.data()), Out.size())));
}

}  // namespace

// Reads and checks the files one by one in the order given, which the result keeps, and stops at
// the first bad one. No paths give an empty list, which is a success.
ErrorOr<std::vector<pack::AddedFile>> ReadAddedFiles(const std::vector<std::string> &Paths) {
  std::vector<pack::AddedFile> Added;
  for (const std::string &Path : Paths) {
    ErrorOr<std::vector<std::uint8_t>> Bytes = host::ReadFileBytes(Path, host::kMaxInputBytes);
    if (Bytes.IsError()) {
      return Error{"--add: " + Bytes.GetError().Message};
    }
    // The file is stored before it is checked because the check takes the whole AddedFile, path
    // included. A failure returns an error instead of the list, so the rejected entry never
    // reaches a caller.
    Added.push_back({Path, Bytes.ReleaseValue()});
    if (ErrorOr<void> Checked = pack::CheckFirmwareFile(Added.back()); Checked.IsError()) {
      return Error{"--add " + Checked.GetError().Message};
    }
  }
  return Added;
}

// Refuses in two stages, with one message form for both. A number that is out of range or
// unreadable keeps ParseOptionNumber's wording.
ErrorOr<std::uint32_t> ParseVolumeBase(const std::string &Option, const std::string &Text) {
  UINT64 Value = 0;
  const char *Fault = ParseOptionNumber(Text, &Value);
  // The remainder is looked at only once the text has parsed. With 4 KiB blocks, 0xFFF00000 leaves
  // 0 and passes; 0xFFF00800 leaves 0x800 and is refused.
  if (Fault == nullptr && Value % pack::kVolumeBlockSize != 0) {
    Fault = "not a multiple of the volume's 4 KiB block size";
  }
  if (Fault != nullptr) {
    return Error{Option + " '" + Text + "': " + Fault};
  }
  return static_cast<std::uint32_t>(Value);
}

// The options live in a shared pointer because parsing happens after this function returns: the
// parser writes into the fields by reference, and the callback's copy of the pointer keeps them
// alive until then.
void AddPackCommand(CLI::App &App) {
  auto Options = std::make_shared<PackOptions>();
  CLI::App *Command = App.add_subcommand("pack", "Pack the module and a database image for flash");
  Command
      ->add_option("IMAGE", Options->Image,
                   "The database image, as `cfgdb compile` writes it, or an image source (.toml) compiled on the "
                   "fly; - for standard input.")
      ->required()
      ->type_name("FILE");
  Command
      ->add_option("-o,--output", Options->Output, "Where to write the firmware file or volume; - for standard output.")
      ->required()
      ->type_name("OUT");
  Command
      ->add_option("--fv", Options->Base,
                   "Write a firmware volume meant to be mapped at BASE (a multiple of 4 KiB) instead of a "
                   "bare firmware file, with the module rebased to execute in place there.")
      ->type_name("BASE");
  // Looked up by name, so --fv must already have been added; --add below needs the pointer to
  // state its dependency.
  CLI::Option *Volume = Command->get_option("--fv");
  Command
      ->add_option("--module", Options->Module,
                   "The module's PE32 image to pack; default cfgdb_module.efi beside this program (installed, "
                   "or in its build folder), else in the folder that CFGDB_FIRMWARE_DIR names.")
      ->type_name("FILE");
  Command->add_flag("--unchecked", Options->Unchecked,
                    "Pack IMAGE even when it breaks rules of the format (`cfgdb check` lists them), for tests of "
                    "odd images. Without it such an image is refused with check's lines and nothing is written.");
  // One FILE for each --add: without allow_extra_args(false), a vector option would also swallow
  // the words after it, such as IMAGE in `--add a.ffs IMAGE`.
  Command
      ->add_option("--add", Options->Add,
                   "With --fv: a further firmware file (.ffs) to place in the volume ahead of the module, its PE32 "
                   "image rebased to execute in place there. Repeatable; the files keep their order.")
      ->type_name("FILE")
      ->allow_extra_args(false)
      ->needs(Volume);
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
      "IMAGE is checked as `cfgdb check` checks it before anything is packed; OUT is written whole or not at\n"
      "all, and never replaces IMAGE or the module.\n\n"
      "Exit status: 0, or 2 after a message for unreadable input, an image that breaks the format, a module\n"
      "image that cannot execute in place, a volume that would run past 4 GiB, or an OUT that cannot be\n"
      "written (the old file stays as it was).");
  // Runs inside app.parse. A normal return gives status 0, and a refusal travels out as the
  // exception that Refuse or RunPack throws.
  Command->callback([Options] { RunPack(*Options); });
}

}  // namespace cfgdb::cli
