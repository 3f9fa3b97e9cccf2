// The `cfgdb diff` subcommand: two boards compared token by token.
#pragma once

#include <string>

namespace CLI {
class App;
}

namespace cfgdb::cli {

// Prints one line per difference; answers 0 when none, 1 when any, 2 for
// bad input (a file that is not a board among them). Source, when not "",
// names the tokens of whichever of A and B is an image.
int Diff(const std::string &A, const std::string &B, const std::string &Source = "");

void AddDiffCommand(CLI::App &App);

}  // namespace cfgdb::cli
