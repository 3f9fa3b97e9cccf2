/*
 * Stops a script before a read that would touch fixed-address bytes no option filled. Attach hooks
 * BeforeLine into the script host with the watch as its context; the hook hands a line's read to
 * UnfilledFixedRead and keeps the reason in StopMessage_. The host holds a bare pointer to the
 * watch, so the watch must stay in place as long as the host may call it.
 */
#include "run_watch.h"

#include <algorithm>

#include <cfgdb_format/database_format.h>

#include <cfgdb_host/hex.h>

namespace cfgdb::cli {

std::optional<std::string> UnfilledFixedRead(const check::ImageView &View, const sim::FixedMemory &Fixed,
                                             const CFGDB_SCRIPT_READ &Read) {
  if (!View.HasHeader()) {
    return std::nullopt;
  }
  const std::uint32_t Number = static_cast<std::uint32_t>(Read.Token);
  // An external read is looked up by GUID and number; one without a GUID becomes 0, which the next
  // check treats as no token.
  const std::uint32_t Token = !Read.External ? Number : Read.Guid == nullptr ? 0 : View.MappedToken(Read.Guid, Number);
  if (Token == 0 || Token > View.TokenCount()) {
    return std::nullopt;
  }
  const check::DecodedToken Decoded = View.Decode(Token, CurrentSkuId(View.Image().data()));
  if (Decoded.Kind != check::ValueKind::Fixed || !Decoded.Selected || !Decoded.Selected->FixedAddress) {
    return std::nullopt;
  }
  const std::uint32_t Address = *Decoded.Selected->FixedAddress;
  // A read wider than the token copies only the token's own bytes.
  const std::uint32_t Width = std::min<std::uint32_t>(Read.Width, Decoded.AreaSize);
  const std::optional<std::uint32_t> Unfilled = Fixed.FirstUnfilled(Address, Width);
  if (!Unfilled) {
    return std::nullopt;
  }
  return "token " + std::to_string(Token) + " lies at fixed address " + host::Hex32(Address) + "; its " +
         std::to_string(Width) + "-byte read there touches " + host::Hex32(*Unfilled) +
         ", which no --fixed option filled; place bytes there with --fixed " + host::Hex32(*Unfilled) + "=HEX";
}

void RunWatch::Attach(CFGDB_SCRIPT_HOST *Host, std::span<const std::uint8_t> Db) {
  // With an empty Db the view stays unset on a fresh watch, and BeforeLine then lets each line
  // pass.
  if (!Db.empty()) {
    Db_.emplace(Db);
  }
  Host->BeforeLine = BeforeLine;
  Host->WatchContext = this;
}

BOOLEAN RunWatch::BeforeLine(VOID *Context, UINT32 Line, const CFGDB_SCRIPT_READ *Read) {
  RunWatch &Watch = *static_cast<RunWatch *>(Context);
  // Recorded before the early return, so lines without a read count too.
  Watch.Line_ = Line;
  if (Read == nullptr || !Watch.Db_) {
    return TRUE;
  }
  if (const std::optional<std::string> Why = UnfilledFixedRead(*Watch.Db_, Watch.Fixed_, *Read)) {
    Watch.StopMessage_ = std::string(Watch.ScriptName_) + ":" + std::to_string(Line) + ": " + *Why;
    return FALSE;
  }
  return TRUE;
}

}  // namespace cfgdb::cli
