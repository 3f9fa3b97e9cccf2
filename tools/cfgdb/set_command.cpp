// `cfgdb set IMAGE TOKEN[@SKU]=VALUE... -o OUT [--source SOURCE.toml]`.
#include "set_command.h"

#include <CLI/CLI.hpp>
#include <cfgdb_host/write_file.h>
#include <cfgdb_readback/board.h>
#include <cfgdb_readback/set_values.h>

#include <cstdio>
#include <memory>
#include <string_view>

#include "board_input.h"

namespace cfgdb::cli {

// Works in four steps, each of which ends the run at its first error: compare the paths, load the
// board, edit it in memory, write the result. The write comes last, so a failure in an earlier
// step leaves the output file as it was.
int Set(const SetOptions &Options) {
  if (const ErrorOr<void> Distinct =
          host::CheckDistinctFiles({{"IMAGE", Options.Image}, {"--source", Options.Source}}, {{"-o", Options.Output}});
      Distinct.IsError()) {
    std::fprintf(stderr, "cfgdb set: %s\n", Distinct.GetError().Message.c_str());
    return 2;
  }
  ErrorOr<readback::Board> Loaded = ReadBoardInput(Options.Image, Options.Source);
  if (Loaded.IsError()) {
    std::fprintf(stderr, "cfgdb set: %s\n", Loaded.GetError().Message.c_str());
    return 2;
  }
  // All assignments go through one call, so one refused value refuses the whole set: given two
  // good assignments and a bad one, nothing reaches the output.
  const ErrorOr<readback::Bytes> Edited = readback::SetValues(Loaded.Value(), Options.Assignments);
  if (Edited.IsError()) {
    std::fprintf(stderr, "cfgdb set: %s\n", Edited.GetError().Message.c_str());
    return 2;
  }
  const readback::Bytes &Bytes = Edited.Value();
  // The view borrows the bytes held by Edited, which must live until the write returns. Its length
  // is passed explicitly, so zero bytes inside the image do not cut it short.
  if (const ErrorOr<void> Written = host::WriteFileAtomically(
          Options.Output, std::string_view(reinterpret_cast<const char *>(Bytes.data()), Bytes.size()));
      Written.IsError()) {
    std::fprintf(stderr, "cfgdb set: %s\n", Written.GetError().Message.c_str());
    return 2;
  }
  return 0;
}

void AddSetCommand(CLI::App &App) {
  // CLI11 keeps references to these fields and fills them during parsing, after this function has
  // returned. The callback's copy of the shared pointer keeps them alive until then, so capturing
  // it by reference would leave them dangling.
  auto Options = std::make_shared<SetOptions>();
  CLI::App *Command = App.add_subcommand("set", "Write a copy of an image with new values, its layout unmoved");
  Command
      ->add_option("IMAGE", Options->Image,
                   "A database image, or an image source (.toml) compiled on the fly; - for standard input.")
      ->required()
      ->type_name("FILE");
  // Positionals fill in the order they are declared, so IMAGE must stay ahead of this list: in
  // "a.img 5=1 6=2", Image gets a.img and Assignments gets the other two.
  Command
      ->add_option("ASSIGNMENT", Options->Assignments,
                   "TOKEN[@SKU]=VALUE: a token number (or name), optionally one SKU's element, and its value.")
      ->required()
      ->type_name("TOKEN[@SKU]=VALUE");
  Command
      ->add_option("-o,--output", Options->Output,
                   "Where the edited image goes, written whole or not at all, never over IMAGE or SOURCE; - for "
                   "standard output.")
      ->required()
      ->type_name("OUT");
  Command->add_option("--source", Options->Source, "The image source IMAGE came from, to name tokens by name.")
      ->type_name("SOURCE.toml");
  Command->footer(
      "VALUE is a number (decimal or 0x hex) or true/false for a typed token; hex bytes, \"text\" or L\"text\"\n"
      "(UTF-16LE) for a buffer, which also sets its current size. Without @SKU every element of a SKU-enabled\n"
      "token takes the value. Refused, with nothing written: a value that does not fit the token's type or\n"
      "maximum size, a SKU outside its list, a fixed-address token, a value in the zero tail, an image that\n"
      "breaks the format. Exit status: 0, or 2 with a message on standard error.");
  // A callback returns nothing, so a failing status leaves as an exception that carries it: a 2
  // from Set becomes the exit code of the RuntimeError. Set has already printed the message.
  Command->callback([Options]() {
    const int Status = Set(*Options);
    if (Status != 0) {
      throw CLI::RuntimeError(Status);
    }
  });
}

}  // namespace cfgdb::cli
