// The `cfgdb pack` subcommand: the module's PI firmware file for a board's
// firmware build, or a firmware volume holding it, ready for flash.
#pragma once

#include <cstdint>
#include <string>

namespace CLI {
class App;
}

namespace cfgdb::cli {

// The module's PE32 image this program was built with.
std::string BuiltModuleImage();

// BASE as `--fv` and `run --ia32 --base` take it: a 32-bit number that is a
// multiple of the volume's block size. False after a message naming Option.
bool ParseVolumeBase(const std::string &Command, const std::string &Option, const std::string &Text,
                     std::uint32_t *Base);

// Adds `pack IMAGE -o OUT [--fv BASE] [--module FILE]` to `app`.
void AddPackCommand(CLI::App &app);

}  // namespace cfgdb::cli
