// The cfgdb program: host tools for the configuration database.
#include <CLI/CLI.hpp>
#include <cfgdb_host/write_file.h>

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "check_command.h"
#include "command_line.h"
#include "compile_command.h"
#include "diff_command.h"
#include "inspect_command.h"
#include "pack_command.h"
#include "run_command.h"
#include "set_command.h"

namespace {

// "cfgdb compile", or "cfgdb" before a command was parsed.
std::string CommandName(const CLI::App &Top) {
  std::string Who = "cfgdb";
  for (const CLI::App *Command : Top.get_subcommands()) {
    Who += " " + Command->get_name();
  }
  return Who;
}

// Parses the command line and runs the command; answers the exit status.
int RunCommand(CLI::App &app, int argc, char **argv) {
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

}  // namespace

int main(int argc, char **argv) {
  CLI::App app{"cfgdb: build configuration database images and run the module on them."};
  app.require_subcommand(1);
  app.set_version_flag("--version", "cfgdb " CFGDB_VERSION, "Print the version of cfgdb and exit");
  cfgdb::cli::AddCompileCommand(app);
  cfgdb::cli::AddRunCommand(app);
  cfgdb::cli::AddPackCommand(app);
  cfgdb::cli::AddCheckCommand(app);
  cfgdb::cli::AddInspectCommand(app);
  cfgdb::cli::AddDiffCommand(app);
  cfgdb::cli::AddSetCommand(app);
  // CLI11's own refusals (a missing IMAGE, a word too many, an option
  // without its value) in cfgdb's words, naming the command.
  app.failure_message([](const CLI::App *Top, const CLI::Error &Failure) {
    const std::string Who = CommandName(*Top);
    return Who + ": " + Failure.what() + "; " + Who + " --help says more\n";
  });
  if (!cfgdb::cli::KnownWords(app, std::vector<std::string>(argv + 1, argv + argc))) {
    return 2;
  }
  // A file size limit fails a write, which the command reports, instead of
  // ending the program half way through an output.
  cfgdb::host::TreatFileSizeLimitAsWriteError();
  // Ctrl-C or a kill while an output is staged leaves no temporary file.
  cfgdb::host::RemoveTemporariesOnSignal();
  const int Status = RunCommand(app, argc, argv);
  // Every command's standard output is checked here, once: a report that
  // did not reach its file is a failure, whatever the command answered.
  if (const cfgdb::ErrorOr<void> Flushed = cfgdb::host::FinishStandardOutput(); Flushed.IsError()) {
    std::fprintf(stderr, "%s: %s\n", CommandName(app).c_str(), Flushed.GetError().Message.c_str());
    return 2;
  }
  return Status;
}
