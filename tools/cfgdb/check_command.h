// The `cfgdb check` subcommand: every rule of the database format checked
// on an image file. The program's main registers it with AddCheckCommand.
#pragma once

#include <string>

namespace CLI {
class App;
}

namespace cfgdb::cli {

// Checks the image at Path and answers the exit status, after one line per
// finding and a summary: 0 for a valid image (warnings or not), 1 when it
// holds an error or, with Strict, a warning; 2 when the file cannot be read.
int Check(const std::string &Path, bool Strict = false);

// Adds `check IMAGE` to `App`. A failing check throws CLI::RuntimeError
// with its exit status, as `run` does.
void AddCheckCommand(CLI::App &App);

}  // namespace cfgdb::cli
