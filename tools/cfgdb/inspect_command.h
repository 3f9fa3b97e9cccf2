// The `cfgdb inspect` subcommand: a board read back as a table, JSON, an
// image source or a byte map (docs/inspect.md).
#pragma once

#include <cstddef>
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
  std::string Source = {};            // the image source that names Image's tokens
  std::size_t MaxOutput = 16u << 20;  // bytes printed (or written to --svg) at most
  // --memory DUMP: the live database in a memory dump instead of an image,
  // with --base and --hob-list ("" when not given; memory_dump.h).
  std::string Memory = {};
  std::string Base = {};
  std::string HobList = {};
};

// Text as a bounded output prints it: whole when it fits MaxOutput bytes,
// else its lines up to that limit and a line saying how much was left out
// of the Whole bytes (Text's own length when 0); and whether it was cut.
struct BoundedOutput {
  std::string Text;
  bool Cut = false;
};
BoundedOutput BoundedText(std::string Text, std::size_t MaxOutput, const char *Command, std::size_t Whole = 0);

// Prints Text to standard output, or, when it is longer than MaxOutput
// bytes, its lines up to that limit and a line saying how much was left
// out of the Whole bytes (Text's own length when 0: a caller may stop
// joining its lines once past the limit); answers whether it was cut.
bool PrintBounded(const std::string &Text, std::size_t MaxOutput, const char *Command, std::size_t Whole = 0);

// Prints what the options ask for and answers the exit status: 0 for a
// valid image, warnings or not; 1 when the image breaks the format (the
// report still printed), --toml cannot rebuild it, or the output passed
// MaxOutput and was cut; 2 for bad input. With --memory: 0, 1 for a cut
// output, 2 for a dump without a live database the module would serve, or
// whose database breaks the format (the report still printed).
int Inspect(const InspectOptions &Options);

void AddInspectCommand(CLI::App &App);

}  // namespace cfgdb::cli
