// `cfgdb run --ia32`: the same run as on the host, but with the module's
// real firmware: IMAGE is packed into a firmware volume with the module's
// PE32 image, and the boot stub plays the PEI core and the script inside
// qemu-system-i386. The transcript is the host run's, byte for byte.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "run_command.h"

namespace CLI {
class App;
}

namespace cfgdb::cli {

// Adds --ia32, --base and --module to `cfgdb run`.
void AddIa32Options(CLI::App *Command, RunOptions *Options);

// Runs after `cfgdb run` has checked every option, read IMAGE and parsed the
// script, so the options here are known to be well formed. Answers the exit
// status: 0 played, 2 bad input (as on the host), 1 when the firmware run
// failed (an exception, a bad volume, QEMU missing or timed out).
int RunIa32(const RunOptions &Options, std::span<const std::uint8_t> Image, std::string_view Script,
            const std::string &ScriptName);

}  // namespace cfgdb::cli
