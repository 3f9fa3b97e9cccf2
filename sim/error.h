// Failures of the simulator's own helpers are values, never exceptions or
// aborts, so a caller such as the CLI can report them and exit cleanly.
#pragma once

#include <optional>
#include <string>

namespace cfgdb::sim {

struct Error {
  std::string Message;
};

// Empty when the operation worked; otherwise what went wrong.
using MaybeError = std::optional<Error>;

}  // namespace cfgdb::sim
