// CheckImage: the checks in their order, and the SKU ids they consider.
#include <set>
#include <utility>

#include "checker.h"

namespace cfgdb::check {

// Each stage guards the next: the header must be there before its lengths are read, the lengths
// must hold before the tables are placed, and a table must fit before its entries are read.
std::vector<Violation> Checker::Run() {
  if (!View_.HasHeader()) {
    Add({std::nullopt, "header", 0,
         "the image's " + CountOfBytes(View_.Image().size()) + " cannot hold the " + std::to_string(kHeaderBytes) +
             "-byte header"});
    return Finish();
  }
  if (!CheckLengths()) {
    return Finish();
  }
  CheckCounts();
  const bool TokensInside = CheckTable("TokenTableOffset", CFGDB_FIELD_AT(TokenTableOffset), View_.TokenTableOffset(),
                                       View_.TokenCount(), sizeof(TOKEN_DESCRIPTOR), "token table");
  const bool MapInside = CheckTable("ExternalMapOffset", CFGDB_FIELD_AT(ExternalMapOffset), View_.ExternalMapOffset(),
                                    View_.ExternalTokenCount(), sizeof(EXTERNAL_TOKEN_ENTRY), "external map");
  const bool GuidsInside =
      CheckTable("SpaceGuidTableOffset", CFGDB_FIELD_AT(SpaceGuidTableOffset), View_.SpaceGuidTableOffset(),
                 View_.SpaceGuidCount(), sizeof(EFI_GUID), "GUID table");
  // So many tokens that the module never starts are not checked one by one.
  if (TokensInside && !TooManyTokens_) {
    CheckSizeTable();
    const std::vector<std::uint8_t> Skus = CheckedSkuIds(View_);
    // Tokens are numbered from 1. Ascending order matters, because CheckToken checks the first
    // token of a typed descriptor in full and refers later ones back to it.
    for (std::uint32_t Token = 1; Token <= View_.TokenCount(); ++Token) {
      CheckToken(Token, Skus);
    }
  }
  if (MapInside && !TooManyTokens_ && View_.ExternalTokenCount() <= View_.TokenCount()) {
    CheckMap(GuidsInside);
  }
  // Only an image the module would start on gets the overlap sweep: its
  // areas are then bounded by the HOB limits.
  if (WithinHobLimits_ && TokensInside) {
    CheckOverlaps();
  }
  return Finish();
}

// The cap counts errors and warnings together; what comes after it is tallied by severity, errors
// in slot 0 and warnings in slot 1.
void Checker::Add(Violation Found) {
  if (Found_.size() < kMostListed) {
    Found_.push_back(std::move(Found));
  } else {
    ++Unlisted_[Found.Level == Severity::Error ? 0 : 1];
  }
}

void Checker::Warn(Violation Found) {
  Found.Level = Severity::Warning;
  Add(std::move(Found));
}

std::vector<Violation> Checker::Finish() {
  // Pushed directly, since Add would refuse it at the cap. This line is itself an error, so the
  // result still holds one when all listed findings are warnings. With 10003 errors, 10000 are
  // listed and this line says 3.
  if (Unlisted_[0] != 0) {
    Found_.push_back({std::nullopt, "image", 0, std::to_string(Unlisted_[0]) + " further errors not listed"});
  }
  if (Unlisted_[1] != 0) {
    Found_.push_back(
        {std::nullopt, "image", 0, std::to_string(Unlisted_[1]) + " further warnings not listed", Severity::Warning});
  }
  // Moves the list out, so a Checker serves for one Run.
  return std::move(Found_);
}

// An empty area owns no byte and is dropped, so callers may pass a size of 0.
void Checker::Own(Area Owned) {
  if (Owned.End <= Owned.Begin) return;
  // Areas_.size() is the index the area gets if it is new. CheckOverlaps sorts Areas_ and makes
  // these indexes stale, so no area may be added after it.
  const auto [First, Fresh] =
      Owned_.try_emplace(std::make_tuple(Owned.Begin, Owned.End, Owned.Writable), Areas_.size());
  if (!Fresh) {
    if (Owned.Value) {
      Warn({Owned.Token, Owned.Field, Owned.FieldAt,
            Overlap(Owned, Areas_[First->second]) + "; a write to either changes both"});
    }
    return;
  }
  Areas_.push_back(std::move(Owned));
}

// The ids come back ascending and without duplicates: current SKU 0 and lists {0, 2} and {5, 2}
// give 0, 2, 5. The Holds test covers the whole token table, which is what allows each descriptor
// to be dereferenced in the loop.
std::vector<std::uint8_t> CheckedSkuIds(const ImageView &View) {
  std::set<std::uint8_t> Ids{View.CurrentSkuId()};
  if (View.HasHeader() &&
      View.Holds(View.TokenTableOffset(), static_cast<std::uint64_t>(sizeof(TOKEN_DESCRIPTOR)) * View.TokenCount())) {
    for (std::uint32_t Token = 1; Token <= View.TokenCount(); ++Token) {
      const std::uint32_t Raw = *View.Descriptor(Token);
      if (!DescriptorHasSku(Raw)) continue;
      const std::optional<std::uint32_t> List =
          View.U32(DescriptorOffset(Raw) + offsetof(SKU_VALUE_HEAD, SkuListOffset));
      // A list offset or count that cannot be read leaves Count empty, and the token adds no ids
      // here.
      const std::optional<std::uint8_t> Count = List ? View.U8(*List) : std::nullopt;
      for (std::uint32_t Position = 0; Count && Position < *Count; ++Position) {
        if (const auto Id = View.U8(*List + offsetof(SKU_ID_LIST, SkuIds) + Position)) Ids.insert(*Id);
      }
    }
  }
  return {Ids.begin(), Ids.end()};
}

std::vector<Violation> CheckImage(std::span<const std::uint8_t> Image) { return Checker(Image).Run(); }

std::size_t CountOf(const std::vector<Violation> &Found, Severity Level) {
  std::size_t Count = 0;
  for (const Violation &Each : Found) Count += Each.Level == Level ? 1 : 0;
  return Count;
}

// Warnings alone leave an image valid.
bool ImageIsValid(std::span<const std::uint8_t> Image) { return !HasError(CheckImage(Image)); }

}  // namespace cfgdb::check
