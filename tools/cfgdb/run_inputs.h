// The files `cfgdb run` reads, each whole and bounded: the board (an image
// or a source, with the names of a source or of --source), which must hold
// the database header and the ImageLength it states, and the script. A file
// that fails is reported on standard error, naming it.
#pragma once

#include <cfgdb_readback/board.h>

#include <string>

#include "run_command.h"

namespace cfgdb::cli {

struct RunInputs {
  readback::Board Board;
  std::string Script;
};

// Whether the run has names: IMAGE is a source, or --source names an image.
bool RunHasNames(const RunOptions &Options);

// Answers false after reporting the fault.
bool ReadRunImage(const RunOptions &Options, RunInputs *Inputs);

// The script, with the board's names replaced when the run has names.
bool ReadRunScript(const RunOptions &Options, RunInputs *Inputs);

}  // namespace cfgdb::cli
