// `cfgdb run` on an image source: the source compiled on the fly and its
// token and space names usable in the script, --var, --fixed and
// --var-token. Each function does nothing when IMAGE is an image file.
#pragma once

#include <string>

#include "run_command.h"

namespace CLI {
class App;
}

namespace cfgdb::cli {

// Adds --var-token NAME=VALUE to the run command.
void AddNameOptions(CLI::App *Command, RunOptions *Options);

// Names in --var and --fixed replaced, and --var-token turned into --var
// values; false after a message on standard error.
bool NameRunOptions(RunOptions *Options);

// The image that IMAGE's source compiles to, in place of its text.
bool CompileRunSource(const std::string &Path, std::string *Image);

// Names in the script replaced, line for line.
bool NameRunScript(const RunOptions &Options, std::string *Script);

}  // namespace cfgdb::cli
