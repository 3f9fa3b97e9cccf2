// The fault handler of `cfgdb run`: a fault while it lives names the
// address and the script line and exits with status 3; the handler before it
// comes back after it; under AddressSanitizer the sanitizer reports instead.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>

#include "tools/cfgdb/fault_report.h"

namespace cfgdb::cli {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kUnderSanitizer = true;
#else
constexpr bool kUnderSanitizer = false;
#endif

// Two pages: the first stands for the working database, the second, made
// unreadable, for what lies past it.
UINT8 *DatabaseBeforeAGuardPage() {
  const long Page = sysconf(_SC_PAGESIZE);
  void *Pages = mmap(nullptr, 2 * Page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  mprotect(static_cast<UINT8 *>(Pages) + Page, Page, PROT_NONE);
  return static_cast<UINT8 *>(Pages);
}

void ReadPastTheDatabase(const UINT8 *Db) {
  const volatile UINT8 *Beyond = Db + sysconf(_SC_PAGESIZE) + 0x10;
  (void)*Beyond;
}

void Previous(int, siginfo_t *, void *) {}

auto CurrentSegvHandler() {
  struct sigaction Now = {};
  sigaction(SIGSEGV, nullptr, &Now);
  return Now.sa_sigaction;
}

TEST(FaultReportDeathTest, AFaultWhilePlayingNamesTheAddressAndTheLine) {
  const UINT8 *Db = DatabaseBeforeAGuardPage();
  // The held transcript, in a file, goes out before the report.
  FILE *Held = tmpfile();
  std::fputs("entry EFI_SUCCESS\n", Held);
  std::fflush(Held);
  const volatile UINT32 Line = 7;
  if (kUnderSanitizer) {
    EXPECT_DEATH(
        {
          const FaultReportDuringPlay Faults("script", &Line, Db, fileno(Held));
          ReadPastTheDatabase(Db);
        },
        "AddressSanitizer: SEGV");
    return;
  }
  EXPECT_EXIT(
      {
        const FaultReportDuringPlay Faults("script", &Line, Db, fileno(Held));
        ReadPastTheDatabase(Db);
      },
      testing::ExitedWithCode(kFaultExitStatus),
      "cfgdb run: script:7: the module faulted at db\\+0x1010 \\(SIGSEGV\\) while this line played");
}

TEST(FaultReport, TheHandlerBeforeComesBackAfterThePlay) {
  struct sigaction Own = {};
  Own.sa_sigaction = Previous;
  Own.sa_flags = SA_SIGINFO;
  struct sigaction Saved = {};
  sigaction(SIGSEGV, &Own, &Saved);
  const volatile UINT32 Line = 1;
  {
    const FaultReportDuringPlay Faults("script", &Line, nullptr, -1);
    // Under the sanitizer nothing is installed: its own handler stays.
    EXPECT_EQ(CurrentSegvHandler() == Previous, kUnderSanitizer);
  }
  EXPECT_EQ(CurrentSegvHandler(), Previous);
  sigaction(SIGSEGV, &Saved, nullptr);
}

}  // namespace
}  // namespace cfgdb::cli
