// `cfgdb run`: the options are checked and the image and script read before
// the foundation is built, and the script is parsed as a whole before the
// module starts, so bad input never leaves a half-played transcript.
#include "run_command.h"
#include "ia32_run.h"

#include <CLI/CLI.hpp>
#include <cfgdb_format/database_format.h>
#include <cfgdb_format/le_bytes.h>
#include <cfgdb_readback/live_state.h>
#include <cfgdb_host/write_file.h>
#include <cfgdb_script/script.h>

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <utility>
#include <variant>
#include <optional>
#include <span>
#include <string>

#include "fault_report.h"
#include "memory_dump.h"
#include "module/entry/entry.h"
#include "run_inputs.h"
#include "run_checks.h"
#include "run_options.h"
#include "run_watch.h"
#include "sim/foundation.h"
#include "sim/start_module.h"
#include "sim_script_host.h"

namespace cfgdb::cli {
namespace {

void WriteTo(VOID *Context, const CHAR8 *Text, UINTN Length) {
  std::fwrite(Text, 1, Length, static_cast<std::FILE *>(Context));
}

void AppendTo(VOID *Context, const CHAR8 *Text, UINTN Length) {
  static_cast<std::string *>(Context)->append(Text, Length);
}

// The operations a script can name, from the player's own table.
std::string OperationList(CFGDB_SCRIPT_OPERATIONS Which) {
  std::string Text;
  const CFGDB_SCRIPT_SINK Sink = {AppendTo, &Text};
  CfgdbScriptWriteOperations(Which, &Sink);
  return Text;
}

// Breaks Text into lines of at most Width characters at spaces.
std::string Wrapped(const std::string &Text, std::size_t Width) {
  std::string Out;
  std::size_t LineStart = 0;
  std::size_t Start = 0;
  while (Start < Text.size()) {
    std::size_t End = Text.find(' ', Start);
    if (End == std::string::npos) {
      End = Text.size();
    }
    const std::size_t Lead = Out.size() == LineStart ? 0 : 1;
    if (Out.size() - LineStart + Lead + (End - Start) > Width && Out.size() != LineStart) {
      Out += '\n';
      LineStart = Out.size();
    } else if (Lead != 0) {
      Out += ' ';
    }
    Out.append(Text, Start, End - Start);
    Start = End + 1;
  }
  return Out;
}

}  // namespace

namespace {

// What a run needs before anything plays: the options checked, the image
// and the script read, the script parsed as a whole.
struct PreparedRun {
  RunOptions Options;
  CheckedRunOptions Checked;
  RunInputs Inputs;
  std::string ScriptName;
  std::unique_ptr<std::uint64_t[]> Arena;
  const CFGDB_SCRIPT *Script = nullptr;
};

// Answers 0 when the run is ready, else the exit status after a message.
int PrepareRun(const RunOptions &Given, PreparedRun *Run) {
  Run->Options = Given;
  RunOptions &Options = Run->Options;
  if (const ErrorOr<void> Distinct = host::CheckDistinctFiles(
          {{"IMAGE", Options.Image}, {"SCRIPT", Options.Script}, {"--source", Options.Source}},
          {{"the transcript", "-"},
           {"--dump-memory", Options.DumpMemory},
           {"--dump-memory's sidecar",
            Options.DumpMemory.empty() ? std::string() : readback::SidecarPath(Options.DumpMemory)}});
      Distinct.IsError()) {
    std::fprintf(stderr, "cfgdb run: %s\n", Distinct.GetError().Message.c_str());
    return 2;
  }
  // With names, the board is read first: the options may name its tokens.
  const bool Named = RunHasNames(Options);
  if (Named && !ReadRunImage(Options, &Run->Inputs)) {
    return 2;
  }
  if (!NameRunOptions(&Options, Named ? &Run->Inputs.Board : nullptr)) {  // a source's names in the options
    return 2;
  }
  if (!CheckRunOptions(Options, &Run->Checked)) {
    return 2;
  }
  if ((!Named && !ReadRunImage(Options, &Run->Inputs)) || !ReadRunScript(Options, &Run->Inputs)) {
    return 2;
  }
  if (!Options.Unchecked && !ImagePassesCheck(Options.Image, Run->Inputs.Board.Image)) {
    return 2;
  }
  // The whole script is parsed before anything runs.
  Run->ScriptName = Options.Script == "-" ? "stdin" : Options.Script;
  const std::string &Text = Run->Inputs.Script;
  const CFGDB_SCRIPT_SINK Errors = {WriteTo, stderr};
  const std::size_t ArenaBytes = CfgdbScriptArenaBytes(Text.size());
  Run->Arena.reset(new std::uint64_t[ArenaBytes / 8 + 1]);
  Run->Script =
      CfgdbScriptParse(Text.data(), Text.size(), Run->ScriptName.c_str(), Run->Arena.get(), ArenaBytes, &Errors);
  return Run->Script == nullptr ? 2 : 0;
}

// The simulated foundation's store and memory as --fixed and --var fill
// them; answers false after a message for fixed bytes it cannot map.
bool FillFoundation(const CheckedRunOptions &Checked, sim::Foundation &Foundation) {
  for (const FixedOption &Region : Checked.Fixed) {
    if (Region.Bytes.empty()) {
      continue;
    }
    if (const ErrorOr<void> Placed = Foundation.Fixed().Place(Region.Address, Region.Bytes); Placed.IsError()) {
      OptionFault("--fixed", Region.Text, Placed.GetError().Message);
      return false;
    }
  }
  for (const VariableOption &Variable : Checked.Variables) {
    Foundation.Variables().Set(Variable.Guid, std::string_view(Variable.Name), Variable.Data);
  }
  return true;
}

// Starts the module on the host and plays the script; the transcript goes
// to standard output, or to the held transcript of an IA-32 run. Answers 0
// when it played through, else the exit status after a message.
int PlayOnHost(const PreparedRun &Run, sim::Foundation &Foundation, CFGDB_SCRIPT_HOST &Host, Ia32Inputs *Ia32) {
  const std::span<const std::uint8_t> ImageBytes(Run.Inputs.Board.Image);
  const EFI_PEI_FILE_HANDLE File = Foundation.AddModuleFile(ImageBytes);
  const EFI_STATUS EntryStatus = sim::StartModule(Foundation, ConfigServiceEntry, File);
  if (EntryStatus != EFI_SUCCESS) {
    std::fprintf(stderr, "cfgdb run: the entry point failed: %s\n",
                 EntryFailureReason(EntryStatus, ImageBytes).c_str());
  }
  const CFGDB_SCRIPT_SINK Errors = {WriteTo, stderr};
  if (!CfgdbScriptCheck(Run.Script, &Host, &Errors)) {
    return 2;
  }
  const UINT8 *Db = Host.FindDatabase(Host.Context);
  RunWatch Watch(Foundation.Fixed(), Run.ScriptName.c_str());
  Watch.Attach(&Host, Db == nullptr ? std::span<const std::uint8_t>() : std::span(Db, DatabaseLength(Db)));

  // The IA-32 run first plays on the host with the same checks, its
  // transcript held back: a run the host stops is stopped there alike, so
  // both transcripts stay the same.
  const CFGDB_SCRIPT_SINK Transcript = Ia32 != nullptr ? Ia32->Held.Sink() : CFGDB_SCRIPT_SINK{WriteTo, stdout};
  // Line by line, so that the lines before a fault in the module are seen.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  {
    std::optional<FaultReportDuringPlay> Faults;
    if (Run.Options.ReportFaults) {
      Faults.emplace(Run.ScriptName.c_str(), Watch.Line(), Db, Ia32 != nullptr ? Ia32->Held.Descriptor() : -1);
    }
    CfgdbScriptPlay(Run.Script, &Host, EntryStatus, &Transcript);
  }
  std::fflush(stdout);
  if (!Watch.StopMessage().empty()) {
    if (Ia32 != nullptr) {
      (void)Ia32->Held.CopyTo(STDOUT_FILENO);
    }
    std::fprintf(stderr, "cfgdb run: %s\n", Watch.StopMessage().c_str());
    return 2;
  }
  return 0;
}

// The host foundation's HOB list after the play, as `inspect --memory`
// reads it: from its first HOB through its end HOB, with the recorders'
// addresses named in the sidecar.
ErrorOr<void> DumpHostMemory(const std::string &Path, sim::Foundation &Foundation, const CFGDB_SCRIPT_HOST &Host) {
  const sim::HobList &Hobs = Foundation.Hobs();
  const std::uint32_t Base = U32FromAddress(Hobs.First());
  return WriteMemoryDump(Path, std::span<const std::uint8_t>(Hobs.First(), Hobs.Used()), Base, Base, "cfgdb run",
                         RecorderSymbols([&Host](std::uint32_t N) {
                           return U32FromAddress(reinterpret_cast<const VOID *>(CfgdbScriptRecorder(&Host, N)));
                         }));
}

}  // namespace

int Run(const RunOptions &Given) {
  PreparedRun Prepared;
  if (const int Status = PrepareRun(Given, &Prepared); Status != 0) {
    return Status;
  }
  std::optional<Ia32Inputs> Ia32;
  if (Prepared.Options.Ia32) {
    std::variant<Ia32Inputs, int> Made =
        PrepareIa32Run(Prepared.Options, Prepared.Inputs.Board.Image, Prepared.Inputs.Script, Prepared.ScriptName);
    if (const int *Status = std::get_if<int>(&Made)) {
      return *Status;
    }
    Ia32 = std::move(std::get<Ia32Inputs>(Made));
  }
  sim::Foundation Foundation(Prepared.Checked.Setup);
  if (!FillFoundation(Prepared.Checked, Foundation)) {
    return 2;
  }
  CFGDB_SCRIPT_HOST Host = SimScriptHost(Foundation);
  if (const int Status = PlayOnHost(Prepared, Foundation, Host, Ia32 ? &*Ia32 : nullptr); Status != 0) {
    return Status;
  }
  if (Ia32) {
    return RunIa32(*Ia32);
  }
  if (!Prepared.Options.DumpMemory.empty()) {
    if (const ErrorOr<void> Dumped = DumpHostMemory(Prepared.Options.DumpMemory, Foundation, Host); Dumped.IsError()) {
      std::fprintf(stderr, "cfgdb run: --dump-memory: %s\n", Dumped.GetError().Message.c_str());
      return 1;
    }
  }
  return 0;
}

void AddRunCommand(CLI::App &app) {
  auto Options = std::make_shared<RunOptions>();
  CLI::App *Command = app.add_subcommand("run", "Start the module on an image and play a call script against it");
  Command
      ->add_option("IMAGE", Options->Image,
                   "The database image: the bytes of the module's raw section, as `cfgdb compile` writes them; "
                   "or an image source (.toml) compiled on the fly; - for standard input.")
      ->required()
      ->type_name("FILE");
  Command
      ->add_option("SCRIPT", Options->Script,
                   "The call script, one member call or command a line; - or absent: standard input.")
      ->type_name("FILE");
  Command
      ->add_option("--hobs-before", Options->HobsBefore,
                   "Put N unrelated GUID-extension HOBs (8 data bytes each) in the HOB list after the "
                   "handoff HOB and before the module's own, so that lookups must walk past them. Default 0.")
      ->type_name("N");
  Command
      ->add_option("--var", Options->Variables,
                   "A UEFI variable in the store before start: vendor GUID, ASCII name (stored as "
                   "NUL-terminated UTF-16) and data bytes in hex; GUID:NAME= exists with no data. Repeatable.")
      ->type_name("GUID:NAME=HEX")
      ->allow_extra_args(false);
  Command->add_flag("--no-variable-service", Options->NoVariableService,
                    "Never install the read-only variable interface, so every variable-backed read falls back "
                    "to its default.");
  Command
      ->add_option("--pool", Options->Pool,
                   "Capacity of the pre-memory pool in bytes. Each allocation takes its size rounded up to a "
                   "multiple of 8; one that does not fit fails. Default 65536.")
      ->type_name("BYTES");
  Command
      ->add_option("--fixed", Options->Fixed,
                   "Place the bytes HEX at absolute 32-bit address ADDR in read-only memory, for fixed-address "
                   "tokens; 0x00800000 to 0x00FFFFFF always work. Repeatable.")
      ->type_name("ADDR=HEX")
      ->allow_extra_args(false);
  Command
      ->add_option("--dump-memory", Options->DumpMemory,
                   "After the script, write the foundation's memory holding the HOB list (with --ia32, the boot "
                   "stub's heap) to FILE, raw from its base, and FILE.json beside it with the base, for `cfgdb "
                   "inspect --memory FILE`.")
      ->type_name("FILE");
  Command->add_flag("--unchecked", Options->Unchecked,
                    "Play IMAGE even when it breaks rules of the format (`cfgdb check` lists them), for tests of "
                    "odd images. Without it such an image is refused with check's lines and nothing is played.");
  const std::string ScriptLines = "Numbers are decimal or 0x hex. Script lines: " + OperationList(CfgdbScriptMembers) +
                                  ". An x. prefix sends a standard member through the extended table. Commands: " +
                                  OperationList(CfgdbScriptCommands) + ". # starts a comment.";
  AddIa32Options(Command, Options.get());
  AddNameOptions(Command, Options.get());
  Command
      ->add_option("--source", Options->Source,
                   "The image source IMAGE was compiled from: its token and space names then work as with a "
                   "source as IMAGE.")
      ->type_name("SOURCE.toml");
  Command->footer(
      "Starts the module on IMAGE inside a simulated PEI foundation, plays SCRIPT (standard input when absent\n"
      "or -) against its two interfaces as a consumer module would, and prints the transcript: `entry STATUS`,\n"
      "then one line per script line (docs/run-transcript.md).\n\n" +
      Wrapped(ScriptLines, 105) +
      "\n\nExit status: 0 after a played script, whatever the members answered; 2 for bad input, with a message\n"
      "on standard error: a bad option or script line, an unreadable file, an image that breaks the format's\n"
      "rules, an unmappable address (nothing played), or a getter reading a fixed-address byte that no --fixed\n"
      "filled (the run stops before that line); 1 when the --ia32 firmware run fails or the --dump-memory\n"
      "dump cannot be written; 3 when the module faults during play, with the address and the script line.\n"
      "See docs/run-transcript.md, docs/ia32-run.md and docs/inspect.md (--dump-memory).");
  Command->callback([Options]() {
    Options->ReportFaults = true;
    const int Status = Run(*Options);
    if (Status != 0) {
      throw CLI::RuntimeError(Status);
    }
  });
}

}  // namespace cfgdb::cli
