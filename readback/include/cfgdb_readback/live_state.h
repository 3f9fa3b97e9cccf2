// The live database read out of a memory dump (`cfgdb inspect --memory`,
// `cfgdb diff --memory`): what a board really had at run time. A dump is raw
// memory from one base address; the HOB list in it is walked with the
// module's own rules, bounded by the dump, and the working-database and
// callback-table HOBs are found by their GUIDs. Nothing is read past the
// dump, whatever its bytes say.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "board.h"
#include "report.h"

namespace cfgdb::readback {

// The largest dump read: the RAM the IA-32 runner gives its emulator.
inline constexpr std::size_t kMaxDumpBytes = 256u << 20;

// The sidecar a dump of our own runs carries beside it, at the dump's path
// with ".json" appended (docs/inspect.md).
struct DumpSidecar {
  std::uint32_t Base = 0;
  std::uint64_t Bytes = 0;
  std::optional<std::uint32_t> HobList;
  std::string TakenBy;
  std::map<std::uint32_t, std::string> Symbols;  // code addresses by name, for callback slots
  std::optional<std::uint64_t> Digest;           // DumpDigest of the dump it was written with
};

// The FNV-1a hash (64 bits) of a dump's bytes, which ties a sidecar to the
// dump it was written with: two dumps of our runs have the same length.
std::uint64_t DumpDigest(const std::uint8_t *Memory, std::size_t Size);

std::string SidecarPath(const std::string &DumpPath);
std::string SidecarText(const DumpSidecar &Sidecar);
// A failure names Path and the field.
ErrorOr<DumpSidecar> ParseSidecar(const std::string &Text, const std::string &Path);

struct MemoryDump {
  std::string Path;  // labels messages and reports
  Bytes Memory;
  std::uint32_t Base = 0;
  std::optional<std::uint32_t> HobList;          // where the list starts, when known
  std::map<std::uint32_t, std::string> Symbols;  // from the sidecar
};

// The dump at Path with its sidecar, if one stands beside it. Base and
// HobList are the options given (--base, --hob-list); one that disagrees
// with the sidecar is refused, and so is a dump that would reach past
// 4 GiB or a sidecar whose length or digest is not the dump's.
ErrorOr<MemoryDump> LoadMemoryDump(const std::string &Path, std::optional<std::uint32_t> Base,
                                   std::optional<std::uint32_t> HobList);

// One HOB of a walked list, by address.
struct HobEntry {
  std::uint32_t Address = 0;
  std::uint16_t Type = 0;
  std::uint16_t Length = 0;
};

// The list from the HOB at Start to its end HOB (included), every HOB
// wholly inside the dump; or why the walk cannot get there: a HOB that runs
// out of the dump, or one shorter than its generic header, where the
// module's walk stops (HobLength 0 would loop forever).
ErrorOr<std::vector<HobEntry>> WalkHobList(const MemoryDump &Dump, std::uint32_t Start);

// Where the HOB list starts: Dump.HobList when known, else the first
// handoff HOB, on an 8-byte boundary, whose list walks cleanly to an end
// HOB and holds the working database (or, when none does, the first that
// walks cleanly).
ErrorOr<std::uint32_t> FindHobList(const MemoryDump &Dump);

struct LiveState {
  std::uint32_t HobList = 0;
  std::uint32_t DatabaseHob = 0;  // the HOB's address; its data begins 24 bytes on
  std::uint32_t CallbackHob = 0;
  Bytes Database;       // ImageLength + ZeroInitLength bytes, as the module sees them
  Bytes CallbackTable;  // TokenCount rows of 8 slots
};

// The two HOBs of the module in the list, or why the dump holds no live
// database the module would serve: no database HOB, two of them, a database
// HOB without its callback HOB (or with two), a HOB too short for the
// header or the length its header asks for, a callback table too short
// for TokenCount rows.
ErrorOr<LiveState> ReadLiveState(const MemoryDump &Dump);

// The live database as a board the image tools read: its header says the
// whole database is image and nothing is zero tail, since after start every
// byte of it may hold a value. Names come from Names, when given.
Board LiveBoard(const MemoryDump &Dump, const LiveState &Live, const Board *Names);

// BoardReport's document for the live database, with "memory" (where the
// dump, the list and both HOBs lie), the header as the live bytes hold it,
// and each token's non-empty callback slots ("callbacks"). Without Sku the
// elements are those the current SKU is served; with AllElements every one.
nlohmann::ordered_json LiveReport(const MemoryDump &Dump, const LiveState &Live, const Board *Names,
                                  std::optional<std::uint8_t> Sku, bool AllElements = false,
                                  std::size_t MaxBytes = kMaxOutputBytes);

// The table: a first block on where everything lies, then the report as
// `inspect` prints it, with each token's callback slots under it.
std::string LiveReportText(const nlohmann::ordered_json &Report);

}  // namespace cfgdb::readback
