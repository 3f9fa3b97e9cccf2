/*
 * Loads the board and then the script of a run into one RunInputs, turning each failure into a
 * message on standard error and the answer false. ReadRunImage has to succeed first on the same
 * RunInputs, because ReadRunScript replaces names in the script from the board stored there.
 * Without names the script stays as read.
 */
#include "run_inputs.h"

#include <cfgdb_host/read_file.h>
#include <cfgdb_readback/name_pass.h>

#include <cstdint>
#include <cstdio>

#include "board_input.h"

namespace cfgdb::cli {
namespace {

bool Failed(const Error &Failure) {
  std::fprintf(stderr, "cfgdb run: %s\n", Failure.Message.c_str());
  return false;
}

// Names in the script replaced, line for line, when Named is not null.
bool NameRunScript(const RunOptions &Options, const readback::Board *Named, std::string *Script) {
  if (Named == nullptr) {
    return true;
  }
  ErrorOr<std::string> Text = readback::NameScript(*Named, *Script, Options.Script == "-" ? "stdin" : Options.Script);
  if (Text.IsError()) {
    return Failed(Text.GetError());
  }
  *Script = Text.ReleaseValue();
  return true;
}

}  // namespace

bool RunHasNames(const RunOptions &Options) {
  return readback::IsImageSource(Options.Image) || !Options.Source.empty();
}

bool ReadRunImage(const RunOptions &Options, RunInputs *Inputs) {
  ErrorOr<readback::Board> Read = ReadBoardInput(Options.Image, Options.Source);
  if (Read.IsError()) {
    return Failed(Read.GetError());
  }
  // Checked before the board is released into Inputs, so a board that fails here leaves Inputs as
  // it was.
  if (const ErrorOr<void> Held = HoldsDatabase(Read.Value(), "IMAGE", Options.Image); Held.IsError()) {
    return Failed(Held.GetError());
  }
  Inputs->Board = Read.ReleaseValue();
  return true;
}

bool ReadRunScript(const RunOptions &Options, RunInputs *Inputs) {
  ErrorOr<std::string> Script = host::ReadInputFile(Options.Script, host::kMaxInputBytes);
  if (Script.IsError()) {
    return Failed(Script.GetError());
  }
  // Stored before the names are replaced in place; if that fails, Inputs->Script keeps the text as
  // read.
  Inputs->Script = Script.ReleaseValue();
  // A source's names in the script.
  return NameRunScript(Options, RunHasNames(Options) ? &Inputs->Board : nullptr, &Inputs->Script);
}

}  // namespace cfgdb::cli
