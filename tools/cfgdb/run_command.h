// The `cfgdb run` subcommand: starts the module on the simulated foundation
// with one image, plays a call script against its interfaces and prints the
// transcript.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace cfgdb::cli {

struct RunOptions {
  std::string Image;
  std::string Script = "-";
  std::string HobsBefore = "0";
  std::vector<std::string> Variables;
  bool NoVariableService = false;
  std::string Pool = "65536";
  std::vector<std::string> Fixed;
  std::vector<std::string> VarTokens;  // --var-token NAME=VALUE, with names (run_options.h)
  // Each --var and --fixed as given, when names in them were replaced
  // (run_options.h): messages quote the user's words. Empty otherwise.
  std::vector<std::string> VariablesGiven;
  std::vector<std::string> FixedGiven;
  std::string Source;  // --source: the image source that names Image's tokens
  // The module's firmware under qemu-system-i386 instead of the host (ia32_run.h).
  bool Ia32 = false;
  // Plays an image that breaks rules of the format, for tests of odd images.
  bool Unchecked = false;
  // A fault of the process during play is reported (fault_report.h); only
  // the command-line tool asks for it, so that a program calling Run keeps
  // its own handlers.
  bool ReportFaults = false;
  std::string Base;
  std::string Module;
  std::string BootStub;          // --boot-stub; empty: the one found beside the program (firmware_files.h)
  std::vector<std::string> Add;  // --add: further firmware files in the volume (ia32_run.h)
  // --dump-memory: the memory holding the HOB list after the script, with
  // its sidecar (memory_dump.h); "" for none.
  std::string DumpMemory = {};
};

// Plays the run and answers the exit status: 0 played; 2 after a message
// on standard error for bad input (an option, a file, a broken image, a
// script line, a read of unfilled fixed-address bytes); 1 a failed firmware
// run; 3 a fault of the module during play (only with ReportFaults).
int Run(const RunOptions &Options);

// Adds `run [OPTIONS] IMAGE [SCRIPT]` to `app`. A failing run throws
// CLI::RuntimeError with its exit status, as `compile` does.
void AddRunCommand(CLI::App &app);

}  // namespace cfgdb::cli
