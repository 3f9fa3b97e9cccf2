// Where cfgdb finds the firmware it packs and boots: the module's PE32 image
// and the IA-32 boot stub. Nothing of the build that made the program is
// compiled in but paths relative to the program itself, so a build folder,
// an installed tree and a copy of either moved elsewhere all find their own
// files (docs/install.md).
#pragma once

#include <cfgdb_host/error.h>

#include <string>

namespace cfgdb::cli {

enum class FirmwareFile { ModuleImage, BootStub };

// The environment variable that names a folder holding the firmware files,
// for a program that has none beside it.
inline constexpr const char *kFirmwareDirVariable = "CFGDB_FIRMWARE_DIR";

// The path of File. Given (the --module or --boot-stub option) is answered
// as it is when it is not empty, whether or not it exists: reading it names
// it. Otherwise the first of these places that holds the file:
//   1. beside the program as installed: BINDIR/../lib/cfgdb/;
//   2. in the build folder the program lies in, when it lies in one;
//   3. the folder that CFGDB_FIRMWARE_DIR names.
// A failure names the file, every place looked at and Option.
ErrorOr<std::string> FindFirmwareFile(FirmwareFile File, const std::string &Given, const char *Option);

}  // namespace cfgdb::cli
