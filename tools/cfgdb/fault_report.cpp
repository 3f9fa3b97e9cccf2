#include "fault_report.h"

#include <unistd.h>

#include <cstddef>

namespace cfgdb::cli {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kUnderSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kUnderSanitizer = true;
#else
constexpr bool kUnderSanitizer = false;
#endif
#else
constexpr bool kUnderSanitizer = false;
#endif

// The play in progress; set only while a FaultReportDuringPlay lives, and
// read only by the handler.
const FaultReportDuringPlay::Watch *volatile Watched = nullptr;

void WriteAll(const char *Text, std::size_t Length, int To) {
  while (Length != 0) {
    const ssize_t Done = write(To, Text, Length);
    if (Done <= 0) {
      return;
    }
    Text += Done;
    Length -= static_cast<std::size_t>(Done);
  }
}

void WriteText(const char *Text) {
  std::size_t Length = 0;
  while (Text[Length] != 0) {
    ++Length;
  }
  WriteAll(Text, Length, STDERR_FILENO);
}

// Value in lowercase hex, at least MinDigits digits, NUL-terminated.
void WriteHex(UINTN Value, int MinDigits, char *Out) {
  int Digits = 8;
  while (Digits > MinDigits && ((Value >> (4 * (Digits - 1))) & 0xF) == 0) {
    --Digits;
  }
  for (int Digit = 0; Digit < Digits; ++Digit) {
    Out[Digit] = "0123456789abcdef"[(Value >> (4 * (Digits - 1 - Digit))) & 0xF];
  }
  Out[Digits] = 0;
}

void WriteDecimal(UINT32 Value, char *Out) {
  char Reversed[10];
  int Length = 0;
  do {
    Reversed[Length++] = static_cast<char>('0' + Value % 10);
    Value /= 10;
  } while (Value != 0);
  for (int Index = 0; Index < Length; ++Index) {
    Out[Index] = Reversed[Length - 1 - Index];
  }
  Out[Length] = 0;
}

// Async-signal-safe: write(2) and _exit(2) only, on buffers already made.
// The lines played before the fault are already out (standard output is
// line-buffered), or are held and written here.
void ReportFaultAndExit(int Signal, siginfo_t *Info, void *) {
  const FaultReportDuringPlay::Watch *Play = Watched;
  const UINTN At = reinterpret_cast<UINTN>(Info->si_addr);
  const UINTN Db = Play == nullptr ? 0 : reinterpret_cast<UINTN>(Play->Db);
  const bool NearDb = Db != 0 && At >= Db && At - Db < (16u << 20);
  char Address[12] = {};
  WriteHex(NearDb ? At - Db : At, NearDb ? 1 : 8, Address);
  char Line[11] = {};
  WriteDecimal(Play == nullptr ? 0 : *Play->Line, Line);
  if (Play != nullptr && Play->HeldFd >= 0) {
    char Held[4096];
    for (off_t Offset = 0;;) {
      const ssize_t Got = pread(Play->HeldFd, Held, sizeof Held, Offset);
      if (Got <= 0) {
        break;
      }
      WriteAll(Held, static_cast<std::size_t>(Got), STDOUT_FILENO);
      Offset += Got;
    }
  }
  WriteText("cfgdb run: ");
  if (Play != nullptr) {
    WriteText(Play->ScriptName);
    WriteText(":");
    WriteText(Line);
    WriteText(": ");
  }
  WriteText(NearDb ? "the module faulted at db+0x" : "the module faulted at 0x");
  WriteText(Address);
  WriteText(Signal == SIGBUS ? " (SIGBUS)" : " (SIGSEGV)");
  WriteText(" while this line played\n");
  _exit(kFaultExitStatus);
}

}  // namespace

FaultReportDuringPlay::FaultReportDuringPlay(const char *ScriptName, const volatile UINT32 *Line, const UINT8 *Db,
                                             int HeldFd) {
  if (kUnderSanitizer) {
    return;
  }
  // The handler reads the play through this one pointer; the object lives
  // as long as the handlers do.
  Play_ = {ScriptName, Line, Db, HeldFd};
  Watched = &Play_;
  struct sigaction Action = {};
  Action.sa_sigaction = ReportFaultAndExit;
  Action.sa_flags = SA_SIGINFO;
  sigemptyset(&Action.sa_mask);
  sigaction(SIGSEGV, &Action, &PreviousSegv_);
  sigaction(SIGBUS, &Action, &PreviousBus_);
  Installed_ = true;
}

FaultReportDuringPlay::~FaultReportDuringPlay() {
  if (!Installed_) {
    return;
  }
  sigaction(SIGSEGV, &PreviousSegv_, nullptr);
  sigaction(SIGBUS, &PreviousBus_, nullptr);
  Watched = nullptr;
}

}  // namespace cfgdb::cli
