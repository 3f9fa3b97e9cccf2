// The run file the boot stub reads (boot/run_config.h): the options of
// `cfgdb run`, the fixed regions and variables, and the script, as one
// little-endian record; and where a volume may sit beside the stub's own
// ranges.
#pragma once

#include <cfgdb_host/error.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "run_command.h"

namespace cfgdb::cli::ia32 {

// The run file (boot/run_config.h) from options already checked by `cfgdb
// run`; a fixed region on the stub's own pages or the volume's is refused
// here, as the host run refuses one it cannot map.
ErrorOr<std::vector<std::uint8_t>> BuildRunFile(const RunOptions &Options, std::uint32_t Base,
                                                std::uint32_t VolumeLength, std::string_view Script,
                                                const std::string &ScriptName);

// Which of the stub's own ranges a volume of Length bytes at Base would
// overlap; empty when it fits. (Packing already refuses one that runs past
// 4 GiB.)
std::string VolumeCollision(std::uint32_t Base, std::uint32_t Length);

}  // namespace cfgdb::cli::ia32
