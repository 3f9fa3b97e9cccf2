// The option values of `cfgdb run`, checked and turned into what the
// foundation is set up with before anything starts, so that none of them is
// half applied. Each bad value is reported on standard error, naming the
// option and the value.
#pragma once

#include <cfgdb/pi_base.h>

#include <cstdint>
#include <string>
#include <vector>

#include "run_command.h"
#include "sim/foundation.h"

namespace CLI {
class App;
}

namespace cfgdb::readback {
struct Board;
}

namespace cfgdb::cli {

struct VariableOption {
  EFI_GUID Guid;
  std::string Name;
  std::vector<std::uint8_t> Data;
};

struct FixedOption {
  std::string Text;
  std::uint32_t Address;
  std::vector<std::uint8_t> Bytes;
};

struct CheckedRunOptions {
  sim::FoundationOptions Setup;
  std::vector<VariableOption> Variables;
  std::vector<FixedOption> Fixed;
};

// Reports one bad option value on standard error and answers false.
bool OptionFault(std::string_view Option, std::string_view Value, std::string_view Fault);

// Answers false after reporting the first bad value.
bool CheckRunOptions(const RunOptions &Options, CheckedRunOptions *Checked);

// Adds --var-token NAME=VALUE to the run command.
void AddNameOptions(CLI::App *Command, RunOptions *Options);

// A source's names in the options (readback/name_pass.h): names in --var
// and --fixed replaced, and --var-token turned into --var values; with no
// names (Named null, an image without --source) only --var-token is
// refused. False after a message on standard error.
bool NameRunOptions(RunOptions *Options, const readback::Board *Named);

}  // namespace cfgdb::cli
