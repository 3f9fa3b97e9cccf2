// The `cfgdb compile` subcommand: turns a TOML image source into a binary
// database image, its layout listing or a C header of its token numbers. The
// program's main registers it with AddCompileCommand and links
// cfgdb_compile_command (which pulls in cfgdb_imagebuilder).
#pragma once

namespace CLI {
class App;
}

namespace cfgdb::cli {

// Adds `compile SOURCE [-o IMAGE] [--layout] [--header FILE]` to App. On bad
// input the subcommand prints a message naming the file, line and field to
// stderr and throws CLI::RuntimeError(2), so the caller's usual
// `CLI11_PARSE`/`App.exit` handling turns it into exit status 2. It never
// calls exit itself.
void AddCompileCommand(CLI::App &App);

}  // namespace cfgdb::cli
