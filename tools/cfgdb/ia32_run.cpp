#include "ia32_run.h"

#include <CLI/CLI.hpp>
#include <cfgdb_script/text.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "boot/layout.h"
#include "boot/run_config.h"
#include "pack/module_file.h"
#include "pack_command.h"
#include <cfgdb_format/le_bytes.h>
#include <cfgdb_host/read_file.h>
#include <cfgdb_host/hex.h>

extern char **environ;

namespace cfgdb::cli {
namespace {

constexpr std::size_t kMaxModuleBytes = 16u << 20;
constexpr int kDefaultTimeoutSeconds = 60;

int Refuse(const std::string &Message, int Status) {
  std::fprintf(stderr, "cfgdb run --ia32: %s\n", Message.c_str());
  return Status;
}

script::Span SpanOf(std::string_view Text) { return {Text.data(), Text.size()}; }

std::vector<std::uint8_t> HexBytes(std::string_view Text) {
  UINTN Length = 0;
  script::ParseHex(SpanOf(Text), nullptr, &Length);
  std::vector<std::uint8_t> Bytes(Length);
  script::ParseHex(SpanOf(Text), Bytes.data(), &Length);
  return Bytes;
}

void Append32(std::vector<std::uint8_t> *Out, std::uint32_t Value) {
  Out->resize(Out->size() + 4);
  WriteU32(Out->data() + Out->size() - 4, Value);
}

void AppendPadded(std::vector<std::uint8_t> *Out, const void *Bytes, std::size_t Length) {
  const auto *At = static_cast<const std::uint8_t *>(Bytes);
  Out->insert(Out->end(), At, At + Length);
  Out->resize(boot::RunAlign4(static_cast<std::uint32_t>(Out->size())), 0);
}

std::uint32_t Number(const std::string &Text) {
  UINT64 Value = 0;
  script::ParseNumber(SpanOf(Text), 32, &Value);
  return static_cast<std::uint32_t>(Value);
}

// The run file (boot/run_config.h) from options already checked by `cfgdb
// run`; a fixed region on the stub's own pages or the volume's is refused
// here, as the host run refuses one it cannot map.
ErrorOr<std::vector<std::uint8_t>> BuildRunFile(const RunOptions &Options, std::uint32_t Base,
                                                std::uint32_t VolumeLength, std::string_view Script,
                                                const std::string &ScriptName) {
  std::vector<std::uint8_t> Out;
  for (const std::uint32_t Field :
       {boot::kRunMagic, boot::kRunVersion, Base, Number(Options.HobsBefore), Number(Options.Pool),
        static_cast<std::uint32_t>(Options.NoVariableService ? 0 : 1), static_cast<std::uint32_t>(Options.Fixed.size()),
        static_cast<std::uint32_t>(Options.Variables.size()), static_cast<std::uint32_t>(ScriptName.size()),
        static_cast<std::uint32_t>(Script.size())}) {
    Append32(&Out, Field);
  }
  for (const std::string &Fixed : Options.Fixed) {
    const std::size_t Equals = Fixed.find('=');
    const std::uint32_t Address = Number(Fixed.substr(0, Equals));
    const std::vector<std::uint8_t> Bytes = HexBytes(std::string_view(Fixed).substr(Equals + 1));
    for (std::uint64_t Page = Address & ~(boot::kPageSize - 1); Page < std::uint64_t{Address} + Bytes.size();
         Page += boot::kPageSize) {
      const auto Page32 = static_cast<std::uint32_t>(Page);
      if (boot::IsStubPage(Page32) || (Page32 >= Base && Page32 - Base < VolumeLength)) {
        return Error{"--fixed '" + Fixed + "': cannot map " + host::Hex32(Address) + ": page " + host::Hex32(Page32) +
                     " is used by the IA-32 boot stub or the volume"};
      }
    }
    Append32(&Out, Address);
    Append32(&Out, static_cast<std::uint32_t>(Bytes.size()));
    AppendPadded(&Out, Bytes.data(), Bytes.size());
  }
  for (const std::string &Variable : Options.Variables) {
    const std::size_t Colon = Variable.find(':');
    const std::size_t Equals = Variable.find('=', Colon + 1);
    EFI_GUID Guid;
    script::ParseGuid(SpanOf(std::string_view(Variable).substr(0, Colon)), &Guid);
    const std::string Name = Variable.substr(Colon + 1, Equals - Colon - 1);
    const std::vector<std::uint8_t> Data = HexBytes(std::string_view(Variable).substr(Equals + 1));
    std::uint8_t GuidBytes[16];
    std::memcpy(GuidBytes, &Guid, 16);
    Out.insert(Out.end(), GuidBytes, GuidBytes + 16);
    Append32(&Out, static_cast<std::uint32_t>(Name.size()));
    Append32(&Out, static_cast<std::uint32_t>(Data.size()));
    Out.insert(Out.end(), Name.begin(), Name.end());
    AppendPadded(&Out, Data.data(), Data.size());
  }
  AppendPadded(&Out, ScriptName.data(), ScriptName.size());
  AppendPadded(&Out, Script.data(), Script.size());
  return Out;
}

bool WriteFile(const std::string &Path, std::span<const std::uint8_t> Bytes) {
  std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
  Out.write(reinterpret_cast<const char *>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
  return static_cast<bool>(Out);
}

std::string ReadText(const std::string &Path) {
  std::ifstream In(Path, std::ios::binary);
  std::ostringstream Text;
  Text << In.rdbuf();
  return Text.str();
}

constexpr const char *kScratchFiles[] = {"volume.fv", "run.bin", "stdout", "stderr", "qemu.log", "qemu.cmd"};

// The run's files: a fresh folder that goes away with the run, or, when
// CFGDB_IA32_KEEP names a folder, that one, left in place with the emulator's
// command line in qemu.cmd so the run can be repeated (under a debugger, say).
struct ScratchFolder {
  std::string Path;
  bool Keep = false;
  ScratchFolder() {
    if (const char *Kept = std::getenv("CFGDB_IA32_KEEP"); Kept != nullptr && *Kept != 0) {
      Path = Kept;
      Keep = true;
      mkdir(Kept, 0755);
      return;
    }
    char Template[] = "/tmp/cfgdb-ia32-XXXXXX";
    if (mkdtemp(Template) != nullptr) {
      Path = Template;
    }
  }
  ~ScratchFolder() {
    if (Path.empty() || Keep) {
      return;
    }
    for (const char *Name : kScratchFiles) {
      unlink((Path + "/" + Name).c_str());
    }
    rmdir(Path.c_str());
  }
  std::string operator/(const char *Name) const { return Path + "/" + Name; }
};

int TimeoutSeconds() {
  const char *Text = std::getenv("CFGDB_IA32_TIMEOUT");
  const int Seconds = Text == nullptr ? 0 : std::atoi(Text);
  return Seconds > 0 ? Seconds : kDefaultTimeoutSeconds;
}

std::string Quoted(const std::vector<std::string> &Words) {
  std::string Line;
  for (const std::string &Word : Words) {
    Line += (Line.empty() ? "'" : " '") + Word + "'";
  }
  return Line + "\n";
}

struct EmulatorEnd {
  int SpawnError = 0;  // errno of a failed start
  bool TimedOut = false;
  int Status = 0;  // as waitpid reports it
};

// Starts the emulator with its own output in Log and waits for it, at most
// TimeoutSeconds; on time-out the emulator (our own child) is killed.
EmulatorEnd RunEmulator(std::vector<std::string> Arguments, const std::string &Log, int Timeout) {
  std::vector<char *> Argv;
  for (std::string &Argument : Arguments) {
    Argv.push_back(Argument.data());
  }
  Argv.push_back(nullptr);
  posix_spawn_file_actions_t Actions;
  posix_spawn_file_actions_init(&Actions);
  posix_spawn_file_actions_addopen(&Actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&Actions, STDOUT_FILENO, Log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&Actions, STDOUT_FILENO, STDERR_FILENO);
  EmulatorEnd End;
  pid_t Child = 0;
  End.SpawnError = posix_spawnp(&Child, Argv[0], &Actions, nullptr, Argv.data(), environ);
  posix_spawn_file_actions_destroy(&Actions);
  if (End.SpawnError != 0) {
    return End;
  }
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(Timeout);
  for (;;) {
    const pid_t Done = waitpid(Child, &End.Status, WNOHANG);
    if (Done == Child || (Done < 0 && errno != EINTR)) {
      return End;
    }
    if (std::chrono::steady_clock::now() > Deadline) {
      kill(Child, SIGKILL);
      waitpid(Child, &End.Status, 0);
      End.TimedOut = true;
      return End;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace

void AddIa32Options(CLI::App *Command, RunOptions *Options) {
  CLI::Option *Ia32 = Command->add_flag(
      "--ia32", Options->Ia32,
      "Run the module's real firmware instead: pack IMAGE into a firmware volume and play the script in "
      "qemu-system-i386 under the IA-32 boot stub. The transcript is the same; exit status 1 when the firmware "
      "run fails (an exception, QEMU missing or timed out after CFGDB_IA32_TIMEOUT seconds, default 60).");
  Command->add_option("--base", Options->Base, "With --ia32: the address the volume is mapped at. Default 0xFFF00000.")
      ->type_name("BASE")
      ->needs(Ia32);
  Command
      ->add_option("--module", Options->Module,
                   "With --ia32: the module's PE32 image to pack instead of the built one.")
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
  const std::string Stub = CFGDB_BOOT_STUB;
  const std::string ModulePath = Options.Module.empty() ? BuiltModuleImage() : Options.Module;
  if (Stub.empty() || ModulePath.empty()) {
    return Refuse("this build has no firmware (configure with CFGDB_FIRMWARE=ON, as the host preset does)", 2);
  }
  ErrorOr<std::vector<std::uint8_t>> Module = host::ReadFileBytes(ModulePath, kMaxModuleBytes);
  if (Module.IsError()) {
    return Refuse("module image: " + Module.GetError().Message, 2);
  }
  ErrorOr<std::vector<pack::AddedFile>> Added = ReadAddedFiles(Options.Add);
  if (Added.IsError()) {
    return Refuse(Added.GetError().Message, 2);
  }
  // The smaller TE form, as a board's flash would hold it.
  ErrorOr<pack::ModuleVolume> Packed =
      pack::BuildModuleVolume(Image, Module.Value(), Base, Added.Value(), pack::ImageForm::Te);
  if (Packed.IsError()) {
    return Refuse("'" + ModulePath + "': " + Packed.GetError().Message, 2);
  }
  const pack::ModuleVolume &Volume = Packed.Value();
  ErrorOr<std::vector<std::uint8_t>> Built =
      BuildRunFile(Options, Base, static_cast<std::uint32_t>(Volume.Bytes.size()), Script, ScriptName);
  if (Built.IsError()) {
    std::fprintf(stderr, "cfgdb run: %s\n", Built.GetError().Message.c_str());
    return 2;
  }
  return Ia32Inputs{Stub, Volume.Bytes, Built.ReleaseValue()};
}

int RunIa32(const Ia32Inputs &Inputs) {
  const std::string &Stub = Inputs.Stub;
  const ScratchFolder Scratch;
  if (Scratch.Path.empty()) {
    return Refuse(std::string("cannot make a scratch folder in /tmp: ") + std::strerror(errno), 1);
  }
  if (!WriteFile(Scratch / "volume.fv", Inputs.Volume) || !WriteFile(Scratch / "run.bin", Inputs.RunFile)) {
    return Refuse("cannot write the volume and run file in " + Scratch.Path, 1);
  }

  const char *QemuFromEnvironment = std::getenv("CFGDB_QEMU");
  const std::string Qemu = QemuFromEnvironment != nullptr ? QemuFromEnvironment : "qemu-system-i386";
  // The stub is a multiboot kernel; the volume and the run file are its two
  // modules. COM1 is the transcript, COM2 standard error, and the stub leaves
  // through isa-debug-exit. Nothing waits for input: there is none.
  const std::vector<std::string> Arguments = {Qemu,
                                              "-nodefaults",
                                              "-display",
                                              "none",
                                              "-no-reboot",
                                              "-accel",
                                              "tcg",
                                              "-m",
                                              std::to_string(boot::kRamBytes >> 20),
                                              "-kernel",
                                              Stub,
                                              "-initrd",
                                              (Scratch / "volume.fv") + "," + (Scratch / "run.bin"),
                                              "-serial",
                                              "file:" + (Scratch / "stdout"),
                                              "-serial",
                                              "file:" + (Scratch / "stderr"),
                                              "-device",
                                              "isa-debug-exit,iobase=0xf4,iosize=0x04"};
  if (Scratch.Keep) {
    const std::string Line = Quoted(Arguments);
    WriteFile(Scratch / "qemu.cmd", {reinterpret_cast<const std::uint8_t *>(Line.data()), Line.size()});
  }
  const int Timeout = TimeoutSeconds();
  const EmulatorEnd End = RunEmulator(Arguments, Scratch / "qemu.log", Timeout);
  if (End.SpawnError != 0) {
    return Refuse("cannot start " + Qemu + ": " + std::strerror(End.SpawnError) +
                      " (Debian: apt-get install qemu-system-x86; CFGDB_QEMU names another)",
                  1);
  }

  // What the stub wrote, also when it was cut short.
  const std::string Transcript = ReadText(Scratch / "stdout");
  const std::string Errors = ReadText(Scratch / "stderr");
  std::fwrite(Transcript.data(), 1, Transcript.size(), stdout);
  std::fflush(stdout);
  std::fwrite(Errors.data(), 1, Errors.size(), stderr);
  if (End.TimedOut) {
    return Refuse("timed out: " + Qemu + " did not finish within " + std::to_string(Timeout) +
                      " seconds (CFGDB_IA32_TIMEOUT sets the limit)",
                  1);
  }
  // isa-debug-exit makes QEMU exit with 2 * code + 1 (boot/run_config.h).
  const int Code = WIFEXITED(End.Status) ? WEXITSTATUS(End.Status) : -1;
  switch (Code) {
    case 2 * static_cast<int>(boot::StubExit::Played) + 1:
      return 0;
    case 2 * static_cast<int>(boot::StubExit::BadInput) + 1:
      return 2;
    case 2 * static_cast<int>(boot::StubExit::Failed) + 1:
      return 1;
    default:
      break;
  }
  const std::string Why = WIFSIGNALED(End.Status) ? "was killed by signal " + std::to_string(WTERMSIG(End.Status))
                                                  : "exited with status " + std::to_string(Code);
  return Refuse(Qemu + " " + Why +
                    " before the boot stub reported (a triple fault ends it so): " + ReadText(Scratch / "qemu.log"),
                1);
}

}  // namespace cfgdb::cli
