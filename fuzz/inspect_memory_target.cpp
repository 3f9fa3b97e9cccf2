// Fuzz target: any bytes read as `cfgdb inspect --memory` reads a dump. The
// first four bytes are the dump's base; when bit 0 of the fifth is set, the
// next two give the HOB list's offset from the base (--hob-list), else the
// list is found by scanning; the rest is the dump. Its promises: nothing
// reads outside the dump (the sanitizer build catches that where it
// happens), a refusal is worded, and a live database found is the dump's
// own bytes at the address the report gives, whose report and table are
// made and agree with themselves.
#include <cfgdb_format/le_bytes.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "cfgdb_readback/diff.h"
#include "cfgdb_readback/live_state.h"

constexpr std::size_t kReportBytes = 1u << 20;
constexpr std::size_t kHeadBytes = 7;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *Data, std::size_t Size) {
  if (Size < kHeadBytes) {
    return 0;
  }
  cfgdb::readback::MemoryDump Dump;
  Dump.Path = "fuzz.dump";
  Dump.Base = ReadU32(Data);
  Dump.Memory.assign(Data + kHeadBytes, Data + Size);
  if ((Data[4] & 1) != 0) {
    Dump.HobList = Dump.Base + ReadU16(Data + 5);
  }
  // LoadMemoryDump refuses a dump past 4 GiB, and a list outside the dump.
  if (std::uint64_t{Dump.Base} + Dump.Memory.size() > (std::uint64_t{1} << 32) ||
      (Dump.HobList && (*Dump.HobList < Dump.Base || *Dump.HobList - Dump.Base + 8 > Dump.Memory.size()))) {
    return 0;
  }
  const cfgdb::ErrorOr<cfgdb::readback::LiveState> Live = cfgdb::readback::ReadLiveState(Dump);
  if (Live.IsError()) {
    if (Live.GetError().Message.rfind("fuzz.dump: ", 0) != 0) {
      std::fprintf(stderr, "inspect_memory target: a refusal that does not name the dump\n");
      std::abort();
    }
    return 0;
  }
  const cfgdb::readback::LiveState &State = Live.Value();
  const std::uint64_t At = State.DatabaseHob + 24 - std::uint64_t{Dump.Base};
  if (At + State.Database.size() > Dump.Memory.size() ||
      std::memcmp(Dump.Memory.data() + At, State.Database.data(), State.Database.size()) != 0) {
    std::fprintf(stderr, "inspect_memory target: the live database is not the dump's bytes\n");
    std::abort();
  }
  const nlohmann::ordered_json Report =
      cfgdb::readback::LiveReport(Dump, State, nullptr, std::nullopt, false, kReportBytes);
  const nlohmann::ordered_json Every =
      cfgdb::readback::LiveReport(Dump, State, nullptr, Data[4], true, kReportBytes);
  if (cfgdb::readback::LiveReportText(Report).empty()) {
    std::abort();
  }
  if (cfgdb::readback::DiffReports(Every, Every, kReportBytes).size() != (Every.contains("cut") ? 2u : 0u)) {
    std::fprintf(stderr, "inspect_memory target: a live report differs from itself\n");
    std::abort();
  }
  return 0;
}
