/*
 * Turns the names in a run's options and script into the plain values that later steps parse,
 * using the names of Named. Each replacement is built in full before it is stored, so a failure
 * leaves the caller's options or script unchanged. With Named null there is nothing to replace,
 * and the text passes through as given.
 */
#include "run_names.h"

#include <CLI/CLI.hpp>
#include <cfgdb_readback/board.h>
#include <cfgdb_readback/run_names.h>

#include <cstdio>

namespace cfgdb::cli {
namespace {

bool Failed(const Error &Failure) {
  std::fprintf(stderr, "cfgdb run: %s\n", Failure.Message.c_str());
  return false;
}

}  // namespace

void AddNameOptions(CLI::App *Command, RunOptions *Options) {
  Command
      ->add_option("--var-token", Options->VarTokens,
                   "With a source as IMAGE: the variable behind variable-backed token NAME, holding VALUE at the "
                   "token's offset (a number, or hex or \"text\" for a buffer); tokens of one variable share it. "
                   "NAME@SKU fills the variable of the element serving SKU, else the current SKU's. Repeatable.")
      ->type_name("NAME[@SKU]=VALUE")
      ->allow_extra_args(false);
}

bool NameRunOptions(RunOptions *Options, const readback::Board *Named) {
  if (Named == nullptr) {
    // Without names a --var-token cannot be tied to a variable, so a single one is enough to
    // refuse the run; an empty list succeeds.
    return Options->VarTokens.empty() ||
           Failed(Error{"--var-token needs names: an image source (.toml) as IMAGE, or --source"});
  }
  ErrorOr<std::vector<std::string>> Variables = readback::NameVariables(*Named, Options->Variables);
  ErrorOr<std::vector<std::string>> Fixed = readback::NameFixed(*Named, Options->Fixed);
  ErrorOr<std::vector<std::string>> Tokens = readback::VariablesOfTokens(*Named, Options->VarTokens);
  for (const auto *Each : {&Variables, &Fixed, &Tokens}) {
    if (Each->IsError()) {
      return Failed(Each->GetError());
    }
  }
  // Copied before the lines below overwrite both lists, since messages quote the user's words.
  Options->VariablesGiven = Options->Variables;
  Options->FixedGiven = Options->Fixed;
  Options->Variables = Variables.ReleaseValue();
  // Token variables go after the --var ones: with two --var and one --var-token, Variables holds
  // three entries and VariablesGiven two.
  Options->Variables.insert(Options->Variables.end(), Tokens.Value().begin(), Tokens.Value().end());
  Options->Fixed = Fixed.ReleaseValue();
  Options->VarTokens.clear();
  return true;
}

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

}  // namespace cfgdb::cli
