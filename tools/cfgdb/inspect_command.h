// The `cfgdb inspect` subcommand: a board read back as a table, JSON, an
// image source or a byte map (docs/inspect.md).
#pragma once

#include <optional>
#include <string>

namespace CLI {
class App;
}

namespace cfgdb::cli {

struct InspectOptions {
  std::string Image;
  std::optional<unsigned> Sku;
  bool Json = false;
  bool Toml = false;
  std::string Svg;
  std::string Source = {};  // the image source that names Image's tokens
};

// Prints what the options ask for and answers the exit status: 0, 1 when
// the image breaks the format (the report still printed) or --toml cannot
// rebuild it, 2 for bad input.
int Inspect(const InspectOptions &Options);

void AddInspectCommand(CLI::App &App);

}  // namespace cfgdb::cli
