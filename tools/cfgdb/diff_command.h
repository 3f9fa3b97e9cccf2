// The `cfgdb diff` subcommand: two boards compared token by token.
#pragma once

#include <string>

namespace CLI {
class App;
}

namespace cfgdb::cli {

// Prints one line per difference; answers 0 when none, 1 when any, 2 for
// bad input.
int Diff(const std::string &A, const std::string &B);

void AddDiffCommand(CLI::App &App);

}  // namespace cfgdb::cli
