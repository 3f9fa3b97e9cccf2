// The `cfgdb diff` subcommand: two boards compared token by token.
#pragma once

#include <cstddef>
#include <string>

namespace CLI {
class App;
}

namespace cfgdb::cli {

// Prints one line per difference, at most MaxOutput bytes of them (then a
// line saying how much was left out); answers 0 when none, 1 when any (or
// when a board's report was cut), 2 for bad input (a file that is not a
// board among them). Source, when not "", names the tokens of whichever of
// A and B is an image.
int Diff(const std::string &A, const std::string &B, const std::string &Source = "", std::size_t MaxOutput = 16u << 20);

// `diff A --memory DUMP`: board A against the live database in the dump
// (memory_dump.h), every SKU's element and the callback slots compared;
// the same statuses, 2 also for a dump without a live database.
struct MemoryOptions {
  std::string Dump;
  std::string Base;
  std::string HobList;
};
int DiffMemory(const std::string &A, const MemoryOptions &Memory, const std::string &Source = "",
               std::size_t MaxOutput = 16u << 20);

void AddDiffCommand(CLI::App &App);

}  // namespace cfgdb::cli
