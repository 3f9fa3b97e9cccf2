// The emulator process: its command line, the fork and exec that put the
// run's files at the descriptors it is told of, and the loop that follows it
// until it ends, times out or an ending signal arrives, killing it in the
// last two cases so that it never outlives the run.
#include "ia32_emulator.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#include "boot/layout.h"

namespace cfgdb::cli::ia32 {
namespace {

// The command line without COM3.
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

// The emulator's own standard error, as much as a message shows.
constexpr std::size_t kLogShown = 16u << 10;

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

// Ends the emulator now and collects its status.
void KillAndReap(pid_t Child, int *Status) {
  kill(Child, SIGKILL);
  waitpid(Child, Status, 0);
}

// The ending signal the signalfd Signals reports, or 0 for SIGCHLD (or
// nothing read).
int EndingSignal(int Signals) {
  signalfd_siginfo Info = {};
  if (read(Signals, &Info, sizeof Info) == sizeof Info && Info.ssi_signo != SIGCHLD) {
    return static_cast<int>(Info.ssi_signo);
  }
  return 0;
}

// Drains each of the emulator's outputs that poll found ready (Waits[1] to
// Waits[3]: COM1, COM2 and its own standard error).
void DrainReady(const pollfd (&Waits)[4], Emulator *Run, const RunFiles &Files, TranscriptComparison *Comparison,
                Outcome *Result) {
  if ((Waits[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
    Drain(&Run->Transcript, STDOUT_FILENO, Files.KeptTranscript, Comparison, nullptr, &Result->WriteError);
  }
  if ((Waits[2].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
    Drain(&Run->Errors, STDERR_FILENO, Files.KeptErrors, nullptr, nullptr, &Result->WriteError);
  }
  if ((Waits[3].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
    Drain(&Run->Log, -1, Files.KeptLog, nullptr, &Result->Log, &Result->WriteError);
  }
}

}  // namespace

std::string Quoted(const std::vector<std::string> &Words) {
  std::string Line;
  for (const std::string &Word : Words) {
    Line += (Line.empty() ? "'" : " '") + Word + "'";
  }
  return Line + "\n";
}

std::vector<std::string> EmulatorArgumentsOfRun(const std::string &Qemu, const std::string &Stub, const RunFiles &Files,
                                                const std::string &Com1, const std::string &Com2) {
  std::vector<std::string> Arguments = EmulatorArguments(Qemu, Stub, Files, Com1, Com2);
  if (!Files.MemoryPath.empty()) {
    Arguments.insert(Arguments.end() - 2, {"-serial", "file:" + Files.MemoryPath});
  }
  return Arguments;
}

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
        KillAndReap(Run->Child, &Result.End.Status);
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
    if ((Ready < 0 && errno != EINTR) || (Exited && Ready == 0)) {
      return Result;
    }
    if ((Waits[0].revents & POLLIN) != 0) {
      Result.EndingSignal = EndingSignal(Signals);
      if (Result.EndingSignal != 0) {
        if (!Exited) {
          KillAndReap(Run->Child, &Result.End.Status);
        }
        return Result;
      }
    }
    DrainReady(Waits, Run, Files, Comparison, &Result);
  }
}

}  // namespace cfgdb::cli::ia32
