// The environment a call script plays in when the module runs on the host:
// the simulated foundation. `cfgdb run` and the script fuzzer share it, so
// both play scripts exactly alike.
#pragma once

#include <cfgdb_script/script.h>

#include "sim/foundation.h"

namespace cfgdb::cli {

// A script host whose every function works on Foundation, which must
// outlive every play through it.
CFGDB_SCRIPT_HOST SimScriptHost(sim::Foundation &Foundation);

}  // namespace cfgdb::cli
