// Fuzz target: a call script, parsed, checked and played against the module
// started on the fuzz board, as `cfgdb run` does. The tokens come from a
// valid image, so whatever numbers, sizes and bytes a script passes, the
// module, the player and the simulator must survive it.
#include <cfgdb/config_database.h>
#include <cfgdb_script/script.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_board.h"
#include "tools/cfgdb/sim_script_host.h"
#include "sim/foundation.h"

namespace {

using cfgdb::sim::Foundation;

void Discard(VOID *, const CHAR8 *, UINTN) {}

void Collect(VOID *Context, const CHAR8 *Text, UINTN Length) { static_cast<std::string *>(Context)->append(Text, Length); }

[[noreturn]] void Broken(const char *What, const std::string &Errors) {
  std::fprintf(stderr, "script target: %s\n%s", What, Errors.c_str());
  std::abort();
}

// Parses Text into an arena of exactly Bytes bytes that starts Skew bytes
// into its heap block, so that a piece handed out past the end is caught.
struct ArenaParse {
  std::unique_ptr<std::uint8_t[]> Block;
  const CFGDB_SCRIPT *Script = nullptr;
  std::string Errors;

  ArenaParse(const char *Text, std::size_t Length, std::size_t Bytes, std::size_t Skew)
      : Block(new std::uint8_t[Bytes + Skew + 1]) {
    const CFGDB_SCRIPT_SINK Sink = {Collect, &Errors};
    Script = CfgdbScriptParse(Text, Length, "fuzz", Block.get() + Skew, Bytes, &Sink);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *Data, std::size_t Size) {
  const char *Text = reinterpret_cast<const char *>(Data);
  const std::size_t Full = CfgdbScriptArenaBytes(Size);

  // The promised bound must always be enough, and a refusal must say why.
  ArenaParse Parsed(Text, Size, Full, 0);
  if (Parsed.Errors.find("does not fit") != std::string::npos) {
    Broken("the arena of CfgdbScriptArenaBytes() was too small", Parsed.Errors);
  }
  if (Parsed.Script == nullptr && Parsed.Errors.empty()) {
    Broken("the script was refused without a message", Parsed.Errors);
  }

  // A smaller, misaligned arena must be refused cleanly or suffice.
  if (Size > 0) {
    const std::size_t Small = Full * (Data[0] % 8) / 8;
    const ArenaParse Tight(Text, Size, Small, Data[Size - 1] % 8);
    if (Tight.Script == nullptr && Tight.Errors.empty()) {
      Broken("a tight arena refused the script without a message", Tight.Errors);
    }
  }

  if (Parsed.Script == nullptr) {
    return 0;
  }

  Foundation Sim;
  const EFI_STATUS EntryStatus = cfgdb::fuzz::StartBoard(Sim);
  CFGDB_SCRIPT_HOST Host = cfgdb::cli::SimScriptHost(Sim);
  const CFGDB_SCRIPT_SINK Sink = {Discard, nullptr};
  // Played whatever the check says: the player promises to stay inside the
  // callback table even for a host that never ran the check.
  CfgdbScriptCheck(Parsed.Script, &Host, &Sink);
  CfgdbScriptPlay(Parsed.Script, &Host, EntryStatus, &Sink);
  return 0;
}
