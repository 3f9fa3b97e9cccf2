// Memory dumps on the command line: `cfgdb run --dump-memory FILE` writes
// one with its sidecar, and `inspect --memory` and `diff --memory` read the
// live database out of one (docs/inspect.md).
#pragma once

#include <cfgdb_host/error.h>
#include <cfgdb_readback/live_state.h>

#include <cstdint>
#include <map>
#include <span>
#include <string>

namespace cfgdb::cli {

// The dump at Path read as --base and --hob-list give it (each "" when not
// given: the sidecar's, else base 0 and a scan for the list), and the live
// database in it. A failure names the dump, the option or the HOB.
struct MemoryInput {
  readback::MemoryDump Dump;
  readback::LiveState Live;
};
ErrorOr<MemoryInput> ReadMemoryInput(const std::string &Path, const std::string &Base, const std::string &HobList);

// Writes Memory, taken from Base, to Path and the sidecar beside it, both
// whole or neither (each staged before either replaces its file).
ErrorOr<void> WriteMemoryDump(const std::string &Path, std::span<const std::uint8_t> Memory, std::uint32_t Base,
                              std::uint32_t HobList, const std::string &TakenBy,
                              const std::map<std::uint32_t, std::string> &Symbols);

// The stream the IA-32 boot stub sends on COM3 (boot/dump_stream.h), read
// from StreamPath, written to Path as a dump with its sidecar. A stream cut
// short, not the stub's, or holding memory past 4 GiB is refused, naming
// what is wrong.
ErrorOr<void> SaveDumpStream(const std::string &StreamPath, const std::string &Path);

// The names a dump's sidecar gives the script's recorders, by the code
// address the module is handed for each (Address(N) for N 1 to 8).
template <typename AddressOf>
std::map<std::uint32_t, std::string> RecorderSymbols(AddressOf Address) {
  std::map<std::uint32_t, std::string> Symbols;
  for (std::uint32_t N = 1; N <= 8; ++N) {
    Symbols[Address(N)] = "recorder " + std::to_string(N);
  }
  return Symbols;
}

}  // namespace cfgdb::cli
