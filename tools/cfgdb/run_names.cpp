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
                   "Repeatable.")
      ->type_name("NAME=VALUE")
      ->allow_extra_args(false);
}

bool NameRunOptions(RunOptions *Options) {
  if (!readback::IsImageSource(Options->Image)) {
    return Options->VarTokens.empty() || Failed(Error{"--var-token needs an image source (.toml) as IMAGE"});
  }
  ErrorOr<readback::Board> Named = readback::LoadBoard(Options->Image);
  if (Named.IsError()) {
    return Failed(Named.GetError());
  }
  ErrorOr<std::vector<std::string>> Variables = readback::NameVariables(Named.Value(), Options->Variables);
  ErrorOr<std::vector<std::string>> Fixed = readback::NameFixed(Named.Value(), Options->Fixed);
  ErrorOr<std::vector<std::string>> Tokens = readback::VariablesOfTokens(Named.Value(), Options->VarTokens);
  for (const auto *Each : {&Variables, &Fixed, &Tokens}) {
    if (Each->IsError()) {
      return Failed(Each->GetError());
    }
  }
  Options->Variables = Variables.ReleaseValue();
  Options->Variables.insert(Options->Variables.end(), Tokens.Value().begin(), Tokens.Value().end());
  Options->Fixed = Fixed.ReleaseValue();
  Options->VarTokens.clear();
  return true;
}

bool CompileRunSource(const std::string &Path, std::string *Image) {
  if (!readback::IsImageSource(Path)) {
    return true;
  }
  const ErrorOr<readback::Board> Compiled = readback::CompileBoard(*Image, Path);
  if (Compiled.IsError()) {
    return Failed(Compiled.GetError());
  }
  Image->assign(Compiled.Value().Image.begin(), Compiled.Value().Image.end());
  return true;
}

bool NameRunScript(const RunOptions &Options, std::string *Script) {
  if (!readback::IsImageSource(Options.Image)) {
    return true;
  }
  const ErrorOr<readback::Board> Named = readback::LoadBoard(Options.Image);
  if (Named.IsError()) {
    return Failed(Named.GetError());
  }
  ErrorOr<std::string> Text =
      readback::NameScript(Named.Value(), *Script, Options.Script == "-" ? "stdin" : Options.Script);
  if (Text.IsError()) {
    return Failed(Text.GetError());
  }
  *Script = Text.ReleaseValue();
  return true;
}

}  // namespace cfgdb::cli
