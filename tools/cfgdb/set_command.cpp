// `cfgdb set IMAGE TOKEN[@SKU]=VALUE... -o OUT [--source SOURCE.toml]`.
#include "set_command.h"

#include <CLI/CLI.hpp>
#include <cfgdb_readback/board.h>
#include <cfgdb_readback/set_values.h>

#include <cstdio>
#include <fstream>
#include <memory>

namespace cfgdb::cli {

int Set(const SetOptions &Options) {
  ErrorOr<readback::Board> Loaded = Options.Source.empty()
                                        ? readback::LoadBoard(Options.Image)
                                        : readback::LoadImageWithNames(Options.Image, Options.Source);
  if (Loaded.IsError()) {
    std::fprintf(stderr, "cfgdb set: %s\n", Loaded.GetError().Message.c_str());
    return 2;
  }
  const ErrorOr<readback::Bytes> Edited = readback::SetValues(Loaded.Value(), Options.Assignments);
  if (Edited.IsError()) {
    std::fprintf(stderr, "cfgdb set: %s\n", Edited.GetError().Message.c_str());
    return 2;
  }
  std::ofstream Out(Options.Output, std::ios::binary);
  const readback::Bytes &Bytes = Edited.Value();
  if (!Out || !Out.write(reinterpret_cast<const char *>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()))) {
    std::fprintf(stderr, "cfgdb set: -o: cannot write '%s'\n", Options.Output.c_str());
    return 2;
  }
  return 0;
}

void AddSetCommand(CLI::App &App) {
  auto Options = std::make_shared<SetOptions>();
  CLI::App *Command = App.add_subcommand("set", "Write a copy of an image with new values, its layout unmoved");
  Command->add_option("IMAGE", Options->Image, "A database image, or an image source (.toml) compiled on the fly.")
      ->required()
      ->type_name("FILE");
  Command
      ->add_option("ASSIGNMENT", Options->Assignments,
                   "TOKEN[@SKU]=VALUE: a token number (or name), optionally one SKU's element, and its value.")
      ->required()
      ->type_name("TOKEN[@SKU]=VALUE");
  Command->add_option("-o,--output", Options->Output, "Where the edited image goes.")->required()->type_name("OUT");
  Command->add_option("--source", Options->Source, "The image source IMAGE came from, to name tokens by name.")
      ->type_name("SOURCE.toml");
  Command->footer(
      "VALUE is a number (decimal or 0x hex) or true/false for a typed token; hex bytes, \"text\" or L\"text\"\n"
      "(UTF-16LE) for a buffer, which also sets its current size. Without @SKU every element of a SKU-enabled\n"
      "token takes the value. Refused, with nothing written: a value that does not fit the token's type or\n"
      "maximum size, a SKU outside its list, a fixed-address token, a value in the zero tail, an image that\n"
      "breaks the format. Exit status: 0, or 2 with a message on standard error.");
  Command->callback([Options]() {
    const int Status = Set(*Options);
    if (Status != 0) {
      throw CLI::RuntimeError(Status);
    }
  });
}

}  // namespace cfgdb::cli
