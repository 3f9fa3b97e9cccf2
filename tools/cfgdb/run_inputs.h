// The two files `cfgdb run` reads, each whole and bounded: the image, which
// must hold the database header and the ImageLength it states, and the
// script. A file that fails is reported on standard error, naming it.
#pragma once

#include <string>

#include "run_command.h"

namespace cfgdb::cli {

struct RunInputs {
  std::string Image;
  std::string Script;
};

// Answers false after reporting the first file at fault.
bool ReadRunInputs(const RunOptions &Options, RunInputs *Inputs);

}  // namespace cfgdb::cli
