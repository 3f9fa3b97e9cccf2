// The cfgdb program: host tools for the configuration database.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <exception>

#include "check_command.h"
#include "compile_command.h"
#include "diff_command.h"
#include "inspect_command.h"
#include "pack_command.h"
#include "run_command.h"
#include "set_command.h"

int main(int argc, char **argv) {
  CLI::App app{"cfgdb: build configuration database images and run the module on them."};
  app.require_subcommand(1);
  cfgdb::cli::AddCompileCommand(app);
  cfgdb::cli::AddRunCommand(app);
  cfgdb::cli::AddPackCommand(app);
  cfgdb::cli::AddCheckCommand(app);
  cfgdb::cli::AddInspectCommand(app);
  cfgdb::cli::AddDiffCommand(app);
  cfgdb::cli::AddSetCommand(app);
  try {
    app.parse(argc, argv);
  } catch (const CLI::RuntimeError &Failure) {
    // A command that ran and failed: its own status (2 bad input, 1 a failed firmware run or a failed check).
    return Failure.get_exit_code();
  } catch (const CLI::Error &Failure) {
    // Help answers 0; every other refusal is bad input, which the tools
    // report with status 2 whatever CLI11's own code for it would be.
    return app.exit(Failure) == 0 ? 0 : 2;
  } catch (const std::exception &Failure) {
    std::fprintf(stderr, "cfgdb: %s\n", Failure.what());
    return 2;
  }
  return 0;
}
