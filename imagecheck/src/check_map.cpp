// The external map: numbers, local tokens, spaces, and entries never reached.
#include <array>
#include <map>
#include <utility>

#include "checker.h"

namespace cfgdb::check {

// Run calls this once the map is known to fit, so the entry reads below are dereferenced without a
// test. If the GUID table does not fit, GuidsInside is false and the search for repeated GUIDs is
// left out.
void Checker::CheckMap(bool GuidsInside) {
  // The first index of every GUID, so that an entry naming a later copy shows.
  std::map<std::array<std::uint8_t, 16>, std::uint32_t> FirstIndex;
  std::vector<std::uint32_t> FirstOf(View_.SpaceGuidCount());
  if (GuidsInside) {
    for (std::uint32_t Index = 0; Index < View_.SpaceGuidCount(); ++Index) {
      // emplace keeps an existing entry, so this yields the lowest index with the same GUID: GUIDs
      // A, B, A give 0, 1, 0, and a map entry with SpaceIndex 2 is warned about.
      FirstOf[Index] = FirstIndex.emplace(*View_.Guid(Index), Index).first->second;
    }
  }
  const std::uint32_t Plain = View_.PlainLocalCount();
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> Pairs;
  for (std::uint32_t Entry = 0; Entry < View_.ExternalTokenCount(); ++Entry) {
    const std::uint64_t At =
        View_.ExternalMapOffset() + static_cast<std::uint64_t>(sizeof(EXTERNAL_TOKEN_ENTRY)) * Entry;
    const std::uint32_t External = *View_.U32(At + offsetof(EXTERNAL_TOKEN_ENTRY, ExternalToken));
    const std::uint32_t Local = *View_.U16(At + offsetof(EXTERNAL_TOKEN_ENTRY, LocalToken));
    const std::uint32_t Space = *View_.U16(At + offsetof(EXTERNAL_TOKEN_ENTRY, SpaceIndex));
    const std::string Name = "map[" + std::to_string(Entry) + "].";
    // A finding is tied to a token when LocalToken is a real token number; otherwise it concerns
    // the image.
    const std::optional<std::uint32_t> Token =
        Local >= 1 && Local <= View_.TokenCount() ? std::optional<std::uint32_t>(Local) : std::nullopt;
    if (External == 0) {
      Add({Token, Name + "ExternalToken", At + offsetof(EXTERNAL_TOKEN_ENTRY, ExternalToken),
           "external token number 0 names no token"});
    }
    // With Plain 6 and TokenCount 10, LocalToken may be 7 to 10. The 1ull makes the sum 64 bits
    // wide, so it cannot wrap.
    if (Local < Plain + 1ull || Local > View_.TokenCount()) {
      Add({Token, Name + "LocalToken", At + offsetof(EXTERNAL_TOKEN_ENTRY, LocalToken),
           "LocalToken " + std::to_string(Local) + " is outside the external tokens " + std::to_string(Plain + 1ull) +
               " to " + std::to_string(View_.TokenCount())});
    }
    // This test must come first: FirstOf has one slot for each GUID, and the next branch uses
    // Space as its index.
    if (Space >= View_.SpaceGuidCount()) {
      Add({Token, Name + "SpaceIndex", At + offsetof(EXTERNAL_TOKEN_ENTRY, SpaceIndex),
           "SpaceIndex " + std::to_string(Space) + " is not below SpaceGuidCount " +
               std::to_string(View_.SpaceGuidCount())});
    } else if (GuidsInside && FirstOf[Space] != Space) {
      Warn({Token, Name + "SpaceIndex", At + offsetof(EXTERNAL_TOKEN_ENTRY, SpaceIndex),
            "the GUID at index " + std::to_string(Space) + " is also at index " + std::to_string(FirstOf[Space]) +
                ", where every search finds it, so this entry is never reached"});
    }
    // The first entry of a pair stays in the map, so if entries 2, 5 and 7 repeat one pair, both 5
    // and 7 name map[2]. Number 0 is left out because it has been reported above.
    const auto [Earlier, Fresh] = Pairs.emplace(std::make_pair(Space, External), Entry);
    if (!Fresh && External != 0) {
      Add({Token, Name + "ExternalToken", At + offsetof(EXTERNAL_TOKEN_ENTRY, ExternalToken),
           "space " + std::to_string(Space) + " and external token " + Hex(External) + " are already at map[" +
               std::to_string(Earlier->second) + "]; this entry is never reached"});
    }
  }
}

}  // namespace cfgdb::check
