// The header: lengths, the HOB limits, counts and where the tables lie.
#include "checker.h"

namespace cfgdb::check {

// ImageLength and the image's own length; without them nothing else can be read.
bool Checker::CheckLengths() {
  // A false result makes Run stop at once. The two HOB findings further down still end in true:
  // they say the module would install nothing, but the image's bytes can be read and checked all
  // the same.
  const std::uint64_t Size = View_.Image().size();
  if (View_.ImageLength() < kHeaderBytes) {
    Add({std::nullopt, "ImageLength", CFGDB_FIELD_AT(ImageLength),
         "ImageLength " + std::to_string(View_.ImageLength()) + " does not cover the " + std::to_string(kHeaderBytes) +
             "-byte header"});
    return false;
  }
  if (View_.ImageLength() > Size) {
    Add({std::nullopt, "ImageLength", CFGDB_FIELD_AT(ImageLength),
         "ImageLength " + std::to_string(View_.ImageLength()) + " is beyond the image's " + std::to_string(Size) +
             " bytes"});
    return false;
  }
  if (View_.DatabaseLength() > GUID_HOB_MAX_DATA_LENGTH) {
    WithinHobLimits_ = false;
    Add({std::nullopt, "ImageLength + ZeroInitLength", CFGDB_FIELD_AT(ImageLength),
         "the working database of " + std::to_string(View_.DatabaseLength()) + " bytes exceeds the " +
             std::to_string(GUID_HOB_MAX_DATA_LENGTH) + " bytes one HOB holds; the module would install nothing"});
  }
  // The product is taken in 64 bits, so a huge TokenCount cannot wrap to a small size and slip
  // under the limit. TooManyTokens_ then makes Run leave out SIZE_TABLE, the tokens and the map.
  const std::uint64_t CallbackBytes = static_cast<std::uint64_t>(View_.TokenCount()) * CALLBACK_ROW_BYTES;
  if (CallbackBytes > GUID_HOB_MAX_DATA_LENGTH) {
    WithinHobLimits_ = false;
    TooManyTokens_ = true;
    Add({std::nullopt, "TokenCount", CFGDB_FIELD_AT(TokenCount),
         std::to_string(View_.TokenCount()) + " tokens need a callback table of " + std::to_string(CallbackBytes) +
             " bytes, beyond the " + std::to_string(GUID_HOB_MAX_DATA_LENGTH) +
             " bytes one HOB holds; the module would install nothing, and the tokens are not checked"});
  }
  return true;
}

// Reports and stops nothing; Run makes the same comparison again before it lets CheckMap go ahead.
void Checker::CheckCounts() {
  if (View_.ExternalTokenCount() > View_.TokenCount()) {
    Add({std::nullopt, "ExternalTokenCount", CFGDB_FIELD_AT(ExternalTokenCount),
         "ExternalTokenCount " + std::to_string(View_.ExternalTokenCount()) + " is above TokenCount " +
             std::to_string(View_.TokenCount())});
  }
}

// The result tells Run whether the entries may be read. FieldAt is where the header stores the
// offset, Offset is where the table itself lies.
bool Checker::CheckTable(const char *Field, std::uint64_t FieldAt, std::uint32_t Offset, std::uint32_t Count,
                         std::uint32_t Width, const char *What) {
  const std::uint64_t Bytes = static_cast<std::uint64_t>(Count) * Width;
  if (Count == 0) return true;  // an empty table is never read, wherever it lies
  if (!View_.Holds(Offset, Bytes)) {
    Add({std::nullopt, Field, FieldAt,
         std::string("the ") + What + " (" + std::to_string(Count) + " entries of " + std::to_string(Width) +
             " bytes at " + Hex(Offset) + ") reaches beyond the working database's " +
             std::to_string(View_.DatabaseLength()) + " bytes"});
    return false;
  }
  // End is exclusive: 3 entries of 4 bytes at 0x40 give Begin 0x40 and End 0x4C. Both flags are
  // false, so the sweep lets read-only areas share these bytes and objects to writable ones.
  Own({Offset, Offset + Bytes, false, false, std::nullopt, What, Field, FieldAt});
  return true;
}

void Checker::CheckSizeTable() {
  // The entry count follows from the last token's run: a run that starts at entry 10 with length 2
  // makes 12 entries.
  const std::uint64_t Entries = View_.RunStart(View_.TokenCount()) + View_.RunLength(View_.TokenCount());
  const std::uint64_t Bytes = Entries * sizeof(SIZE_TABLE_ENTRY);
  if (Entries == 0) return;
  if (!View_.Holds(View_.SizeTableOffset(), Bytes)) {
    Add({std::nullopt, "SizeTableOffset", CFGDB_FIELD_AT(SizeTableOffset),
         "SIZE_TABLE's " + std::to_string(Entries) + " entries at " + Hex(View_.SizeTableOffset()) +
             " reach beyond the working database's " + std::to_string(View_.DatabaseLength()) + " bytes"});
    return;
  }
  // The header is not registered as an area, so CheckOverlaps would not notice this.
  if (View_.SizeTableOffset() < kHeaderBytes) {
    Add({std::nullopt, "SizeTableOffset", CFGDB_FIELD_AT(SizeTableOffset),
         "SIZE_TABLE at " + Hex(View_.SizeTableOffset()) + " overlaps the header"});
  }
  // Writable but not a value: CheckOverlaps compares such an area with areas of every kind that
  // start before it.
  Own({View_.SizeTableOffset(), View_.SizeTableOffset() + Bytes, true, false, std::nullopt, "SIZE_TABLE",
       "SizeTableOffset", CFGDB_FIELD_AT(SizeTableOffset)});
}

}  // namespace cfgdb::check
