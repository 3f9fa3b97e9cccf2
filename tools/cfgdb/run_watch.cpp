#include "run_watch.h"

#include <cfgdb_format/database_format.h>

#include <cstdio>
#include <cstring>

namespace cfgdb::cli {
namespace {

std::string Hex32(std::uint32_t Value) {
  char Text[11];
  std::snprintf(Text, sizeof Text, "0x%08x", static_cast<unsigned>(Value));
  return Text;
}

// The local token that an external read names, as the module maps it: the
// first GUID-table entry equal to Guid, then the first map entry holding
// that index and the number; 0 when there is none.
std::uint32_t MappedToken(const check::ImageView &View, const EFI_GUID *Guid, UINTN External) {
  if (Guid == nullptr) {
    return 0;
  }
  std::uint8_t Wanted[16];
  std::memcpy(Wanted, Guid, sizeof Wanted);
  for (std::uint32_t Space = 0; Space < View.SpaceGuidCount(); ++Space) {
    const auto Entry = View.Guid(Space);
    if (!Entry) {
      return 0;
    }
    if (std::memcmp(Entry->data(), Wanted, sizeof Wanted) != 0) {
      continue;
    }
    for (std::uint32_t Index = 0; Index < View.ExternalTokenCount(); ++Index) {
      const std::uint64_t At = std::uint64_t{View.ExternalMapOffset()} + sizeof(EXTERNAL_TOKEN_ENTRY) * Index;
      const auto Number = View.U32(At + offsetof(EXTERNAL_TOKEN_ENTRY, ExternalToken));
      const auto Local = View.U16(At + offsetof(EXTERNAL_TOKEN_ENTRY, LocalToken));
      const auto Index16 = View.U16(At + offsetof(EXTERNAL_TOKEN_ENTRY, SpaceIndex));
      if (!Number || !Local || !Index16) {
        return 0;
      }
      if (*Number == External && *Index16 == Space) {
        return *Local;
      }
    }
    return 0;
  }
  return 0;
}

}  // namespace

std::optional<std::string> UnfilledFixedRead(const check::ImageView &View, const sim::FixedMemory &Fixed,
                                             const CFGDB_SCRIPT_READ &Read) {
  if (!View.HasHeader()) {
    return std::nullopt;
  }
  const std::uint32_t Token = Read.External ? MappedToken(View, Read.Guid, Read.Token)
                                            : (Read.Token > 0xFFFFFFFFu ? 0 : static_cast<std::uint32_t>(Read.Token));
  if (Token == 0 || Token > View.TokenCount()) {
    return std::nullopt;
  }
  const check::DecodedToken Decoded = View.Decode(Token, CurrentSkuId(View.Image().data()));
  if (Decoded.Kind != check::ValueKind::Fixed || !Decoded.Selected || !Decoded.Selected->FixedAddress) {
    return std::nullopt;
  }
  const std::uint32_t Address = *Decoded.Selected->FixedAddress;
  const std::optional<std::uint32_t> Unfilled = Fixed.FirstUnfilled(Address, Read.Width);
  if (!Unfilled) {
    return std::nullopt;
  }
  return "token " + std::to_string(Token) + " lies at fixed address " + Hex32(Address) + "; its " +
         std::to_string(Read.Width) + "-byte read there touches " + Hex32(*Unfilled) +
         ", which no --fixed option filled; place bytes there with --fixed " + Hex32(*Unfilled) + "=HEX";
}

void RunWatch::Attach(CFGDB_SCRIPT_HOST *Host, std::span<const std::uint8_t> Db) {
  if (!Db.empty()) {
    Db_.emplace(Db);
  }
  Host->BeforeLine = BeforeLine;
  Host->WatchContext = this;
}

BOOLEAN RunWatch::BeforeLine(VOID *Context, UINT32 Line, const CFGDB_SCRIPT_READ *Read) {
  RunWatch &Watch = *static_cast<RunWatch *>(Context);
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
