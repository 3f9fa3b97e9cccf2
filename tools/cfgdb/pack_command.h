// The `cfgdb pack` subcommand: the module's PI firmware file for a board's
// firmware build, or a firmware volume holding it, ready for flash.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <cfgdb_host/error.h>

#include "pack/module_file.h"

namespace CLI {
class App;
}

namespace cfgdb::cli {

// BASE as `--fv` and `run --ia32 --base` take it: a 32-bit number that is a
// multiple of the volume's block size. A failure names Option and Text:
// "--fv '0x1234': not a multiple of the volume's 4 KiB block size".
ErrorOr<std::uint32_t> ParseVolumeBase(const std::string &Option, const std::string &Text);

// The firmware files that `--add` names, read for a volume build; a
// failure names the option and the file.
ErrorOr<std::vector<pack::AddedFile>> ReadAddedFiles(const std::vector<std::string> &Paths);

// Adds `pack IMAGE -o OUT [--fv BASE] [--module FILE]` to `App`.
void AddPackCommand(CLI::App &App);

}  // namespace cfgdb::cli
