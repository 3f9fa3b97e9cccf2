// `cfgdb run --ia32`: the same run as on the host, but with the module's
// real firmware: IMAGE is packed into a firmware volume with the module's
// PE32 image, and the boot stub plays the PEI core and the script inside
// qemu-system-i386. The transcript is the host run's, byte for byte.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "run_command.h"

namespace CLI {
class App;
}

namespace cfgdb::cli {

// Adds --ia32, --base and --module to `cfgdb run`.
void AddIa32Options(CLI::App *Command, RunOptions *Options);

// What a firmware run hands the emulator: the boot stub, the volume with
// the module and IMAGE, and the run file with the options and the script.
struct Ia32Inputs {
  std::string Stub;
  std::vector<std::uint8_t> Volume;
  std::vector<std::uint8_t> RunFile;
};

// Runs after `cfgdb run` has checked every option, read IMAGE and parsed the
// script, and before the host play, so that a setting only the firmware run
// refuses (a base off a block, --fixed bytes on the stub's or the volume's
// pages) is refused for what it is. Answers the inputs, or the exit status
// (2, bad input) after a message on standard error.
std::variant<Ia32Inputs, int> PrepareIa32Run(const RunOptions &Options, std::span<const std::uint8_t> Image,
                                             std::string_view Script, const std::string &ScriptName);

// Plays the prepared run under qemu-system-i386 and prints its transcript.
// Answers the exit status: 0 played, 2 bad input (as on the host), 1 when the
// firmware run failed (an exception, a bad volume, QEMU missing or timed out).
int RunIa32(const Ia32Inputs &Inputs);

}  // namespace cfgdb::cli
