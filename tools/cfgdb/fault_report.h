// A fault of the process while the module plays a script, reported as what
// it is: a fault at an address during one script line.
#pragma once

#include <cfgdb/pi_base.h>

#include <signal.h>

namespace cfgdb::cli {

// While one lives, SIGSEGV and SIGBUS end the run with "cfgdb run:
// NAME:LINE: the module faulted at ADDRESS (SIGSEGV) while this line
// played", exit status 3; *Line is the line playing, kept current by the
// caller. ADDRESS is db+0xOFFSET, as the transcript writes addresses, when
// it lies at most 16 MiB past the working database Db (the reach of a
// token's offset), and 0x and 8 hex digits otherwise. HeldFd,
// when not -1, is a file of transcript text not yet written: it goes to
// standard output first. The handlers before it come back when it goes. In a build
// under AddressSanitizer it installs nothing, so that the sanitizer's own
// report and stack trace stand.
class FaultReportDuringPlay {
 public:
  FaultReportDuringPlay(const char *ScriptName, const volatile UINT32 *Line, const UINT8 *Db, int HeldFd);
  ~FaultReportDuringPlay();
  FaultReportDuringPlay(const FaultReportDuringPlay &) = delete;
  FaultReportDuringPlay &operator=(const FaultReportDuringPlay &) = delete;

  // What the handler reads of the play in progress.
  struct Watch {
    const char *ScriptName;
    const volatile UINT32 *Line;
    const UINT8 *Db;
    int HeldFd;
  };

 private:
  Watch Play_ = {};
  bool Installed_ = false;
  struct sigaction PreviousSegv_ = {};
  struct sigaction PreviousBus_ = {};
};

// The exit status of a run that a fault of the module ended.
constexpr int kFaultExitStatus = 3;

}  // namespace cfgdb::cli
