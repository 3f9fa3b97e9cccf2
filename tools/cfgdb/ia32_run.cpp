// `cfgdb run --ia32` from end to end: the options it adds, the settings only
// the firmware run refuses (checked before anything plays), the volume and
// run file built for it, and the run itself: the run's files made, the
// emulator started and followed, and its end turned into cfgdb's exit status
// and message. The parts live beside it: ia32_run_config (the run file the
// stub reads), ia32_run_files (the run's files, kept or unnamed),
// ia32_emulator (the emulator process and its lifetime), ia32_transcript (the
// host play's transcript and the comparison with it); the memory dump stream
// is saved by memory_dump.
#include "ia32_run.h"

#include <CLI/CLI.hpp>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "boot/run_config.h"
#include "firmware_files.h"
#include "ia32_emulator.h"
#include "ia32_run_config.h"
#include "ia32_run_files.h"
#include "ia32_transcript.h"
#include "memory_dump.h"
#include "option_words.h"
#include "pack/module_file.h"
#include "pack_command.h"
#include <cfgdb_host/hex.h>
#include <cfgdb_host/read_file.h>

namespace cfgdb::cli {
namespace {

using ia32::Emulator;
using ia32::FdPath;
using ia32::Outcome;
using ia32::OwnedFd;
using ia32::RunFiles;
using ia32::SignalsDuringRun;
using ia32::TranscriptComparison;

constexpr int kDefaultTimeoutSeconds = 60;
// A day: anything longer is a typing error, not a time-out.
constexpr int kMaxTimeoutSeconds = 86400;

int Refuse(const std::string &Message, int Status) {
  std::fprintf(stderr, "cfgdb run --ia32: %s\n", Message.c_str());
  return Status;
}

// CFGDB_IA32_TIMEOUT: seconds, a positive number; absent, the default.
ErrorOr<double> TimeoutSeconds() {
  const char *Text = std::getenv("CFGDB_IA32_TIMEOUT");
  if (Text == nullptr) {
    return static_cast<double>(kDefaultTimeoutSeconds);
  }
  char *End = nullptr;
  errno = 0;
  const double Seconds = std::strtod(Text, &End);
  if (*Text == 0 || End == nullptr || *End != 0 || errno != 0 || !(Seconds > 0) || Seconds > kMaxTimeoutSeconds) {
    return Error{"CFGDB_IA32_TIMEOUT '" + std::string(Text) + "': not a positive number of seconds (at most " +
                 std::to_string(kMaxTimeoutSeconds) + ")"};
  }
  return Seconds;
}

std::string SecondsText(double Seconds) {
  char Text[32];
  std::snprintf(Text, sizeof Text, "%g", Seconds);
  return Text;
}

}  // namespace

void AddIa32Options(CLI::App *Command, RunOptions *Options) {
  CLI::Option *Ia32 = Command->add_flag(
      "--ia32", Options->Ia32,
      "Run the module's real firmware instead: pack IMAGE into a firmware volume and play the script in "
      "qemu-system-i386 under the IA-32 boot stub. The transcript is the same; exit status 1 when the firmware "
      "run fails (an exception, QEMU missing, ending on its own or timed out after CFGDB_IA32_TIMEOUT seconds, "
      "default 60, or a transcript that differs from the host run's).");
  Command
      ->add_option("--base", Options->Base,
                   "With --ia32: the address the volume is mapped at, a 4 KiB multiple clear of the boot stub's "
                   "own ranges below 0x10000000 (except 0x00800000-0x00FFFFFF). Default 0xFFF00000.")
      ->type_name("BASE")
      ->needs(Ia32);
  Command
      ->add_option("--module", Options->Module,
                   "With --ia32: the module's PE32 image to pack instead of cfgdb_module.efi beside this program "
                   "(installed, or in its build folder), else in the folder that CFGDB_FIRMWARE_DIR names.")
      ->type_name("FILE")
      ->needs(Ia32);
  Command
      ->add_option("--boot-stub", Options->BootStub,
                   "With --ia32: the IA-32 boot stub to start instead of cfgdb_boot_stub.elf, found as the module "
                   "is.")
      ->type_name("FILE")
      ->needs(Ia32);
  Command
      ->add_option("--add", Options->Add,
                   "With --ia32: a further firmware file (.ffs) in the volume ahead of the module, dispatched by "
                   "its dependency expression before the script plays (docs/consumer-peim.md). Repeatable.")
      ->type_name("FILE")
      ->allow_extra_args(false)
      ->needs(Ia32);
}

namespace {

// The module's image, read, and the boot stub, found readable.
struct Firmware {
  std::string ModulePath;
  std::string Stub;
  std::vector<std::uint8_t> Module;
};

// Finds and reads the module's image and the boot stub; the exit status 2
// after a message when either is missing or unreadable.
std::variant<Firmware, int> ReadFirmware(const RunOptions &Options) {
  ErrorOr<std::string> ModuleFound = FindFirmwareFile(FirmwareFile::ModuleImage, Options.Module, "--module");
  if (ModuleFound.IsError()) {
    return Refuse(ModuleFound.GetError().Message, 2);
  }
  ErrorOr<std::string> StubFound = FindFirmwareFile(FirmwareFile::BootStub, Options.BootStub, "--boot-stub");
  if (StubFound.IsError()) {
    return Refuse(StubFound.GetError().Message, 2);
  }
  Firmware Found{ModuleFound.ReleaseValue(), StubFound.ReleaseValue(), {}};
  ErrorOr<std::vector<std::uint8_t>> Module = host::ReadFileBytes(Found.ModulePath, host::kMaxInputBytes);
  if (Module.IsError()) {
    return Refuse("module image: " + Module.GetError().Message, 2);
  }
  Found.Module = Module.ReleaseValue();
  // The emulator loads the stub itself; one it cannot read is named here,
  // as bad input, rather than in the emulator's words after it started.
  if (const ErrorOr<std::vector<std::uint8_t>> Readable = host::ReadFileBytes(Found.Stub, host::kMaxInputBytes);
      Readable.IsError()) {
    return Refuse("boot stub: " + Readable.GetError().Message, 2);
  }
  return Found;
}

// IMAGE packed with the module, in its TE form, and the --add files into a
// volume at Base clear of the stub's own ranges; the exit status 2 after a
// message when it cannot be.
std::variant<pack::ModuleVolume, int> PackVolume(const RunOptions &Options, std::span<const std::uint8_t> Image,
                                                 const Firmware &Found, std::uint32_t Base) {
  ErrorOr<std::vector<pack::AddedFile>> Added = ReadAddedFiles(Options.Add);
  if (Added.IsError()) {
    return Refuse(Added.GetError().Message, 2);
  }
  // The smaller TE form, as a board's flash would hold it.
  ErrorOr<pack::ModuleVolume> Packed =
      pack::BuildModuleVolume(Image, Found.Module, Base, Added.Value(), pack::ImageForm::Te);
  if (Packed.IsError()) {
    // A volume that packs at the default base but not at this one fails for
    // its base.
    const bool ForItsBase = Base != pack::kDefaultVolumeBase &&
                            !pack::BuildModuleVolume(Image, Found.Module, pack::kDefaultVolumeBase).IsError();
    std::fprintf(stderr, "cfgdb run: %s: %s\n",
                 ForItsBase ? ("--base '" + Options.Base + "'").c_str() : ("'" + Found.ModulePath + "'").c_str(),
                 Packed.GetError().Message.c_str());
    return 2;
  }
  const auto VolumeLength = static_cast<std::uint32_t>(Packed.Value().Bytes.size());
  if (const std::string Collision = ia32::VolumeCollision(Base, VolumeLength); !Collision.empty()) {
    std::fprintf(stderr, "cfgdb run: --base '%s': %s\n",
                 Options.Base.empty() ? host::Hex32(Base).c_str() : Options.Base.c_str(), Collision.c_str());
    return 2;
  }
  return Packed.ReleaseValue();
}

// Writes the emulator's command line for the same run by hand, its outputs
// in the kept folder.
ErrorOr<void> WriteCommandLine(const std::string &Qemu, const Ia32Inputs &Inputs, const RunFiles &Files) {
  const std::string Line =
      ia32::Quoted(ia32::EmulatorArgumentsOfRun(Qemu, Inputs.Stub, Files, Files / "stdout", Files / "stderr"));
  ErrorOr<OwnedFd> Command = ia32::CreateKeptFile(Files / "qemu.cmd");
  if (Command.IsError() || !ia32::WriteAll(Command.Value().Get(), Line.data(), Line.size()) ||
      !Command.Value().Close()) {
    return Error{"cannot write " + (Files / "qemu.cmd") + ": " + std::strerror(errno)};
  }
  return {};
}

// Closes the kept copies of the outputs; the exit status 1 after a message
// when one of them, or an output itself, lost a write.
int CheckOutputs(RunFiles *Files, Outcome *Result) {
  for (OwnedFd *Kept : {&Files->KeptTranscript, &Files->KeptErrors, &Files->KeptLog}) {
    if (!Kept->Close() && Result->WriteError == 0) {
      Result->WriteError = errno;
    }
  }
  if (Result->WriteError != 0) {
    return Refuse(std::string("cannot write the run's output") +
                      (Files->Keep.empty() ? "" : " or its kept copy in " + Files->Keep) + ": " +
                      std::strerror(Result->WriteError),
                  1);
  }
  return 0;
}

// The status of a run the stub reports played: 0 when the transcript is the
// host's and the memory dump, if asked for, is saved; else 1 after a message.
int PlayedStatus(const Ia32Inputs &Inputs, const RunFiles &Files, const TranscriptComparison &Comparison) {
  if (Comparison.Differs()) {
    return Refuse("the firmware's transcript differs from the host run's at line " + std::to_string(Comparison.Line()) +
                      "; " + Files.Named(),
                  1);
  }
  if (Comparison.CutShort()) {
    return Refuse("the firmware's transcript stops short: line " + std::to_string(Comparison.Line()) +
                      " of the host run's is missing or incomplete; " + Files.Named(),
                  1);
  }
  if (!Inputs.DumpMemory.empty()) {
    const ErrorOr<void> Written =
        SaveDumpStream(Files.Keep.empty() ? FdPath(Files.Memory.Get()) : Files.MemoryPath, Inputs.DumpMemory);
    if (Written.IsError()) {
      return Refuse(Written.GetError().Message + "; " + Files.Named(), 1);
    }
  }
  return 0;
}

// The exit status for how the emulator ended, after a message when the run
// failed.
int EndStatus(const std::string &Qemu, const Ia32Inputs &Inputs, const RunFiles &Files, const Outcome &Result,
              const TranscriptComparison &Comparison) {
  if (Result.End.TimedOut) {
    return Refuse("timed out: " + Qemu + " did not finish within " + SecondsText(Inputs.TimeoutSeconds) +
                      " seconds (CFGDB_IA32_TIMEOUT sets the limit); " + Files.Named(),
                  1);
  }
  const int Status = Result.End.Status;
  const int Code = WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
  if (Code == boot::EmulatorStatus(boot::StubExit::BadInput)) {
    return 2;
  }
  if (Code == boot::EmulatorStatus(boot::StubExit::Failed)) {
    std::fprintf(stderr, "cfgdb run --ia32: %s\n", Files.Named().c_str());
    return 1;
  }
  if (Code == boot::EmulatorStatus(boot::StubExit::Played)) {
    return PlayedStatus(Inputs, Files, Comparison);
  }
  const std::string Why = WIFSIGNALED(Status) ? "was killed by signal " + std::to_string(WTERMSIG(Status))
                                              : "exited with status " + std::to_string(Code);
  std::string Message = Qemu + " " + Why + " before the boot stub reported" +
                        (Code == 0 ? " (a triple fault ends it so)" : "") + "; " + Files.Named() +
                        "; its standard error:";
  Message += Result.Log.empty() ? " (empty)" : "\n" + Result.Log;
  if (!Message.empty() && Message.back() == '\n') {
    Message.pop_back();
  }
  return Refuse(Message, 1);
}

}  // namespace

std::variant<Ia32Inputs, int> PrepareIa32Run(const RunOptions &Options, std::span<const std::uint8_t> Image,
                                             std::string_view Script, const std::string &ScriptName) {
  std::uint32_t Base = pack::kDefaultVolumeBase;
  if (!Options.Base.empty()) {
    ErrorOr<std::uint32_t> Parsed = ParseVolumeBase("--base", Options.Base);
    if (Parsed.IsError()) {
      std::fprintf(stderr, "cfgdb run: %s\n", Parsed.GetError().Message.c_str());
      return 2;
    }
    Base = Parsed.Value();
  }
  ErrorOr<double> Timeout = TimeoutSeconds();
  if (Timeout.IsError()) {
    return Refuse(Timeout.GetError().Message, 2);
  }
  std::variant<Firmware, int> Found = ReadFirmware(Options);
  if (const int *Status = std::get_if<int>(&Found)) {
    return *Status;
  }
  const Firmware &Read = std::get<Firmware>(Found);
  std::variant<pack::ModuleVolume, int> Packed = PackVolume(Options, Image, Read, Base);
  if (const int *Status = std::get_if<int>(&Packed)) {
    return *Status;
  }
  std::vector<std::uint8_t> &Volume = std::get<pack::ModuleVolume>(Packed).Bytes;
  ErrorOr<std::vector<std::uint8_t>> Built =
      ia32::BuildRunFile(Options, Base, static_cast<std::uint32_t>(Volume.size()), Script, ScriptName);
  if (Built.IsError()) {
    std::fprintf(stderr, "cfgdb run: %s\n", Built.GetError().Message.c_str());
    return 2;
  }
  Ia32Inputs Inputs{Read.Stub,       std::move(Volume), Built.ReleaseValue(),
                    Timeout.Value(), HeldTranscript(),  Options.DumpMemory};
  if (const ErrorOr<void> Opened = Inputs.Held.Open(); Opened.IsError()) {
    return Refuse(Opened.GetError().Message, 1);
  }
  return Inputs;
}

int RunIa32(const Ia32Inputs &Inputs) {
  if (Inputs.Held.WriteError() != 0) {
    return Refuse(std::string("cannot hold the host run's transcript in ") + ia32::TemporaryFolder() + ": " +
                      std::strerror(Inputs.Held.WriteError()),
                  1);
  }
  ErrorOr<RunFiles> Made = ia32::MakeRunFiles(Inputs);
  if (Made.IsError()) {
    return Refuse(Made.GetError().Message, 1);
  }
  RunFiles &Files = Made.Value();
  const char *QemuFromEnvironment = std::getenv("CFGDB_QEMU");
  const std::string Qemu = QemuFromEnvironment != nullptr ? QemuFromEnvironment : "qemu-system-i386";
  if (!Files.Keep.empty()) {
    if (const ErrorOr<void> Written = WriteCommandLine(Qemu, Inputs, Files); Written.IsError()) {
      return Refuse(Written.GetError().Message, 1);
    }
  }

  std::fflush(stdout);
  SignalsDuringRun Signals;
  int SpawnError = 0;
  ErrorOr<Emulator> Started = ia32::StartEmulator(
      ia32::EmulatorArgumentsOfRun(Qemu, Inputs.Stub, Files, FdPath(STDOUT_FILENO), FdPath(ia32::kErrorsFd)), Files,
      &SpawnError);
  if (Started.IsError()) {
    return Refuse(Started.GetError().Message, 1);
  }
  if (SpawnError != 0) {
    return Refuse("cannot start " + Qemu + ": " + std::strerror(SpawnError) +
                      " (Debian: apt-get install qemu-system-x86; CFGDB_QEMU names another)",
                  1);
  }
  TranscriptComparison Comparison(Inputs.Held);
  Outcome Result = ia32::FollowEmulator(&Started.Value(), Files, Signals.Fd(), Inputs.TimeoutSeconds, &Comparison);
  if (Result.EndingSignal != 0) {
    Signals.EndWith(Result.EndingSignal);
  }
  if (const int Failed = CheckOutputs(&Files, &Result); Failed != 0) {
    return Failed;
  }
  return EndStatus(Qemu, Inputs, Files, Result, Comparison);
}

}  // namespace cfgdb::cli
