// What the module promises after every member call, checked against a
// generated board: the image in the firmware file never changes; a refused
// write changes no byte of the working database; a call changes only the
// areas of the token it names (value, string and default areas of one
// element, and that token's current sizes) or, for SetSku, CurrentSkuId;
// nothing outside the working database's data changes in the HOB list, no
// HOB is made, the fixed-address bytes stay as placed, and every service
// call passes this foundation's services pointer.
#pragma once

#include <cfgdb/pi_base.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_board.h"
#include "sim/foundation.h"

namespace cfgdb::fuzz {

// Which bytes of the working database one call may change.
struct CallScope {
  enum class Reach {
    Nothing,      // enumeration, callback registration, a token no map entry names
    CurrentSku,   // SetSku: CurrentSkuId alone, set to the id's low byte
    TokenRead,    // a getter: the token's default areas (variable reads)
    TokenWrite,   // a setter: the token's value, string and default areas and current sizes
  };
  Reach What = Reach::Nothing;
  UINTN Token = 0;     // local token number, for TokenRead and TokenWrite
  UINTN SkuId = 0;     // for CurrentSku
  bool Refused = false;  // a setter answered an error: nothing may change
};

class PromiseCheck {
 public:
  // Takes the state right after a successful start.
  PromiseCheck(sim::Foundation &Sim, const GeneratedBoard &Board, EFI_PEI_FILE_HANDLE File);

  std::uint8_t *Database() const { return Db_; }
  std::size_t DatabaseLength() const { return DbLength_; }
  std::uint8_t *CallbackTable() const { return Callbacks_; }

  // The local token that a GUID and external token number name, as the
  // board's GUID table and external map say; 0 for none.
  UINTN MappedToken(const EFI_GUID *Guid, UINTN ExternalToken) const;
  UINTN PlainLocalCount() const { return Board_.Img.TokenCount - Board_.Img.ExternalTokenCount; }

  // Records the state before a call, or after a change made from outside
  // the module (a callback slot or a variable).
  void Snapshot();
  // Aborts with a message naming Member when the call broke a promise.
  void AfterCall(const char *Member, const CallScope &Scope);

 private:
  enum class AreaKind { Value, Default, Size };
  struct Area {
    UINTN Token;
    std::uint32_t Element;
    AreaKind Kind;
  };
  void AddArea(std::uint32_t Offset, std::uint32_t Length, const Area &What);
  void CheckDatabase(const char *Member, const CallScope &Scope) const;

  sim::Foundation &Sim_;
  const GeneratedBoard &Board_;
  std::vector<std::uint8_t> File_;
  EFI_PEI_FILE_HANDLE FileHandle_;
  std::uint8_t *Db_ = nullptr;
  std::size_t DbLength_ = 0;
  std::uint8_t *Callbacks_ = nullptr;
  std::uint32_t HobsUsed_ = 0;
  std::uint32_t CreateHobCalls_ = 0;
  // For each database byte, the index of the area it belongs to, or -1.
  std::vector<int> OwnerOf_;
  std::vector<Area> Areas_;
  std::vector<std::uint8_t> DbBefore_;
  std::vector<std::uint8_t> HobsBefore_;
};

[[noreturn]] void Broken(const std::string &What);

}  // namespace cfgdb::fuzz
