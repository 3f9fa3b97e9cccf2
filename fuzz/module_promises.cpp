/*
 * Holds the module to its promises by comparing memory with copies taken before the call, and
 * aborts at the first difference the call had no right to make. The constructor finds the working
 * database and the callback table in the live HOB list and maps database bytes to the areas of the
 * generated image. After a member call, AfterCall checks everything outside the database, then
 * lets CheckDatabase judge each changed database byte by that map and the call's scope. It ends
 * with a new snapshot, so calls are measured one at a time.
 */
#include "module_promises.h"

#include <cfgdb_imagecheck/image_view.h>

#include <cfgdb/config_database.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace cfgdb::fuzz {
namespace {

const EFI_GUID kDatabaseHobGuid = CONFIG_DATABASE_HOB_GUID_INIT;
const EFI_GUID kCallbackHobGuid = SET_CALLBACK_TABLE_HOB_GUID_INIT;

// Hands back a pointer into the live HOB list, not a copy: AfterCall subtracts the list's start
// from it, and later comparisons must see what the module writes.
std::uint8_t *FirstGuidHobData(sim::Foundation &Sim, const EFI_GUID &Name, std::size_t *Length) {
  const std::vector<sim::HobView> Found = Sim.Hobs().FindGuid(Name);
  if (Found.empty()) {
    Broken("the module started but made no HOB of its own");
  }
  *Length = Found.front().Data.size();
  return Found.front().Data.data();
}

}  // namespace

[[noreturn]] void Broken(const std::string &What) {
  std::fprintf(stderr, "module target: %s\n", What.c_str());
  std::abort();
}

PromiseCheck::PromiseCheck(sim::Foundation &Sim, const GeneratedBoard &Board, EFI_PEI_FILE_HANDLE File)
    : Sim_(Sim), Board_(Board), FileHandle_(File) {
  const std::span<const std::uint8_t> FileBytes = Sim.FileBytes(File);
  File_.assign(FileBytes.begin(), FileBytes.end());
  Db_ = FirstGuidHobData(Sim, kDatabaseHobGuid, &DbLength_);
  std::size_t CallbackLength = 0;
  Callbacks_ = FirstGuidHobData(Sim, kCallbackHobGuid, &CallbackLength);
  // The callback table needs 32 bytes a token, eight slots of 4 bytes, so 3 tokens need 96. A
  // longer HOB passes, and any extra database bytes stay without an owner.
  if (DbLength_ < Board.Img.ImageLength + Board.Img.ZeroInitLength ||
      CallbackLength < std::size_t{32} * Board.Img.TokenCount) {
    Broken("a HOB of the module is shorter than the database asks for");
  }
  // These two baselines are taken once and not renewed by Snapshot, so a HOB made during any later
  // call still shows.
  HobsUsed_ = Sim.Hobs().Used();
  CreateHobCalls_ = Sim.CreateHobCalls();

  OwnerOf_.assign(DbLength_, -1);
  const image::Image &Img = Board.Img;
  for (std::size_t Index = 0; Index < Img.Tokens.size(); ++Index) {
    const image::TokenLayout &Token = Img.Tokens[Index];
    // Token numbers start at 1, which leaves 0 free to mean no token.
    const UINTN Number = Index + 1;
    for (std::uint32_t Position = 0; Position < Token.Elements.size(); ++Position) {
      const image::ElementLayout &Element = Token.Elements[Position];
      switch (Token.TokenKind) {
        case image::Kind::Data:
          AddArea(Element.Value, Element.AreaSize, {Number, Position, AreaKind::Value});
          break;
        case image::Kind::Variable:
          AddArea(Element.Value, Element.AreaSize, {Number, Position, AreaKind::Default});
          break;
        case image::Kind::String:
          // Pool offsets count from the start of the string pool, while AddArea wants database
          // offsets: a pool at 512 and an entry at 16 give 528.
          AddArea(Img.StringPool + *Element.Pool, Element.AreaSize, {Number, Position, AreaKind::Value});
          break;
        case image::Kind::VariableString:
          AddArea(Img.StringPool + *Element.Pool, Element.AreaSize, {Number, Position, AreaKind::Default});
          break;
        default:
          break;  // fixed-address values are never written
      }
    }
    // A fixed-address buffer's current size is never written.
    if (Token.RunStart && Token.TokenKind != image::Kind::Fixed) {
      // Entry 0 of a run is the maximum, so entry 1 is the current size of element 0. With
      // RunStart 5 that size lies at SizeTable + 12, as entries are 2 bytes wide.
      for (std::uint32_t Entry = 1; Entry < Token.Run.size(); ++Entry) {
        AddArea(Img.SizeTable + 2 * (*Token.RunStart + Entry), 2, {Number, Entry - 1, AreaKind::Size});
      }
    }
  }
  Snapshot();
}

void PromiseCheck::AddArea(std::uint32_t Offset, std::uint32_t Length, const Area &What) {
  if (std::size_t{Offset} + Length > DbLength_) {
    Broken("the image builder placed an area outside the working database");
  }
  Areas_.push_back(What);
  // The index stored is that of the area just pushed, so the push has to come first.
  std::fill(OwnerOf_.begin() + Offset, OwnerOf_.begin() + Offset + Length, static_cast<int>(Areas_.size() - 1));
}

UINTN PromiseCheck::MappedToken(const EFI_GUID *Guid, UINTN ExternalToken) const {
  if (Guid == nullptr) {
    return 0;
  }
  // Looks in the builder's image and not in the working database, so nothing the module writes can
  // alter the expected answer.
  return check::ImageView(Board_.Img.Bytes).MappedToken(Guid, static_cast<std::uint32_t>(ExternalToken));
}

void PromiseCheck::Snapshot() {
  DbBefore_.assign(Db_, Db_ + DbLength_);
  const std::uint8_t *Hobs = Sim_.Hobs().First();
  HobsBefore_.assign(Hobs, Hobs + Sim_.Hobs().Used());
}

void PromiseCheck::AfterCall(const char *Member, const CallScope &Scope) {
  const std::string Name(Member);
  const std::span<const std::uint8_t> FileBytes = Sim_.FileBytes(FileHandle_);
  if (!std::equal(FileBytes.begin(), FileBytes.end(), File_.begin(), File_.end())) {
    Broken(Name + " changed the module's firmware file");
  }
  // Comes before the comparison below, which relies on the list still having the length that
  // HobsBefore_ was copied with.
  if (Sim_.CreateHobCalls() != CreateHobCalls_ || Sim_.Hobs().Used() != HobsUsed_) {
    Broken(Name + " made a HOB");
  }
  // Every HOB byte outside the working database's data, the callback table
  // included, is as it was.
  const std::uint8_t *Hobs = Sim_.Hobs().First();
  // The list is compared in two pieces around the database: with the database at 1000 and 400
  // bytes long, bytes 0 to 999 and those from 1400 on.
  const std::size_t DbStart = static_cast<std::size_t>(Db_ - Hobs);
  const std::size_t DbEnd = DbStart + DbLength_;
  if (std::memcmp(Hobs, HobsBefore_.data(), DbStart) != 0 ||
      std::memcmp(Hobs + DbEnd, HobsBefore_.data() + DbEnd, HobsBefore_.size() - DbEnd) != 0) {
    Broken(Name + " changed the HOB list outside the working database");
  }
  if (std::memcmp(reinterpret_cast<const void *>(std::uintptr_t{kBoardFixedBase}), BoardFixedBytes().data(),
                  kBoardFixedLength) != 0) {
    Broken(Name + " changed fixed-address bytes");
  }
  if (Sim_.ServicesPointerMismatches() != 0 || Sim_.VariableThisMismatches() != 0) {
    Broken(Name + ": the module passed " + std::to_string(Sim_.ServicesPointerMismatches()) +
           " services pointers and " + std::to_string(Sim_.VariableThisMismatches()) +
           " variable interfaces other than the foundation's");
  }
  // Has to run before Snapshot, which overwrites the old bytes it compares with.
  CheckDatabase(Member, Scope);
  Snapshot();
}

void PromiseCheck::CheckDatabase(const char *Member, const CallScope &Scope) const {
  const std::string Name(Member);
  // Tested before the early return below, so a SetSku that changes nothing is still caught when
  // the byte is wrong. An id of 511 must leave 255.
  if (Scope.What == CallScope::Reach::CurrentSku &&
      Db_[offsetof(CONFIG_DATABASE_HEADER, CurrentSkuId)] != static_cast<std::uint8_t>(Scope.SkuId)) {
    Broken(Name + " left CurrentSkuId other than the id's low byte");
  }
  if (std::memcmp(Db_, DbBefore_.data(), DbLength_) == 0) {
    return;
  }
  std::optional<std::uint32_t> Element;
  for (std::size_t Offset = 0; Offset < DbLength_; ++Offset) {
    if (Db_[Offset] == DbBefore_[Offset]) {
      continue;
    }
    const std::string Where = Name + " changed database byte " + std::to_string(Offset);
    if (Scope.Refused) {
      Broken(Where + " though it refused the call");
    }
    if (Scope.What == CallScope::Reach::CurrentSku && Offset == offsetof(CONFIG_DATABASE_HEADER, CurrentSkuId)) {
      continue;
    }
    const int Owner = OwnerOf_[Offset];
    if (Owner < 0) {
      Broken(Where + ", which belongs to no value, string or default area or current size");
    }
    const Area &In = Areas_[static_cast<std::size_t>(Owner)];
    const bool Reads = Scope.What == CallScope::Reach::TokenRead && In.Kind == AreaKind::Default;
    const bool Writes = Scope.What == CallScope::Reach::TokenWrite;
    // An unmapped token is 0, which owns no area, and a scope of Nothing allows neither reads nor
    // writes, so both end here on a change to any area.
    if (In.Token != Scope.Token || !(Reads || Writes)) {
      Broken(Where + ", an area of token " + std::to_string(In.Token) + " that the call may not change");
    }
    // Sizes are one per element too, but a write records the size of the
    // element it stores: a second element's value area is another's.
    if (In.Kind != AreaKind::Size) {
      if (Element && *Element != In.Element) {
        Broken(Where + ": it changed the areas of two elements of token " + std::to_string(In.Token));
      }
      Element = In.Element;
    }
  }
}

}  // namespace cfgdb::fuzz
