// The benchmark harness: a started module per batch, steady-clock batches
// after a warm-up, the median of several batches, and callgrind probes whose
// instruction counts repeat exactly for the same binary and input.
//
// Every batch gets a freshly started module in a fresh foundation, because
// the foundation keeps a log entry for every service call and never frees
// pool memory: reusing one across batches would make later batches pay for
// a longer log and could run a variable read out of pool.
#pragma once

#include <cfgdb/config_ppi.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sim/foundation.h"
#include "tests/support/module_run.h"

namespace cfgdb::bench {

// What a session is started from: the image, the foundation's options, and
// whatever must be in place before the entry point runs (variables).
struct Setup {
  std::vector<std::uint8_t> Image;
  sim::FoundationOptions Options;
  std::function<void(sim::Foundation &)> BeforeStart;
};

using Session = std::unique_ptr<test::ModuleRun>;

// Starts the module on the setup's image; stops the program if the entry
// point fails, since every number after that would measure an error path.
Session Start(const Setup &From);

struct Settings {
  int Repetitions = 11;
  double BatchSeconds = 0.005;
};
Settings &Config();

struct Timing {
  double MedianNs = 0;
  double MinNs = 0;
  double MaxNs = 0;
  std::uint64_t Batch = 0;
};

// Stops the program with a message when a benchmarked call answered
// something else than the case expects.
[[noreturn]] void WrongAnswer(const std::string &What, std::uint64_t Got, std::uint64_t Expected);

// Keeps a result alive without the cost of a volatile store.
template <class T>
inline void Keep(const T &Value) {
  asm volatile("" : : "m"(Value) : "memory");
}

// Times Op (a callable taking the session and answering a number) in
// batches sized to Config().BatchSeconds, one fresh session per batch, and
// answers the median, minimum and maximum nanoseconds per call over
// Config().Repetitions batches. The last answer of every batch is compared
// with Expected.
template <class Op>
Timing Time(const std::string &What, const Setup &From, Op &&Operation, std::uint64_t Expected) {
  using Clock = std::chrono::steady_clock;
  const auto RunBatch = [&](std::uint64_t Count) {
    Session S = Start(From);
    // Warm-up: the first calls fault in the pages of the HOB list, the
    // database and the code.
    for (int I = 0; I < 8; ++I) Keep(Operation(*S));
    std::uint64_t Last = 0;
    const auto Begin = Clock::now();
    for (std::uint64_t I = 0; I < Count; ++I) {
      Last = Operation(*S);
      Keep(Last);
    }
    const auto End = Clock::now();
    if (Last != Expected) WrongAnswer(What, Last, Expected);
    return std::chrono::duration<double>(End - Begin).count();
  };

  // Grow the batch until it takes a measurable time, then size it to the goal.
  std::uint64_t Count = 1;
  double Seconds = RunBatch(Count);
  while (Seconds < Config().BatchSeconds / 16 && Count < (1u << 24)) {
    Count *= 8;
    Seconds = RunBatch(Count);
  }
  Count = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(Count * (Config().BatchSeconds / Seconds)));

  std::vector<double> PerCall;
  for (int R = 0; R < Config().Repetitions; ++R) {
    PerCall.push_back(RunBatch(Count) * 1e9 / static_cast<double>(Count));
  }
  std::sort(PerCall.begin(), PerCall.end());
  return Timing{PerCall[PerCall.size() / 2], PerCall.front(), PerCall.back(), Count};
}

// The service calls one Op makes, counted from the foundation's call log.
struct ServiceTally {
  unsigned GetHobList = 0, LocatePpi = 0, GetVariable = 0, AllocatePool = 0, Other = 0;
  std::string Text() const;
};

template <class Op>
ServiceTally Tally(const Setup &From, Op &&Operation) {
  Session S = Start(From);
  const std::size_t Before = S->Sim().Log().size();
  Keep(Operation(*S));
  ServiceTally T;
  const auto &Log = S->Sim().Log();
  for (std::size_t I = Before; I < Log.size(); ++I) {
    switch (Log[I].Which) {
      case sim::Service::GetHobList: ++T.GetHobList; break;
      case sim::Service::LocatePpi: ++T.LocatePpi; break;
      case sim::Service::GetVariable: ++T.GetVariable; break;
      case sim::Service::AllocatePool: ++T.AllocatePool; break;
      default: ++T.Other; break;
    }
  }
  return T;
}

// Runs Op Calls times between two callgrind client requests, so that the
// dump named "Name|Calls" holds exactly those calls (and the loop around
// them). Outside valgrind the requests do nothing.
void StartCountingInstructions();
void StopCountingInstructions(const std::string &Name);
bool UnderValgrind();

template <class Op>
void Probe(const std::string &Name, const Setup &From, Op &&Operation, std::uint64_t Expected, unsigned Calls) {
  Session S = Start(From);
  Keep(Operation(*S));  // The first call touches every page it needs.
  std::uint64_t Last = 0;
  const std::string Dump = Name + "|" + std::to_string(Calls);
  StartCountingInstructions();
  for (unsigned I = 0; I < Calls; ++I) {
    Last = Operation(*S);
    Keep(Last);
  }
  StopCountingInstructions(Dump);
  if (Last != Expected) WrongAnswer(Name, Last, Expected);
}

// Stops the program unless the module's call and the floor's answer the
// same on this setup and leave the same working database behind: one call
// each, on two freshly started modules.
template <class ModuleOp, class FloorOp>
void Agree(const std::string &Name, const Setup &From, ModuleOp &&Module, FloorOp &&Floor) {
  const auto Run = [&From](auto &&Op, std::vector<std::uint8_t> &Database) {
    Session S = Start(From);
    const std::uint64_t Answer = Op(*S);
    const auto Bytes = S->DatabaseBytes();
    Database.assign(Bytes.begin(), Bytes.end());
    return Answer;
  };
  std::vector<std::uint8_t> ModuleDatabase, FloorDatabase;
  const std::uint64_t ModuleAnswer = Run(Module, ModuleDatabase);
  const std::uint64_t FloorAnswer = Run(Floor, FloorDatabase);
  if (FloorAnswer != ModuleAnswer) WrongAnswer("the floor of " + Name, FloorAnswer, ModuleAnswer);
  if (FloorDatabase != ModuleDatabase) {
    std::fprintf(stderr, "cfgdb_bench: the floor of %s leaves another working database than the module\n",
                 Name.c_str());
    std::exit(3);
  }
}

// Probes the module's call as "Name" and the floor's as "floor: Name",
// after checking that they agree.
template <class ModuleOp, class FloorOp>
void ProbeWithFloor(const std::string &Name, const Setup &From, ModuleOp &&Module, FloorOp &&Floor,
                    std::uint64_t Expected, unsigned Calls) {
  Agree(Name, From, Module, Floor);
  Probe(Name, From, Module, Expected, Calls);
  Probe("floor: " + Name, From, Floor, Expected, Calls);
}

// A plain text table: a title, column heads and rows of cells, printed
// with each column as wide as its widest cell.
class Table {
 public:
  Table(std::string Title, std::vector<std::string> Heads) : Title_(std::move(Title)), Heads_(std::move(Heads)) {}
  void Row(std::vector<std::string> Cells) { Rows_.push_back(std::move(Cells)); }
  void Note(std::string Line) { Notes_.push_back(std::move(Line)); }
  void Print() const;

 private:
  std::string Title_;
  std::vector<std::string> Heads_;
  std::vector<std::vector<std::string>> Rows_;
  std::vector<std::string> Notes_;
};

// Nanoseconds with a precision that suits their size.
std::string Ns(double Value);
std::string Ns(const Timing &T);

}  // namespace cfgdb::bench
