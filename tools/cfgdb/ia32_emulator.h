// The emulator process of one `cfgdb run --ia32`: its command line, its
// start with the run's files at fixed descriptors, and its lifetime. It
// never outlives the run: it dies with cfgdb (PR_SET_PDEATHSIG), is killed at
// the time-out, and an ending signal (SIGINT, SIGTERM, SIGHUP) ends it before
// cfgdb; while it runs its outputs stream to cfgdb's own and to the kept
// copies.
#pragma once

#include <cfgdb_host/error.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/types.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ia32_run_files.h"
#include "ia32_transcript.h"

namespace cfgdb::cli::ia32 {

// Words quoted for a shell, one line.
std::string Quoted(const std::vector<std::string> &Words);

// The emulator's command line; Com1 and Com2 are where the serial ports go,
// and COM3 carries the memory dump when the run asks for one.
std::vector<std::string> EmulatorArgumentsOfRun(const std::string &Qemu, const std::string &Stub, const RunFiles &Files,
                                                const std::string &Com1, const std::string &Com2);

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

// Starts the emulator with its outputs on fresh pipes. SIGCHLD and the
// ending signals must already be blocked. Answers errno of a failed start
// in SpawnError.
ErrorOr<Emulator> StartEmulator(std::vector<std::string> Arguments, const RunFiles &Files, int *SpawnError);

struct Outcome {
  EmulatorEnd End;
  int EndingSignal = 0;  // an ending signal that stopped the run
  std::string Log;       // the start of the emulator's standard error
  int WriteError = 0;    // errno of the first failed write of an output
};

// Streams the emulator's outputs until it ends, it times out or an ending
// signal arrives (Signals is the signalfd that reports them and SIGCHLD).
Outcome FollowEmulator(Emulator *Run, const RunFiles &Files, int Signals, double Timeout,
                       TranscriptComparison *Comparison);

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

}  // namespace cfgdb::cli::ia32
