// `cfgdb run` on an image source: the source compiled on the fly and its
// token and space names usable in the script, --var, --fixed and
// --var-token, and an image's names from --source. Each function does
// nothing when Named is null (an image without --source).
#pragma once

#include <string>

#include "run_command.h"

namespace CLI {
class App;
}

namespace cfgdb::readback {
struct Board;
}

namespace cfgdb::cli {

// Adds --var-token NAME=VALUE to the run command.
void AddNameOptions(CLI::App *Command, RunOptions *Options);

// Names in --var and --fixed replaced, and --var-token turned into --var
// values; false after a message on standard error.
bool NameRunOptions(RunOptions *Options, const readback::Board *Named);

// Names in the script replaced, line for line.
bool NameRunScript(const RunOptions &Options, const readback::Board *Named, std::string *Script);

}  // namespace cfgdb::cli
