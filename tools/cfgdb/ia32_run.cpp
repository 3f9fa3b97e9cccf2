#include "ia32_run.h"

#include <CLI/CLI.hpp>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "boot/layout.h"
#include "boot/run_config.h"
#include "option_words.h"
#include "pack/module_file.h"
#include "firmware_files.h"
#include "memory_dump.h"
#include "pack_command.h"
#include <cfgdb_format/le_bytes.h>
#include <cfgdb_host/read_file.h>
#include <cfgdb_host/hex.h>

namespace cfgdb::cli {
namespace {

constexpr int kDefaultTimeoutSeconds = 60;
// A day: anything longer is a typing error, not a time-out.
constexpr int kMaxTimeoutSeconds = 86400;

int Refuse(const std::string &Message, int Status) {
  std::fprintf(stderr, "cfgdb run --ia32: %s\n", Message.c_str());
  return Status;
}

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
  ParseOptionNumber(Text, &Value);  // checked by `cfgdb run` already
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
        static_cast<std::uint32_t>(Script.size()), static_cast<std::uint32_t>(Options.DumpMemory.empty() ? 0 : 1)}) {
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

// Writes every byte to Fd; false with errno set when a write fails.
bool WriteAll(int Fd, const void *Bytes, std::size_t Length) {
  const auto *At = static_cast<const std::uint8_t *>(Bytes);
  while (Length != 0) {
    const ssize_t Done = write(Fd, At, Length);
    if (Done < 0 && errno == EINTR) {
      continue;
    }
    if (Done <= 0) {
      if (Done == 0) {
        errno = EIO;
      }
      return false;
    }
    At += Done;
    Length -= static_cast<std::size_t>(Done);
  }
  return true;
}

// A file descriptor that closes with its owner.
class OwnedFd {
 public:
  OwnedFd() = default;
  explicit OwnedFd(int Fd) : Fd_(Fd) {}
  OwnedFd(OwnedFd &&Other) noexcept : Fd_(std::exchange(Other.Fd_, -1)) {}
  OwnedFd &operator=(OwnedFd &&Other) noexcept {
    Reset(std::exchange(Other.Fd_, -1));
    return *this;
  }
  OwnedFd(const OwnedFd &) = delete;
  OwnedFd &operator=(const OwnedFd &) = delete;
  ~OwnedFd() { Reset(-1); }
  int Release() { return std::exchange(Fd_, -1); }
  int Get() const { return Fd_; }
  bool Valid() const { return Fd_ >= 0; }
  void Reset(int Fd) {
    if (Fd_ >= 0) {
      close(Fd_);
    }
    Fd_ = Fd;
  }
  // Closes now; false with errno set when the close reports a lost write.
  bool Close() {
    const int Fd = std::exchange(Fd_, -1);
    return Fd < 0 || close(Fd) == 0;
  }

 private:
  int Fd_ = -1;
};

std::string TemporaryFolder() {
  const char *Folder = std::getenv("TMPDIR");
  return Folder != nullptr && *Folder != 0 ? Folder : "/tmp";
}

// A file with no name in the temporary folder: it goes when its last
// descriptor closes, so no end of the run, not even SIGKILL, leaves it.
ErrorOr<OwnedFd> OpenUnnamedFile() {
  const std::string Folder = TemporaryFolder();
  int Fd = open(Folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (Fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    // A file system without unnamed files: a named one, unlinked at once.
    std::string Template = Folder + "/cfgdb-ia32-XXXXXX";
    Fd = mkostemp(Template.data(), O_CLOEXEC);
    if (Fd >= 0) {
      unlink(Template.c_str());
    }
  }
  if (Fd < 0) {
    return Error{"cannot make a temporary file in " + Folder + ": " + std::strerror(errno)};
  }
  return OwnedFd(Fd);
}

// The run's files. Unnamed files unless CFGDB_IA32_KEEP names a folder: then
// the volume, the run file and every output are left there, with the
// emulator's command line in qemu.cmd, so the run can be repeated (under a
// debugger, say).
struct RunFiles {
  std::string Keep;  // the kept folder, or empty
  OwnedFd Volume;
  OwnedFd Run;
  std::string VolumePath;  // as the emulator is told
  std::string RunPath;
  // Copies of the outputs in the kept folder.
  OwnedFd KeptTranscript;
  OwnedFd KeptErrors;
  OwnedFd KeptLog;
  // With --dump-memory: where COM3 carries the stub's memory dump.
  OwnedFd Memory;
  std::string MemoryPath;

  std::string operator/(const char *Name) const { return Keep + "/" + Name; }
  std::string Named() const {
    return Keep.empty()
               ? "set CFGDB_IA32_KEEP=DIR to keep the run's files"
               : "the run's files are kept in " + Keep + " (volume.fv, run.bin, stdout, stderr, qemu.log, qemu.cmd" +
                     (MemoryPath.empty() ? ")" : ", memory.stream)");
  }
};

ErrorOr<OwnedFd> CreateKeptFile(const std::string &Path) {
  const int Fd = open(Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (Fd < 0) {
    return Error{"cannot write " + Path + ": " + std::strerror(errno)};
  }
  return OwnedFd(Fd);
}

std::string FdPath(int Fd) { return "/dev/fd/" + std::to_string(Fd); }

// Writes Bytes into a kept file, closed and checked, or into an unnamed one
// left open for the emulator to read through /dev/fd.
ErrorOr<void> WriteInput(const RunFiles &Files, const char *Name, std::span<const std::uint8_t> Bytes, OwnedFd *Fd,
                         std::string *Path) {
  if (!Files.Keep.empty()) {
    *Path = Files / Name;
    OwnedFd Out = CFGDB_TRY(CreateKeptFile(*Path));
    if (!WriteAll(Out.Get(), Bytes.data(), Bytes.size()) || !Out.Close()) {
      return Error{"cannot write " + *Path + ": " + std::strerror(errno)};
    }
    return {};
  }
  OwnedFd Writer = CFGDB_TRY(OpenUnnamedFile());
  const std::string Failed = std::string("cannot write the ") + Name + " in " + TemporaryFolder() + ": ";
  if (!WriteAll(Writer.Get(), Bytes.data(), Bytes.size())) {
    return Error{Failed + std::strerror(errno)};
  }
  // Read back through a descriptor of its own, so that the writer can be
  // closed and its close checked before the emulator reads the file.
  Fd->Reset(open(FdPath(Writer.Get()).c_str(), O_RDONLY | O_CLOEXEC));
  if (!Fd->Valid() || !Writer.Close()) {
    return Error{Failed + std::strerror(errno)};
  }
  return {};
}

// In the emulator: the volume and the run file at these descriptors, COM1
// on standard output and COM2 at kErrorsFd, its own messages on standard
// error.
constexpr int kErrorsFd = 3;
constexpr int kVolumeFd = 4;
constexpr int kRunFd = 5;
constexpr int kMemoryFd = 6;

ErrorOr<RunFiles> MakeRunFiles(const Ia32Inputs &Inputs) {
  RunFiles Files;
  if (const char *Kept = std::getenv("CFGDB_IA32_KEEP"); Kept != nullptr && *Kept != 0) {
    Files.Keep = Kept;
    if (mkdir(Kept, 0755) != 0 && errno != EEXIST) {
      return Error{"cannot make " + Files.Keep + ": " + std::strerror(errno)};
    }
    Files.KeptTranscript = CFGDB_TRY(CreateKeptFile(Files / "stdout"));
    Files.KeptErrors = CFGDB_TRY(CreateKeptFile(Files / "stderr"));
    Files.KeptLog = CFGDB_TRY(CreateKeptFile(Files / "qemu.log"));
  }
  CFGDB_TRY(WriteInput(Files, "volume.fv", Inputs.Volume, &Files.Volume, &Files.VolumePath));
  CFGDB_TRY(WriteInput(Files, "run.bin", Inputs.RunFile, &Files.Run, &Files.RunPath));
  if (!Inputs.DumpMemory.empty()) {
    if (Files.Keep.empty()) {
      Files.Memory = CFGDB_TRY(OpenUnnamedFile());
      Files.MemoryPath = FdPath(kMemoryFd);
    } else {
      Files.MemoryPath = Files / "memory.stream";
      Files.Memory = CFGDB_TRY(CreateKeptFile(Files.MemoryPath));
    }
  }
  if (Files.Keep.empty()) {
    Files.VolumePath = FdPath(kVolumeFd);
    Files.RunPath = FdPath(kRunFd);
  }
  return Files;
}

std::string Quoted(const std::vector<std::string> &Words) {
  std::string Line;
  for (const std::string &Word : Words) {
    Line += (Line.empty() ? "'" : " '") + Word + "'";
  }
  return Line + "\n";
}

// The emulator's command line; Com1 and Com2 are where the serial ports go.
std::vector<std::string> EmulatorArguments(const std::string &Qemu, const std::string &Stub, const RunFiles &Files,
                                           const std::string &Com1, const std::string &Com2) {
  // The stub is a multiboot kernel; the volume and the run file are its two
  // modules. COM1 is the transcript, COM2 standard error, and the stub leaves
  // through isa-debug-exit. Nothing waits for input: there is none.
  return {Qemu,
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
          Files.VolumePath + "," + Files.RunPath,
          "-serial",
          "file:" + Com1,
          "-serial",
          "file:" + Com2,
          "-device",
          "isa-debug-exit,iobase=0xf4,iosize=0x04"};
}

// The same with COM3 carrying the memory dump, when the run asks for one.
std::vector<std::string> EmulatorArgumentsOfRun(const std::string &Qemu, const std::string &Stub, const RunFiles &Files,
                                                const std::string &Com1, const std::string &Com2) {
  std::vector<std::string> Arguments = EmulatorArguments(Qemu, Stub, Files, Com1, Com2);
  if (!Files.MemoryPath.empty()) {
    Arguments.insert(Arguments.end() - 2, {"-serial", "file:" + Files.MemoryPath});
  }
  return Arguments;
}

// The signals that end a run early: the emulator goes first, then cfgdb,
// with the same signal.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

struct EmulatorEnd {
  int SpawnError = 0;  // errno of a failed start
  bool TimedOut = false;
  int Status = 0;  // as waitpid reports it
};

// The pipes and the child of one emulator run.
struct Emulator {
  pid_t Child = -1;
  OwnedFd Transcript;  // COM1
  OwnedFd Errors;      // COM2
  OwnedFd Log;         // the emulator's own standard error
};

ErrorOr<std::pair<OwnedFd, OwnedFd>> MakePipe() {
  int Ends[2];
  if (pipe2(Ends, O_CLOEXEC) != 0) {
    return Error{std::string("cannot make a pipe: ") + std::strerror(errno)};
  }
  return std::pair{OwnedFd(Ends[0]), OwnedFd(Ends[1])};
}

constexpr int kChildFds = 7;

// In the child between fork and exec: only system calls. From[I] becomes
// descriptor I (first raised above every target, so that no move overwrites
// another's source); -1 leaves it closed.
[[noreturn]] void ExecEmulator(char *const *Argv, const int (&From)[kChildFds], int ExecReport, pid_t Parent) {
  // The emulator dies with cfgdb, however cfgdb ends; if cfgdb is already
  // gone, it never starts.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != Parent) {
    _exit(127);
  }
  for (const int Signal : kEndingSignals) {
    signal(Signal, SIG_DFL);
  }
  sigset_t None;
  sigemptyset(&None);
  sigprocmask(SIG_SETMASK, &None, nullptr);
  int Raised[kChildFds];
  for (int Index = 0; Index < kChildFds; ++Index) {
    Raised[Index] = From[Index] < 0 ? -1 : fcntl(From[Index], F_DUPFD_CLOEXEC, 16);
  }
  for (int Index = 0; Index < kChildFds; ++Index) {
    if (Raised[Index] >= 0) {
      dup2(Raised[Index], Index);
    }
  }
  execvp(Argv[0], Argv);
  const int Failure = errno;
  (void)!write(ExecReport, &Failure, sizeof Failure);
  _exit(127);
}

// Starts the emulator with its outputs on fresh pipes. SIGCHLD and the
// ending signals must already be blocked. Answers errno of a failed start
// in SpawnError.
ErrorOr<Emulator> StartEmulator(std::vector<std::string> Arguments, const RunFiles &Files, int *SpawnError) {
  std::vector<char *> Argv;
  for (std::string &Argument : Arguments) {
    Argv.push_back(Argument.data());
  }
  Argv.push_back(nullptr);
  auto [TranscriptRead, TranscriptWrite] = CFGDB_TRY(MakePipe());
  auto [ErrorsRead, ErrorsWrite] = CFGDB_TRY(MakePipe());
  auto [LogRead, LogWrite] = CFGDB_TRY(MakePipe());
  auto [ReportRead, ReportWrite] = CFGDB_TRY(MakePipe());
  const OwnedFd Null(open("/dev/null", O_RDONLY | O_CLOEXEC));
  const int From[kChildFds] = {Null.Get(),
                               TranscriptWrite.Get(),
                               LogWrite.Get(),
                               ErrorsWrite.Get(),
                               Files.Volume.Get(),
                               Files.Run.Get(),
                               Files.Keep.empty() ? Files.Memory.Get() : -1};
  const pid_t Parent = getpid();
  const pid_t Child = fork();
  if (Child < 0) {
    return Error{std::string("cannot start the emulator: ") + std::strerror(errno)};
  }
  if (Child == 0) {
    ExecEmulator(Argv.data(), From, ReportWrite.Get(), Parent);
  }
  ReportWrite.Reset(-1);
  Emulator Started;
  Started.Child = Child;
  int Failure = 0;
  ssize_t Got = 0;
  do {
    Got = read(ReportRead.Get(), &Failure, sizeof Failure);
  } while (Got < 0 && errno == EINTR);
  if (Got == sizeof Failure) {
    int Status = 0;
    waitpid(Child, &Status, 0);
    *SpawnError = Failure;
    return Started;
  }
  Started.Transcript = std::move(TranscriptRead);
  Started.Errors = std::move(ErrorsRead);
  Started.Log = std::move(LogRead);
  return Started;
}

// Follows the firmware's transcript against the host's: the first byte where
// they part, and the line it lies on.
class TranscriptComparison {
 public:
  explicit TranscriptComparison(const HeldTranscript &Host) : Host_(Host) {}

  void Take(const std::uint8_t *Bytes, std::size_t Length) {
    while (Length != 0 && !Differs_) {
      std::uint8_t Expected[4096];
      const std::size_t Want = Length < sizeof Expected ? Length : sizeof Expected;
      const std::size_t Got = Host_.ReadAt(Seen_, Expected, Want);
      std::size_t Same = 0;
      while (Same < Got && Expected[Same] == Bytes[Same]) {
        Lines_ += Bytes[Same] == '\n' ? 1 : 0;
        ++Same;
      }
      Seen_ += Same;
      Bytes += Same;
      Length -= Same;
      if (Same < Want) {
        Differs_ = true;
      }
    }
  }
  bool Differs() const { return Differs_; }
  bool CutShort() const { return !Differs_ && Seen_ < Host_.Size(); }
  // The line (from 1) of the first byte that differs or is missing.
  std::uint64_t Line() const { return Lines_ + 1; }

 private:
  const HeldTranscript &Host_;
  std::uint64_t Seen_ = 0;
  std::uint64_t Lines_ = 0;
  bool Differs_ = false;
};

// The emulator's own standard error, as much as a message shows.
constexpr std::size_t kLogShown = 16u << 10;

struct Outcome {
  EmulatorEnd End;
  int EndingSignal = 0;  // an ending signal that stopped the run
  std::string Log;       // the start of the emulator's standard error
  int WriteError = 0;    // errno of the first failed write of an output
};

// Reads what Fd holds now and passes it on: to the descriptor To, the kept
// copy, the comparison, the log. Closes Fd at its end; a failed write is
// kept in *WriteError.
void Drain(OwnedFd *Fd, int To, const OwnedFd &Kept, TranscriptComparison *Comparison, std::string *Log,
           int *WriteError) {
  std::uint8_t Bytes[65536];
  const ssize_t Got = read(Fd->Get(), Bytes, sizeof Bytes);
  if (Got < 0 && (errno == EINTR || errno == EAGAIN)) {
    return;
  }
  if (Got <= 0) {
    Fd->Reset(-1);
    return;
  }
  const auto Length = static_cast<std::size_t>(Got);
  for (const int Out : {To, Kept.Get()}) {
    if (Out >= 0 && !WriteAll(Out, Bytes, Length) && *WriteError == 0) {
      *WriteError = errno;
    }
  }
  if (Comparison != nullptr) {
    Comparison->Take(Bytes, Length);
  }
  if (Log != nullptr && Log->size() < kLogShown) {
    Log->append(reinterpret_cast<const char *>(Bytes), std::min(Length, kLogShown - Log->size()));
  }
}

// Streams the emulator's outputs until it ends, it times out or an ending
// signal arrives (Signals is the signalfd that reports them and SIGCHLD).
Outcome FollowEmulator(Emulator *Run, const RunFiles &Files, int Signals, double Timeout,
                       TranscriptComparison *Comparison) {
  Outcome Result;
  const auto Deadline =
      std::chrono::steady_clock::now() +
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(Timeout));
  bool Exited = false;
  for (;;) {
    if (!Exited) {
      const pid_t Done = waitpid(Run->Child, &Result.End.Status, WNOHANG);
      Exited = Done == Run->Child;
    }
    const bool Open = Run->Transcript.Valid() || Run->Errors.Valid() || Run->Log.Valid();
    if (Exited && !Open) {
      return Result;
    }
    const auto Left =
        std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - std::chrono::steady_clock::now());
    if (Left.count() <= 0) {
      // Past the time-out; once the emulator has gone, also a process it
      // left behind that keeps writing is no longer followed.
      if (!Exited) {
        kill(Run->Child, SIGKILL);
        waitpid(Run->Child, &Result.End.Status, 0);
        Result.End.TimedOut = true;
      }
      return Result;
    }
    pollfd Waits[4] = {{Signals, POLLIN, 0},
                       {Run->Transcript.Get(), POLLIN, 0},
                       {Run->Errors.Get(), POLLIN, 0},
                       {Run->Log.Get(), POLLIN, 0}};
    // Once the emulator has gone, only what its pipes already hold is read:
    // a process it left behind may keep them open.
    const int Ready = poll(Waits, 4, Exited ? 0 : static_cast<int>(std::min<long long>(Left.count(), 1000)));
    if (Ready < 0 && errno != EINTR) {
      return Result;
    }
    if (Exited && Ready == 0) {
      return Result;
    }
    if ((Waits[0].revents & POLLIN) != 0) {
      signalfd_siginfo Info = {};
      if (read(Signals, &Info, sizeof Info) == sizeof Info && Info.ssi_signo != SIGCHLD) {
        Result.EndingSignal = static_cast<int>(Info.ssi_signo);
        if (!Exited) {
          kill(Run->Child, SIGKILL);
          waitpid(Run->Child, &Result.End.Status, 0);
        }
        return Result;
      }
    }
    if ((Waits[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      Drain(&Run->Transcript, STDOUT_FILENO, Files.KeptTranscript, Comparison, nullptr, &Result.WriteError);
    }
    if ((Waits[2].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      Drain(&Run->Errors, STDERR_FILENO, Files.KeptErrors, nullptr, nullptr, &Result.WriteError);
    }
    if ((Waits[3].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      Drain(&Run->Log, -1, Files.KeptLog, nullptr, &Result.Log, &Result.WriteError);
    }
  }
}

// Blocks the ending signals and SIGCHLD for the run, reported through a
// signalfd instead; the mask before comes back with it.
class SignalsDuringRun {
 public:
  SignalsDuringRun() {
    sigset_t Blocked;
    sigemptyset(&Blocked);
    sigaddset(&Blocked, SIGCHLD);
    for (const int Signal : kEndingSignals) {
      sigaddset(&Blocked, Signal);
    }
    sigprocmask(SIG_BLOCK, &Blocked, &Previous_);
    Fd_.Reset(signalfd(-1, &Blocked, SFD_CLOEXEC));
  }
  ~SignalsDuringRun() { sigprocmask(SIG_SETMASK, &Previous_, nullptr); }
  SignalsDuringRun(const SignalsDuringRun &) = delete;
  SignalsDuringRun &operator=(const SignalsDuringRun &) = delete;
  int Fd() const { return Fd_.Get(); }

  // Ends cfgdb with Signal as its default action would, the usual 128 +
  // Signal status for a shell.
  [[noreturn]] void EndWith(int Signal) {
    std::fflush(stdout);
    std::fflush(stderr);
    signal(Signal, SIG_DFL);
    sigset_t Only;
    sigemptyset(&Only);
    sigaddset(&Only, Signal);
    sigprocmask(SIG_UNBLOCK, &Only, nullptr);
    raise(Signal);
    _exit(128 + Signal);
  }

 private:
  sigset_t Previous_ = {};
  OwnedFd Fd_;
};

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

// Which of the stub's own ranges a volume of Length bytes at Base would
// overlap; empty when it fits. (Packing already refuses one that runs past
// 4 GiB.)
std::string VolumeCollision(std::uint32_t Base, std::uint32_t Length) {
  const std::uint64_t End = std::uint64_t{Base} + Length;
  for (const boot::StubRange &Range : boot::kStubRanges) {
    if (Base < Range.End && End > Range.Start) {
      return "the volume (" + host::Hex32(Base) + "-" + host::Hex32(static_cast<std::uint32_t>(End - 1)) +
             ") would overlap " + Range.Name + " (" + host::Hex32(Range.Start) + "-" + host::Hex32(Range.End - 1) + ")";
    }
  }
  return {};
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

HeldTranscript::HeldTranscript(HeldTranscript &&Other) noexcept
    : Fd_(std::exchange(Other.Fd_, -1)), Size_(Other.Size_), WriteError_(Other.WriteError_) {}

HeldTranscript &HeldTranscript::operator=(HeldTranscript &&Other) noexcept {
  std::swap(Fd_, Other.Fd_);
  Size_ = Other.Size_;
  WriteError_ = Other.WriteError_;
  return *this;
}

HeldTranscript::~HeldTranscript() {
  if (Fd_ >= 0) {
    close(Fd_);
  }
}

ErrorOr<void> HeldTranscript::Open() {
  OwnedFd File = CFGDB_TRY(OpenUnnamedFile());
  Fd_ = File.Release();
  return {};
}

void HeldTranscript::Append(VOID *Context, const CHAR8 *Text, UINTN Length) {
  auto &Held = *static_cast<HeldTranscript *>(Context);
  if (Held.WriteError_ != 0) {
    return;
  }
  if (!WriteAll(Held.Fd_, Text, Length)) {
    Held.WriteError_ = errno;
    return;
  }
  Held.Size_ += Length;
}

CFGDB_SCRIPT_SINK HeldTranscript::Sink() { return {Append, this}; }

std::size_t HeldTranscript::ReadAt(std::uint64_t Offset, std::uint8_t *Out, std::size_t Length) const {
  std::size_t Done = 0;
  while (Done < Length && Offset + Done < Size_) {
    const ssize_t Got = pread64(Fd_, Out + Done, Length - Done, static_cast<off64_t>(Offset + Done));
    if (Got < 0 && errno == EINTR) {
      continue;
    }
    if (Got <= 0) {
      break;
    }
    Done += static_cast<std::size_t>(Got);
  }
  return Done;
}

bool HeldTranscript::CopyTo(int To) const {
  std::uint8_t Bytes[65536];
  for (std::uint64_t Offset = 0; Offset < Size_;) {
    const std::size_t Got = ReadAt(Offset, Bytes, sizeof Bytes);
    if (Got == 0 || !WriteAll(To, Bytes, Got)) {
      return false;
    }
    Offset += Got;
  }
  return true;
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
  ErrorOr<double> Timeout = TimeoutSeconds();
  if (Timeout.IsError()) {
    return Refuse(Timeout.GetError().Message, 2);
  }
  ErrorOr<std::string> ModuleFound = FindFirmwareFile(FirmwareFile::ModuleImage, Options.Module, "--module");
  if (ModuleFound.IsError()) {
    return Refuse(ModuleFound.GetError().Message, 2);
  }
  ErrorOr<std::string> StubFound = FindFirmwareFile(FirmwareFile::BootStub, Options.BootStub, "--boot-stub");
  if (StubFound.IsError()) {
    return Refuse(StubFound.GetError().Message, 2);
  }
  const std::string &ModulePath = ModuleFound.Value();
  const std::string &Stub = StubFound.Value();
  ErrorOr<std::vector<std::uint8_t>> Module = host::ReadFileBytes(ModulePath, host::kMaxInputBytes);
  if (Module.IsError()) {
    return Refuse("module image: " + Module.GetError().Message, 2);
  }
  // The emulator loads the stub itself; one it cannot read is named here,
  // as bad input, rather than in the emulator's words after it started.
  if (const ErrorOr<std::vector<std::uint8_t>> Readable = host::ReadFileBytes(Stub, host::kMaxInputBytes);
      Readable.IsError()) {
    return Refuse("boot stub: " + Readable.GetError().Message, 2);
  }
  ErrorOr<std::vector<pack::AddedFile>> Added = ReadAddedFiles(Options.Add);
  if (Added.IsError()) {
    return Refuse(Added.GetError().Message, 2);
  }
  // The smaller TE form, as a board's flash would hold it.
  ErrorOr<pack::ModuleVolume> Packed =
      pack::BuildModuleVolume(Image, Module.Value(), Base, Added.Value(), pack::ImageForm::Te);
  if (Packed.IsError()) {
    // A volume that packs at the default base but not at this one fails for
    // its base.
    const bool ForItsBase = Base != pack::kDefaultVolumeBase &&
                            !pack::BuildModuleVolume(Image, Module.Value(), pack::kDefaultVolumeBase).IsError();
    std::fprintf(stderr, "cfgdb run: %s: %s\n",
                 ForItsBase ? ("--base '" + Options.Base + "'").c_str() : ("'" + ModulePath + "'").c_str(),
                 Packed.GetError().Message.c_str());
    return 2;
  }
  const pack::ModuleVolume &Volume = Packed.Value();
  const auto VolumeLength = static_cast<std::uint32_t>(Volume.Bytes.size());
  if (const std::string Collision = VolumeCollision(Base, VolumeLength); !Collision.empty()) {
    std::fprintf(stderr, "cfgdb run: --base '%s': %s\n",
                 Options.Base.empty() ? host::Hex32(Base).c_str() : Options.Base.c_str(), Collision.c_str());
    return 2;
  }
  ErrorOr<std::vector<std::uint8_t>> Built = BuildRunFile(Options, Base, VolumeLength, Script, ScriptName);
  if (Built.IsError()) {
    std::fprintf(stderr, "cfgdb run: %s\n", Built.GetError().Message.c_str());
    return 2;
  }
  Ia32Inputs Inputs{Stub, Volume.Bytes, Built.ReleaseValue(), Timeout.Value(), HeldTranscript(), Options.DumpMemory};
  if (const ErrorOr<void> Opened = Inputs.Held.Open(); Opened.IsError()) {
    return Refuse(Opened.GetError().Message, 1);
  }
  return Inputs;
}

int RunIa32(const Ia32Inputs &Inputs) {
  if (Inputs.Held.WriteError() != 0) {
    return Refuse(std::string("cannot hold the host run's transcript in ") + TemporaryFolder() + ": " +
                      std::strerror(Inputs.Held.WriteError()),
                  1);
  }
  ErrorOr<RunFiles> Made = MakeRunFiles(Inputs);
  if (Made.IsError()) {
    return Refuse(Made.GetError().Message, 1);
  }
  RunFiles &Files = Made.Value();

  const char *QemuFromEnvironment = std::getenv("CFGDB_QEMU");
  const std::string Qemu = QemuFromEnvironment != nullptr ? QemuFromEnvironment : "qemu-system-i386";
  if (!Files.Keep.empty()) {
    // The same run by hand, its outputs in the kept folder.
    const std::string Line =
        Quoted(EmulatorArgumentsOfRun(Qemu, Inputs.Stub, Files, Files / "stdout", Files / "stderr"));
    ErrorOr<OwnedFd> Command = CreateKeptFile(Files / "qemu.cmd");
    if (Command.IsError() || !WriteAll(Command.Value().Get(), Line.data(), Line.size()) || !Command.Value().Close()) {
      return Refuse("cannot write " + (Files / "qemu.cmd") + ": " + std::strerror(errno), 1);
    }
  }

  std::fflush(stdout);
  SignalsDuringRun Signals;
  int SpawnError = 0;
  ErrorOr<Emulator> Started = StartEmulator(
      EmulatorArgumentsOfRun(Qemu, Inputs.Stub, Files, FdPath(STDOUT_FILENO), FdPath(kErrorsFd)), Files, &SpawnError);
  if (Started.IsError()) {
    return Refuse(Started.GetError().Message, 1);
  }
  if (SpawnError != 0) {
    return Refuse("cannot start " + Qemu + ": " + std::strerror(SpawnError) +
                      " (Debian: apt-get install qemu-system-x86; CFGDB_QEMU names another)",
                  1);
  }
  TranscriptComparison Comparison(Inputs.Held);
  Outcome Result = FollowEmulator(&Started.Value(), Files, Signals.Fd(), Inputs.TimeoutSeconds, &Comparison);
  if (Result.EndingSignal != 0) {
    Signals.EndWith(Result.EndingSignal);
  }
  for (OwnedFd *Kept : {&Files.KeptTranscript, &Files.KeptErrors, &Files.KeptLog}) {
    if (!Kept->Close() && Result.WriteError == 0) {
      Result.WriteError = errno;
    }
  }
  if (Result.WriteError != 0) {
    return Refuse(std::string("cannot write the run's output") +
                      (Files.Keep.empty() ? "" : " or its kept copy in " + Files.Keep) + ": " +
                      std::strerror(Result.WriteError),
                  1);
  }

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
    if (Comparison.Differs()) {
      return Refuse("the firmware's transcript differs from the host run's at line " +
                        std::to_string(Comparison.Line()) + "; " + Files.Named(),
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

}  // namespace cfgdb::cli
