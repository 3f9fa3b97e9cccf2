// The `cfgdb set` subcommand: a copy of an image with new values.
#pragma once

#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace cfgdb::cli {

struct SetOptions {
  std::string Image;
  std::vector<std::string> Assignments;
  std::string Output;
  std::string Source;
};

// Writes the edited copy and answers 0, or 2 after a message for bad input
// or a refused value (nothing written).
int Set(const SetOptions &Options);

void AddSetCommand(CLI::App &App);

}  // namespace cfgdb::cli
