// `cfgdb check IMAGE`: the format's rules on one image (docs/check.md).
#include "check_command.h"

#include <cstdio>
#include <memory>
#include <vector>

#include <CLI/CLI.hpp>

#include "board_input.h"
#include "cfgdb_imagecheck/check_image.h"

namespace cfgdb::cli {

int Check(const std::string &Path) {
  const ErrorOr<readback::Board> Read = ReadBoardInput(Path, "");
  if (Read.IsError()) {
    std::fprintf(stderr, "cfgdb check: %s\n", Read.GetError().Message.c_str());
    return 2;
  }
  const std::vector<std::uint8_t> &Image = Read.Value().Image;

  const std::vector<check::Violation> Found = check::CheckImage(Image);
  for (const check::Violation &Each : Found) {
    std::printf("%s: %s\n", Path.c_str(), check::FormatViolation(Each).c_str());
  }
  if (!Found.empty()) {
    return 1;
  }
  const check::ImageView View(Image);
  std::printf("%s: sound: %u tokens (%u external), %u GUIDs, %u image bytes + %u zero bytes\n", Path.c_str(),
              View.TokenCount(), View.ExternalTokenCount(), View.SpaceGuidCount(), View.ImageLength(),
              View.ZeroInitLength());
  return 0;
}

void AddCheckCommand(CLI::App &App) {
  auto Path = std::make_shared<std::string>();
  CLI::App *Command = App.add_subcommand("check", "Check a database image against every rule of the format");
  Command
      ->add_option("IMAGE", *Path,
                   "The database image, as `cfgdb compile` writes it, or an image source (.toml) compiled on the "
                   "fly; - for standard input.")
      ->required()
      ->type_name("FILE");
  Command->footer(
      "Reads IMAGE as the module would after start (the image, then ZeroInitLength zero bytes) and checks\n"
      "every rule the module relies on: header lengths and the HOB limits, every table and value area inside\n"
      "the working database, descriptors, SKU lists for every SKU id the image can make current, SIZE_TABLE\n"
      "runs, the external map, and writable areas that share bytes (docs/check.md lists every check).\n\n"
      "Prints one line per violation: IMAGE: token N (or image), FIELD at OFFSET: what is wrong.\n"
      "Exit status: 0 for a sound image, after a one-line summary; 1 when any violation was found; 2 for\n"
      "a bad option or an unreadable file, with a message on standard error.");
  Command->callback([Path]() {
    const int Status = Check(*Path);
    if (Status != 0) {
      throw CLI::RuntimeError(Status);
    }
  });
}

}  // namespace cfgdb::cli
