/*
 * Reads the external map, buffer sizes and typed numbers through an ImageView's offsets, and
 * decides whether an image's tokens are worth reading at all.
 */
#include "image_reads.h"

#include <cfgdb/config_database.h>
#include <cfgdb_format/database_format.h>
#include <cfgdb_format/le_bytes.h>

#include <cstddef>

namespace cfgdb::readback {

// The header test comes first because the other terms rest on header fields. The token count is
// widened so that its product cannot wrap at 32 bits.
bool ModuleWouldStart(const check::ImageView &View) {
  return View.HasHeader() && View.ImageLength() <= View.Image().size() &&
         View.DatabaseLength() <= GUID_HOB_MAX_DATA_LENGTH &&
         std::uint64_t{View.TokenCount()} * CALLBACK_ROW_BYTES <= GUID_HOB_MAX_DATA_LENGTH;
}

std::vector<MapEntry> ExternalMap(const check::ImageView &View) {
  std::vector<MapEntry> Entries;
  for (std::uint32_t Entry = 0; Entry < View.ExternalTokenCount(); ++Entry) {
    const std::uint64_t At = View.ExternalMapOffset() + std::uint64_t{sizeof(EXTERNAL_TOKEN_ENTRY)} * Entry;
    const std::optional<std::uint32_t> External = View.U32(At + offsetof(EXTERNAL_TOKEN_ENTRY, ExternalToken));
    const std::optional<std::uint16_t> Local = View.U16(At + offsetof(EXTERNAL_TOKEN_ENTRY, LocalToken));
    const std::optional<std::uint16_t> Space = View.U16(At + offsetof(EXTERNAL_TOKEN_ENTRY, SpaceIndex));
    if (!External || !Local || !Space) {
      // Stopping rather than skipping keeps an entry's index here equal to its index in the map.
      break;
    }
    Entries.push_back({*External, *Local, *Space});
  }
  return Entries;
}

std::optional<std::uint32_t> RunCurrentSize(const check::ImageView &View, const check::DecodedToken &Token,
                                            std::uint32_t Position) {
  if (!Token.RunStart) {
    return std::nullopt;
  }
  const bool OnePair = !Token.SkuEnabled || DescriptorHasFixedBit(Token.Descriptor);
  // The 1 steps over the run's first entry. With RunStart 10, position 2 reads entry 13, or entry
  // 11 where one pair serves all.
  const std::uint32_t Entry = *Token.RunStart + 1 + (OnePair ? 0 : Position);
  return View.U16(View.SizeTableOffset() + std::uint64_t{sizeof(SIZE_TABLE_ENTRY)} * Entry);
}

std::uint64_t TypedNumber(const std::vector<std::uint8_t> &Data) {
  // The zero fill supplies missing high bytes: 34 12 reads as 0x1234, and empty data as 0.
  std::uint8_t Wide[8] = {};
  for (std::size_t Index = 0; Index < Data.size() && Index < sizeof(Wide); ++Index) {
    Wide[Index] = Data[Index];
  }
  return ReadU64(Wide);
}

}  // namespace cfgdb::readback
