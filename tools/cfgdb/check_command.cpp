// `cfgdb check IMAGE`: the format's rules on one image (docs/check.md).
#include "check_command.h"

#include <cstdio>
#include <memory>
#include <vector>

#include <CLI/CLI.hpp>
#include <cfgdb_host/write_file.h>

#include "board_input.h"
#include "cfgdb_imagecheck/check_image.h"

namespace cfgdb::cli {

namespace {

// Only a plain "s" is added, so What must be a word that takes one: 0 gives "0 errors", 1 gives "1
// error".
std::string Counted(std::size_t Count, const char *What) {
  return std::to_string(Count) + " " + What + (Count == 1 ? "" : "s");
}

}  // namespace

int Check(const std::string &Path, bool Strict) {
  // The report goes to standard output, so "-" stands for it here, and a standard output that is
  // IMAGE itself ends the command before a line is printed.
  if (const ErrorOr<void> Distinct = host::CheckDistinctFiles({{"IMAGE", Path}}, {{"the report", "-"}});
      Distinct.IsError()) {
    std::fprintf(stderr, "cfgdb check: %s\n", Distinct.GetError().Message.c_str());
    return 2;
  }
  // The empty source path makes ReadBoardInput load Path as it stands, image or .toml alike.
  const ErrorOr<readback::Board> Read = ReadBoardInput(Path, "");
  if (Read.IsError()) {
    std::fprintf(stderr, "cfgdb check: %s\n", Read.GetError().Message.c_str());
    return 2;
  }
  // This refers into Read, which has to outlive every use of Image and of the view below.
  const std::vector<std::uint8_t> &Image = Read.Value().Image;

  // HoldsDatabase is not called first, unlike in `cfgdb diff`, so CheckImage can be handed an
  // image shorter than a header.
  const std::vector<check::Violation> Found = check::CheckImage(Image);
  for (const check::Violation &Each : Found) {
    std::printf("%s: %s\n", Path.c_str(), check::FormatFinding(Each).c_str());
  }
  const std::size_t Errors = check::CountOf(Found, check::Severity::Error);
  // Whatever is not an Error counts as a warning: 5 findings with 2 errors leave 3 warnings.
  const std::size_t Warnings = Found.size() - Errors;
  if (Errors != 0) {
    std::printf("%s: breaks the format: %s, %s\n", Path.c_str(), Counted(Errors, "error").c_str(),
                Counted(Warnings, "warning").c_str());
    return 1;
  }
  // The view is built only after the return for errors above, so the counts in the summary come
  // from an image in which no error was found.
  const check::ImageView View(Image);
  // With 2 warnings and Strict this reads "valid with 2 warnings (--strict fails them)"; with none
  // it is "sound", Strict or not.
  const std::string Verdict =
      Warnings == 0 ? std::string("sound")
                    : "valid with " + Counted(Warnings, "warning") + (Strict ? " (--strict fails them)" : "");
  std::printf("%s: %s: %u tokens (%u external), %u GUIDs, %u image bytes + %u zero bytes\n", Path.c_str(),
              Verdict.c_str(), View.TokenCount(), View.ExternalTokenCount(), View.SpaceGuidCount(), View.ImageLength(),
              View.ZeroInitLength());
  return Strict && Warnings != 0 ? 1 : 0;
}

void AddCheckCommand(CLI::App &App) {
  // CLI11 fills these through references while it parses, after this function has returned. The
  // callback's copies of the shared pointers keep them alive until then.
  auto Path = std::make_shared<std::string>();
  auto Strict = std::make_shared<bool>(false);
  CLI::App *Command = App.add_subcommand("check", "Check a database image against every rule of the format");
  Command
      ->add_option("IMAGE", *Path,
                   "The database image, as `cfgdb compile` writes it, or an image source (.toml) compiled on the "
                   "fly; - for standard input.")
      ->required()
      ->type_name("FILE");
  Command->add_flag("--strict", *Strict, "Fail on warnings too (exit 1), as a release pipeline may want.");
  Command->footer(
      "Reads IMAGE as the module would after start (the image, then ZeroInitLength zero bytes) and checks\n"
      "every rule the module relies on: header lengths and the HOB limits, every table and value area inside\n"
      "the working database, descriptors, SKU lists for every SKU id the image can make current, SIZE_TABLE\n"
      "runs, the external map, and writable areas that share bytes (docs/check.md lists every check).\n\n"
      "Prints one line per finding: IMAGE: error: (or warning:) token N (or image), FIELD at OFFSET: what\n"
      "is wrong, then a one-line summary. An error breaks a rule the module relies on; a warning marks a\n"
      "valid image with bytes no call reaches or that two values share (a SKU id listed twice, a map entry\n"
      "naming a second copy of a GUID, values that overlap), which the module serves as defined.\n"
      "Exit status: 0 for a valid image, warnings or not; 1 when any error was found, or any warning\n"
      "with --strict; 2 for a bad option, an unreadable file or standard output that is IMAGE, with a\n"
      "message on standard error.");
  // A callback has no return value, so a nonzero status leaves as an exception; status 0 just
  // returns.
  Command->callback([Path, Strict]() {
    const int Status = Check(*Path, *Strict);
    if (Status != 0) {
      throw CLI::RuntimeError(Status);
    }
  });
}

}  // namespace cfgdb::cli
