/*
 * Holds the non-template half of the harness: settings, module start, callgrind switches and text
 * output. The templates in the header call Start for each session, run their operation on it, and
 * end the process through WrongAnswer when the last result is off. Set-up failures exit with 2 and
 * wrong answers with 3, so a caller of Start can use the session without checking it.
 */
#include "harness.h"

#include <cfgdb/pi_peim.h>

#include <cinttypes>
#include <cstdio>

#include "module/entry/entry.h"

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define CFGDB_BENCH_HAS_CALLGRIND 1
#else
#define CFGDB_BENCH_HAS_CALLGRIND 0
#endif

namespace cfgdb::bench {

// One instance, built on the first call and handed out by reference, so a change made through it
// reaches later timings.
Settings &Config() {
  static Settings Current;
  return Current;
}

Session Start(const Setup &From) {
  Session S = std::make_unique<test::ModuleRun>();
  S->Options() = From.Options;
  if (From.BeforeStart) From.BeforeStart(S->Sim());
  const EFI_STATUS Status = S->Start(From.Image);
  // A success status alone is not enough: both interfaces must be there too, since operations call
  // through them.
  if (Status != EFI_SUCCESS || S->Extended() == nullptr || S->Standard() == nullptr) {
    std::fprintf(stderr, "cfgdb_bench: the module did not start on a %zu-byte image (status 0x%08" PRIx32 ")\n",
                 From.Image.size(), static_cast<std::uint32_t>(Status));
    std::exit(2);
  }
  return S;
}

void WrongAnswer(const std::string &What, std::uint64_t Got, std::uint64_t Expected) {
  std::fprintf(stderr, "cfgdb_bench: %s answered 0x%" PRIx64 ", expected 0x%" PRIx64 "\n", What.c_str(), Got,
               Expected);
  std::exit(3);
}

std::string ServiceTally::Text() const {
  std::string Out;
  const auto Add = [&](const char *Name, unsigned Count) {
    if (Count == 0) return;
    if (!Out.empty()) Out += ", ";
    Out += Name;
    Out += " x" + std::to_string(Count);
  };
  Add("GetHobList", GetHobList);
  Add("LocatePpi", LocatePpi);
  Add("GetVariable", GetVariable);
  Add("AllocatePool", AllocatePool);
  Add("other", Other);
  return Out.empty() ? "none" : Out;
}

// The probe run starts with collection off (--collect-atstart=no); the
// counts between the two toggles are the probe's alone, and the dump
// resets them for the next probe.
void StartCountingInstructions() {
#if CFGDB_BENCH_HAS_CALLGRIND
  // The request flips the state rather than setting it, so starts and stops must strictly
  // alternate.
  CALLGRIND_TOGGLE_COLLECT;
#endif
}

void StopCountingInstructions(const std::string &Name) {
#if CFGDB_BENCH_HAS_CALLGRIND
  CALLGRIND_TOGGLE_COLLECT;
  CALLGRIND_DUMP_STATS_AT(Name.c_str());
#else
  (void)Name;
#endif
}

bool UnderValgrind() {
#if CFGDB_BENCH_HAS_CALLGRIND
  // True under any valgrind tool, not just callgrind.
  return RUNNING_ON_VALGRIND != 0;
#else
  return false;
#endif
}

void Table::Print() const {
  std::vector<std::size_t> Width(Heads_.size(), 0);
  // Cells beyond the last head are dropped here and in Line alike. As each row is widened before
  // printing, the padding subtraction in Line cannot wrap.
  const auto Widen = [&](const std::vector<std::string> &Cells) {
    for (std::size_t I = 0; I < Cells.size() && I < Width.size(); ++I) Width[I] = std::max(Width[I], Cells[I].size());
  };
  Widen(Heads_);
  for (const auto &R : Rows_) Widen(R);
  const auto Line = [&](const std::vector<std::string> &Cells) {
    std::string Out = "  ";
    for (std::size_t I = 0; I < Cells.size() && I < Width.size(); ++I) {
      // The first column names the row and reads left-aligned; numbers align right.
      const std::string Pad(Width[I] - Cells[I].size(), ' ');
      Out += I == 0 ? Cells[I] + Pad : Pad + Cells[I];
      if (I + 1 < Cells.size()) Out += "  ";
    }
    std::puts(Out.c_str());
  };
  std::printf("\n%s\n", Title_.c_str());
  Line(Heads_);
  for (const auto &R : Rows_) Line(R);
  for (const auto &N : Notes_) std::printf("  %s\n", N.c_str());
  std::fflush(stdout);
}

std::string Ns(double Value) {
  char Text[32];
  // The test sees the unrounded value: 12.34 gives "12.3", 1234.6 gives "1235", and 99.97 gives
  // "100.0".
  if (Value < 100) {
    std::snprintf(Text, sizeof Text, "%.1f", Value);
  } else {
    std::snprintf(Text, sizeof Text, "%.0f", Value);
  }
  return Text;
}

std::string Ns(const Timing &T) { return Ns(T.MedianNs); }

}  // namespace cfgdb::bench
