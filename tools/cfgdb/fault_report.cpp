#include "fault_report.h"

#include <cfgdb/pi_base.h>
#include <signal.h>
#include <unistd.h>

namespace cfgdb::cli {
namespace {

// A fixed-address token names an absolute address that only --fixed fills;
// a read of one that holds nothing faults inside the module. That is a gap
// in the run's setup, not a result, so it is reported as bad input: a
// message naming the address and exit status 2, written with nothing but
// async-signal-safe calls. The transcript lines before it are already out.
void ReportFaultAndExit(int, siginfo_t *Info, void *) {
  static const char Lead[] = "cfgdb run: the module touched unmapped memory at 0x";
  static const char Tail[] = "; place bytes there with --fixed ADDR=HEX\n";
  char Address[8];
  const UINTN At = reinterpret_cast<UINTN>(Info->si_addr);
  for (int Digit = 0; Digit < 8; ++Digit) {
    Address[Digit] = "0123456789abcdef"[(At >> (28 - 4 * Digit)) & 0xF];
  }
  ssize_t Ignored = write(STDERR_FILENO, Lead, sizeof(Lead) - 1);
  Ignored = write(STDERR_FILENO, Address, sizeof(Address));
  Ignored = write(STDERR_FILENO, Tail, sizeof(Tail) - 1);
  (void)Ignored;
  _exit(2);
}

}  // namespace

void ReportFaultsDuringPlay() {
  struct sigaction Action = {};
  Action.sa_sigaction = ReportFaultAndExit;
  Action.sa_flags = SA_SIGINFO;
  sigemptyset(&Action.sa_mask);
  sigaction(SIGSEGV, &Action, nullptr);
  sigaction(SIGBUS, &Action, nullptr);
}

}  // namespace cfgdb::cli
