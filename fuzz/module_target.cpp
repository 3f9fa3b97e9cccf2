// Fuzz target: the module itself, on a board that the input chooses
// (GenerateBoard), then a sequence of member calls of both interfaces with
// arbitrary arguments, set callbacks written into the callback table and
// variables that change between calls. After every call PromiseCheck
// proves what the module promises, and the status is one its member may
// answer; a crash or sanitizer report is a finding too.
#include <cfgdb/config_ppi.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_board.h"
#include "fuzz_bytes.h"
#include "module_promises.h"
#include "sim/foundation.h"

namespace {

using cfgdb::fuzz::Broken;
using cfgdb::fuzz::CallScope;
using cfgdb::fuzz::FuzzBytes;
using cfgdb::fuzz::GeneratedBoard;
using cfgdb::fuzz::PromiseCheck;
using Reach = CallScope::Reach;

// Bounds the work of one input; a short input ends sooner, when its bytes run out.
constexpr std::size_t kMaxCalls = 256;
constexpr unsigned kCallbackFunctions = 4;

// What the set callbacks saw during one call.
struct CallbackRun {
  // Function is the index in kCallbacks. Guid keeps the address passed, not the GUID's contents,
  // because Setter compares addresses.
  unsigned Function;
  const EFI_GUID *Guid;
  UINTN Token;
  UINTN Size;
};
// A set callback gets no context argument, so the recorder has to be global. It is non-null only
// while Setter runs the member call; at any other time a callback aborts the run.
std::vector<CallbackRun> *gCallbackRuns = nullptr;

// Each instantiation has its own number built in, so a recorded run tells which function the
// module called.
template <unsigned Function>
VOID EFIAPI RecordCallback(const EFI_GUID *Guid, UINTN Token, VOID *, UINTN Size) {
  if (gCallbackRuns == nullptr) {
    Broken("a set callback ran outside a setter");
  }
  gCallbackRuns->push_back({Function, Guid, Token, Size});
}

// The position here must equal the template argument: Slots_ stores positions, and Setter compares
// them with the recorded Function.
const SET_CALLBACK kCallbacks[kCallbackFunctions] = {RecordCallback<0>, RecordCallback<1>, RecordCallback<2>,
                                                     RecordCallback<3>};

// Everything one input plays with.
class Session {
 public:
  Session(FuzzBytes &In, cfgdb::sim::Foundation &Sim, const GeneratedBoard &Board, EFI_PEI_FILE_HANDLE File)
      : In_(In), Sim_(Sim), Board_(Board), Check_(Sim, Board, File) {
    const EFI_GUID Extended = PEI_PCD_EXTENDED_PPI_GUID_INIT;
    const EFI_GUID Standard = EFI_PEI_PCD_PPI_GUID_INIT;
    VOID *Ppi = nullptr;
    if (Sim.LocatePpi(&Extended, 0, nullptr, &Ppi) != EFI_SUCCESS || Ppi == nullptr) {
      Broken("the module started but PEI_PCD_EXTENDED_PPI is not installed");
    }
    X_ = static_cast<const PEI_PCD_EXTENDED_PPI *>(Ppi);
    // Cleared so that the null test below cannot pass on the pointer left by the first lookup.
    Ppi = nullptr;
    if (Sim.LocatePpi(&Standard, 0, nullptr, &Ppi) != EFI_SUCCESS || Ppi == nullptr) {
      Broken("the module started but EFI_PEI_PCD_PPI is not installed");
    }
    S_ = static_cast<const EFI_PEI_PCD_PPI *>(Ppi);
    // Guids_ is filled completely here and does not grow afterwards. GuidAddress hands out
    // addresses of its elements, and LastSpace_ may keep one between calls, so a later push_back
    // could leave them dangling.
    for (const cfgdb::image::Guid &Guid : Board.Guids) {
      Guids_.push_back(Guid.ToEfi());
    }
    // The model begins with all slots empty, so a callback that runs before WriteSlot has filled a
    // slot is reported as not in the token's row.
    Slots_.assign(std::size_t{8} * Board.Img.TokenCount, -1);
    // Measures from here, so that nothing the two lookups changed is charged to the first member
    // call.
    Check_.Snapshot();
  }

  void Play() {
    for (std::size_t Call = 0; Call < kMaxCalls && !In_.Empty(); ++Call) {
      PlayOne();
    }
  }

 private:
  // First bytes from 240 up take a raw four-byte number. The rest fall in 0 to TokenCount + 1,
  // which covers the valid numbers and the invalid one on either side: with 5 tokens, 13 gives 13
  // % 7 = 6, one past the last.
  UINTN TokenNumber() {
    const std::uint8_t Choice = In_.Byte();
    if (Choice >= 240) {
      return static_cast<UINTN>(In_.Number(4));
    }
    return Choice % (Board_.Img.TokenCount + 2);
  }
  // Mostly small numbers from 0 to 9, so that a map entry is hit often: 27 gives 7. First bytes
  // from 240 up take a raw four-byte number instead.
  UINTN ExternalNumber() {
    const std::uint8_t Choice = In_.Byte();
    return Choice >= 240 ? static_cast<UINTN>(In_.Number(4)) : Choice % 10;
  }
  // A GUID address: an entry of the working database's own GUID table, a
  // copy elsewhere of a GUID the board knows (or a near miss), or NULL.
  const EFI_GUID *GuidAddress() {
    const std::uint32_t Choice = In_.Below(16);
    if (Choice == 0) {
      return nullptr;
    }
    // Choices 1 to 5 use the database's own table, unless the board has no GUIDs; then they fall
    // through to the copies. The same GUID can thus reach the module at different addresses.
    if (Choice < 6 && Board_.Img.GuidCount != 0) {
      return reinterpret_cast<const EFI_GUID *>(Check_.Database() +
                                                Board_.Img.GuidEntry(In_.Below(Board_.Img.GuidCount)));
    }
    return &Guids_[In_.Below(static_cast<std::uint32_t>(Guids_.size()))];
  }

  static bool SetterStatus(EFI_STATUS Status) {
    return Status == EFI_SUCCESS || Status == EFI_INVALID_PARAMETER || Status == EFI_NOT_FOUND;
  }

  // NULL is accepted as an answer. The addresses are compared as integers because the ranges
  // belong to unrelated objects, and the end of either range is already outside it.
  void CheckPointer(const char *Member, const VOID *Value) const {
    const auto At = reinterpret_cast<std::uintptr_t>(Value);
    const auto Db = reinterpret_cast<std::uintptr_t>(Check_.Database());
    const bool InDatabase = At >= Db && At < Db + Check_.DatabaseLength();
    const bool Fixed = At >= cfgdb::fuzz::kBoardFixedBase &&
                       At < cfgdb::fuzz::kBoardFixedBase + cfgdb::fuzz::kBoardFixedLength;
    if (Value != nullptr && !InDatabase && !Fixed) {
      Broken(std::string(Member) + " answered an address outside the database and the fixed bytes");
    }
  }

  // Runs one setter: Store does the call. The callbacks that ran must be
  // those of the token's row, with the caller's GUID, number and size; a
  // stored value ran every one of them, in slot order.
  template <class Store>
  EFI_STATUS Setter(const char *Member, const EFI_GUID *Guid, UINTN Number, UINTN Size, Store &&Do) {
    // Resolved by the test's own map, before the call. A GUID and number that name nothing give 0,
    // so the row below stays empty and the scope allows no area to change.
    const UINTN Token = TokenNamed(Guid, Number);
    std::vector<CallbackRun> Runs;
    // Runs is a local, so the global must be reset as soon as the call returns; a callback that
    // runs after that finds no recorder and aborts.
    gCallbackRuns = &Runs;
    const EFI_STATUS Status = Do();
    gCallbackRuns = nullptr;
    if (!SetterStatus(Status)) {
      Broken(std::string(Member) + " answered a status no setter answers");
    }
    std::vector<unsigned> Row;
    // Local members are expected to run callbacks for plain local tokens alone. With 10 tokens of
    // which 4 are external, a local write to token 7 must run none, while a GUID member that maps
    // to 7 must run its row.
    if (Token >= 1 && Token <= Board_.Img.TokenCount && (IsGuidMember_ || Token <= Check_.PlainLocalCount())) {
      for (unsigned Slot = 0; Slot < 8; ++Slot) {
        // Eight consecutive entries belong to a token: slot 2 of token 3 is entry 18. Empty slots
        // are skipped, so a row of -1, 2, -1, 0 is expected to run function 2 and then function 0.
        const int Function = Slots_[(Token - 1) * 8 + Slot];
        if (Function >= 0) {
          Row.push_back(static_cast<unsigned>(Function));
        }
      }
    }
    std::size_t Matched = 0;
    for (const CallbackRun &Run : Runs) {
      // The callback must see the write as the caller named it: the same GUID address, or NULL
      // from a local member, and the caller's number rather than the local token it maps to.
      if (Run.Guid != (IsGuidMember_ ? Guid : nullptr) || Run.Token != Number || Run.Size != Size) {
        Broken(std::string(Member) + " ran a callback with arguments other than the write's");
      }
      // The runs must form a beginning of the row. A refused write may stop partway through it;
      // only a stored value has to reach the end, which is tested after the loop.
      if (Matched >= Row.size() || Row[Matched] != Run.Function) {
        Broken(std::string(Member) + " ran a callback not in the token's row, or out of slot order");
      }
      ++Matched;
    }
    if (Status == EFI_SUCCESS && Matched != Row.size()) {
      Broken(std::string(Member) + " stored a value without running every callback of the token");
    }
    CallScope Scope{Reach::TokenWrite, Token};
    // With this set, AfterCall accepts no changed byte in the database, not even in the token's
    // own areas.
    Scope.Refused = EFI_ERROR(Status);
    Check_.AfterCall(Member, Scope);
    return Status;
  }

  // A typed value stored is read back, by the same way of naming the token.
  void ReadBack(const char *Member, const EFI_GUID *Guid, UINTN Number, unsigned Width, UINT64 Value) {
    // Chosen afresh, so a value written through one interface may be read through the other. Local
    // members exist on the extended interface alone, and for them the flag has no effect.
    const bool Std = In_.Flag();
    UINT64 Read = 0;
    // Picks the getter by width, so a BOOLEAN stored with width 1 is read back through the 8-bit
    // getter. Narrower results widen with zeros to 64 bits, as the stored value did, and the
    // comparison is exact.
    switch (Width) {
      case 1:
        Read = IsGuidMember_ ? (Std ? S_->Get8 : X_->Get8)(Guid, Number) : X_->GetLocal8(Number);
        break;
      case 2:
        Read = IsGuidMember_ ? (Std ? S_->Get16 : X_->Get16)(Guid, Number) : X_->GetLocal16(Number);
        break;
      case 4:
        Read = IsGuidMember_ ? (Std ? S_->Get32 : X_->Get32)(Guid, Number) : X_->GetLocal32(Number);
        break;
      default:
        Read = IsGuidMember_ ? (Std ? S_->Get64 : X_->Get64)(Guid, Number) : X_->GetLocal64(Number);
        break;
    }
    if (Read != Value) {
      Broken(std::string(Member) + " answered EFI_SUCCESS but the value does not read back");
    }
    // The read is a module call of its own and gets its own check, as a getter: it may change
    // default areas of the token and nothing else. A failure here is reported under the setter's
    // name.
    Check_.AfterCall(Member, CallScope{Reach::TokenRead, TokenNamed(Guid, Number)});
  }

  template <class Store>
  void TypedSetter(const char *Member, const EFI_GUID *Guid, UINTN Number, unsigned Width, UINT64 Value,
                   Store &&Do) {
    // Width is also the size the callbacks must be given. A refused write leaves nothing to read
    // back, and Setter has already checked that no database byte changed.
    if (Setter(Member, Guid, Number, Width, Do) == EFI_SUCCESS) {
      ReadBack(Member, Guid, Number, Width, Value);
    }
  }

  // Depends on IsGuidMember_, which must be set before the call. A local number is returned as it
  // is, even when no such token exists, so callers that index by the result test its range first.
  UINTN TokenNamed(const EFI_GUID *Guid, UINTN Number) const {
    return IsGuidMember_ ? Check_.MappedToken(Guid, Number) : Number;
  }

  void LocalSetter() {
    // Set before anything else, because TokenNamed, Setter, ReadBack and PointerSetter all choose
    // between the local and the GUID form by it.
    IsGuidMember_ = false;
    const UINTN Token = TokenNumber();
    switch (In_.Below(6)) {
      case 0: {
        const auto Value = static_cast<UINT8>(In_.Number(1));
        TypedSetter("SetLocal8", nullptr, Token, 1, Value, [&] { return X_->SetLocal8(Token, Value); });
        break;
      }
      case 1: {
        const auto Value = static_cast<UINT16>(In_.Number(2));
        TypedSetter("SetLocal16", nullptr, Token, 2, Value, [&] { return X_->SetLocal16(Token, Value); });
        break;
      }
      case 2: {
        const auto Value = static_cast<UINT32>(In_.Number(4));
        TypedSetter("SetLocal32", nullptr, Token, 4, Value, [&] { return X_->SetLocal32(Token, Value); });
        break;
      }
      case 3: {
        const UINT64 Value = In_.Number(8);
        TypedSetter("SetLocal64", nullptr, Token, 8, Value, [&] { return X_->SetLocal64(Token, Value); });
        break;
      }
      case 4: {
        const BOOLEAN Value = In_.Flag();
        TypedSetter("SetLocalBool", nullptr, Token, 1, Value, [&] { return X_->SetLocalBool(Token, Value); });
        break;
      }
      default:
        PointerSetter(nullptr, Token);
        break;
    }
  }

  void GuidSetter() {
    IsGuidMember_ = true;
    const EFI_GUID *Guid = GuidAddress();
    // An external token number, which means nothing without the GUID; Setter maps the pair to a
    // local token for its checks.
    const UINTN Token = ExternalNumber();
    // Both interfaces are held to the same checks, so this choice changes which function is called
    // and not what is expected of it.
    const bool Std = In_.Flag();
    switch (In_.Below(6)) {
      case 0: {
        const auto Value = static_cast<UINT8>(In_.Number(1));
        TypedSetter("Set8", Guid, Token, 1, Value,
                    [&] { return (Std ? S_->Set8 : X_->Set8)(Guid, Token, Value); });
        break;
      }
      case 1: {
        const auto Value = static_cast<UINT16>(In_.Number(2));
        TypedSetter("Set16", Guid, Token, 2, Value,
                    [&] { return (Std ? S_->Set16 : X_->Set16)(Guid, Token, Value); });
        break;
      }
      case 2: {
        const auto Value = static_cast<UINT32>(In_.Number(4));
        TypedSetter("Set32", Guid, Token, 4, Value,
                    [&] { return (Std ? S_->Set32 : X_->Set32)(Guid, Token, Value); });
        break;
      }
      case 3: {
        const UINT64 Value = In_.Number(8);
        TypedSetter("Set64", Guid, Token, 8, Value, [&] { return (Std ? S_->Set64 : X_->Set64)(Guid, Token, Value); });
        break;
      }
      case 4: {
        const BOOLEAN Value = In_.Flag();
        TypedSetter("SetBool", Guid, Token, 1, Value,
                    [&] { return (Std ? S_->SetBool : X_->SetBool)(Guid, Token, Value); });
        break;
      }
      default:
        PointerSetter(Guid, Token);
        break;
    }
  }

  // SetLocalPtr or SetPtr with a buffer of exactly the size passed (NULL
  // now and then), or no size at all. On success the size is left alone.
  void PointerSetter(const EFI_GUID *Guid, UINTN Token) {
    const std::uint32_t Length = In_.Below(40);
    const bool NullBuffer = In_.Below(16) == 0;
    const bool NullSize = In_.Below(32) == 0;
    // Taken from the input even when the buffer will be NULL, so that choice does not shift the
    // bytes that later decisions read.
    const std::vector<std::uint8_t> Bytes = In_.Take(Length);
    const std::unique_ptr<std::uint8_t[]> Buffer(NullBuffer ? nullptr : new std::uint8_t[Length + 1]);
    if (Buffer) {
      std::copy(Bytes.begin(), Bytes.end(), Buffer.get());
    }
    // The module gets the address of this copy and may change it; Length keeps the size that was
    // asked for, for the checks below.
    UINTN Size = Length;
    UINTN *SizeAddress = NullSize ? nullptr : &Size;
    const bool Std = In_.Flag();
    EFI_STATUS Status = EFI_SUCCESS;
    const char *Member = IsGuidMember_ ? "SetPtr" : "SetLocalPtr";
    // Setter is told Length, so callbacks must report the size requested. The status is also kept
    // outside the lambda, because the size check and the read-back below need it.
    Setter(Member, Guid, Token, Length, [&] {
      Status = IsGuidMember_ ? (Std ? S_->SetPtr : X_->SetPtr)(Guid, Token, SizeAddress, Buffer.get())
                             : X_->SetLocalPtr(Token, SizeAddress, Buffer.get());
      return Status;
    });
    // A size above a buffer token's maximum comes back as the maximum, and
    // the write is refused; every other size comes back as it was, and so
    // does any size that came without bytes.
    if (SizeAddress != nullptr) {
      UINTN Expected = Length;
      const UINTN Named = TokenNamed(Guid, Token);
      if (Buffer && Named >= 1 && Named <= Board_.Img.TokenCount) {
        const cfgdb::image::TokenLayout &Layout = Board_.Img.Tokens[Named - 1];
        // The front of the run is the token's maximum. With a maximum of 16, a request for 20
        // bytes must come back as 16 without success, and one for 12 must come back as 12. With a
        // NULL buffer this test is not reached, and 20 stays 20.
        if (Layout.RunStart && !Layout.Run.empty() && Length > Layout.Run.front()) {
          Expected = Layout.Run.front();
          if (Status == EFI_SUCCESS) {
            Broken(std::string(Member) + " stored more bytes than the token's maximum");
          }
        }
      }
      if (Size != Expected) {
        Broken(std::string(Member) + " of token " + std::to_string(Named) + " with size " + std::to_string(Length) +
               " left the size at " + std::to_string(Size) + ", not " + std::to_string(Expected) + " (status " +
               std::to_string(Status) + ")");
      }
    }
    if (Status != EFI_SUCCESS) {
      return;
    }
    // The bytes stored and their number read back.
    const bool ReadStd = In_.Flag();
    const UINTN Number = Token;
    const VOID *Value = IsGuidMember_ ? (ReadStd ? S_->GetPtr : X_->GetPtr)(Guid, Number) : X_->GetLocalPtr(Number);
    const UINTN ReadSize =
        IsGuidMember_ ? (ReadStd ? S_->GetSize : X_->GetSize)(Guid, Number) : X_->GetLocalSize(Number);
    // For an empty buffer only the size is compared, as there are no bytes to look at and the
    // address may be NULL.
    if (ReadSize != Length || (Length != 0 && (Value == nullptr || std::memcmp(Value, Buffer.get(), Length) != 0))) {
      Broken(std::string(Member) + " answered EFI_SUCCESS but the buffer does not read back");
    }
    // One check covers GetPtr and GetSize, since both name the same token and are allowed the same
    // changes.
    Check_.AfterCall(Member, CallScope{Reach::TokenRead, TokenNamed(Guid, Number)});
  }

  // Exercises a getter on a token that may not exist or may have another type. The numbers
  // returned are ignored, as getters report no status; values are compared in ReadBack, and here
  // the pointer's range and the bytes changed are what count.
  void Getter() {
    const bool Guided = In_.Flag();
    const bool Std = In_.Flag();
    const EFI_GUID *Guid = Guided ? GuidAddress() : nullptr;
    const UINTN Number = Guided ? ExternalNumber() : TokenNumber();
    // The scope needs the local token. When the pair maps to nothing this is 0, and the getter may
    // then change no database byte at all.
    const UINTN Token = Guided ? Check_.MappedToken(Guid, Number) : Number;
    const char *Member = "getter";
    switch (In_.Below(7)) {
      case 0:
        Member = Guided ? "Get8" : "GetLocal8";
        Guided ? (Std ? S_->Get8 : X_->Get8)(Guid, Number) : X_->GetLocal8(Number);
        break;
      case 1:
        Member = Guided ? "Get16" : "GetLocal16";
        Guided ? (Std ? S_->Get16 : X_->Get16)(Guid, Number) : X_->GetLocal16(Number);
        break;
      case 2:
        Member = Guided ? "Get32" : "GetLocal32";
        Guided ? (Std ? S_->Get32 : X_->Get32)(Guid, Number) : X_->GetLocal32(Number);
        break;
      case 3:
        Member = Guided ? "Get64" : "GetLocal64";
        Guided ? (Std ? S_->Get64 : X_->Get64)(Guid, Number) : X_->GetLocal64(Number);
        break;
      case 4:
        Member = Guided ? "GetBool" : "GetLocalBool";
        Guided ? (Std ? S_->GetBool : X_->GetBool)(Guid, Number) : X_->GetLocalBool(Number);
        break;
      case 5:
        Member = Guided ? "GetPtr" : "GetLocalPtr";
        CheckPointer(Member, Guided ? (Std ? S_->GetPtr : X_->GetPtr)(Guid, Number) : X_->GetLocalPtr(Number));
        break;
      default:
        Member = Guided ? "GetSize" : "GetLocalSize";
        Guided ? (Std ? S_->GetSize : X_->GetSize)(Guid, Number) : X_->GetLocalSize(Number);
        break;
    }
    Check_.AfterCall(Member, CallScope{Reach::TokenRead, Token});
  }

  void Enumerate() {
    const bool Std = In_.Flag();
    if (In_.Flag()) {
      const EFI_GUID *Guid = In_.Flag() ? GuidAddress() : nullptr;
      // Going on from the last answer walks the enumeration step by step; the other choices enter
      // it at a number that may not exist.
      UINTN Cursor = In_.Flag() ? LastToken_ : (In_.Flag() ? ExternalNumber() : TokenNumber());
      const EFI_STATUS Status = (Std ? S_->GetNextToken : X_->GetNextToken)(Guid, &Cursor);
      if (Status != EFI_SUCCESS && Status != EFI_NOT_FOUND) {
        Broken("GetNextToken answered a status other than EFI_SUCCESS or EFI_NOT_FOUND");
      }
      // Kept after EFI_NOT_FOUND too, so the next call can go on from whatever the module left in
      // the cursor.
      LastToken_ = Cursor;
      Check_.AfterCall("GetNextToken", CallScope{});
      return;
    }
    const EFI_GUID *Space = In_.Flag() ? LastSpace_ : GuidAddress();
    const EFI_STATUS Status = (Std ? S_->GetNextTokenSpace : X_->GetNextTokenSpace)(&Space);
    if (Status != EFI_SUCCESS && Status != EFI_NOT_FOUND) {
      Broken("GetNextTokenSpace answered a status other than EFI_SUCCESS or EFI_NOT_FOUND");
    }
    // The addresses handed out point into the working database's GUID table.
    const auto At = reinterpret_cast<const std::uint8_t *>(Space);
    const std::uint8_t *Table = Check_.Database() + Board_.Img.GuidTable;
    // GUIDs are 16 bytes apart, so with 3 of them only offsets 0, 16 and 32 are accepted. The
    // range test comes first, which keeps the difference in the last test from being negative.
    // After EFI_NOT_FOUND the address is not judged.
    if (Status == EFI_SUCCESS &&
        (At < Table || At >= Table + 16 * Board_.Img.GuidCount || (At - Table) % 16 != 0)) {
      Broken("GetNextTokenSpace answered an address that is no entry of the GUID table");
    }
    LastSpace_ = Space;
    Check_.AfterCall("GetNextTokenSpace", CallScope{});
  }

  // Both members must refuse whatever they are given; callbacks get into the table only through
  // WriteSlot. AfterCall also proves that the refused call left the table alone, since the table
  // lies in the HOB list outside the database.
  void Registration() {
    const bool Std = In_.Flag();
    const bool Cancel = In_.Flag();
    const EFI_GUID *Guid = GuidAddress();
    const UINTN Token = TokenNumber();
    const SET_CALLBACK Function = In_.Flag() ? kCallbacks[In_.Below(kCallbackFunctions)] : nullptr;
    const auto Member = Cancel ? (Std ? S_->CancelCallback : X_->CancelCallback)
                               : (Std ? S_->CallbackOnSet : X_->CallbackOnSet);
    if (Member(Guid, Token, Function) != EFI_UNSUPPORTED) {
      Broken("callback registration answered a status other than EFI_UNSUPPORTED");
    }
    Check_.AfterCall(Cancel ? "CancelCallback" : "CallbackOnSet", CallScope{});
  }

  void SetSku() {
    // One first byte in eight, those from 224 up, leads to a raw four-byte id, which may not fit
    // the single byte of CurrentSkuId; the others give an id from 0 to 7.
    const UINTN Sku = In_.Byte() >= 224 ? static_cast<UINTN>(In_.Number(4)) : In_.Below(8);
    (In_.Flag() ? S_->SetSku : X_->SetSku)(Sku);
    CallScope Scope{Reach::CurrentSku};
    Scope.SkuId = Sku;
    Check_.AfterCall("SetSku", Scope);
  }

  // Code outside the module writes (or clears) a callback slot, as it may.
  void WriteSlot() {
    if (Board_.Img.TokenCount == 0) {
      return;
    }
    // One index over the whole table, split by token in Setter: 18 is slot 2 of token 3 and starts
    // at byte 72 of the table.
    const std::uint32_t Index = In_.Below(8 * Board_.Img.TokenCount);
    const int Function = In_.Below(5) == 0 ? -1 : static_cast<int>(In_.Below(kCallbackFunctions));
    const SET_CALLBACK Address = Function < 0 ? nullptr : kCallbacks[Function];
    // A slot is 4 bytes wide, so the functions in kCallbacks must lie below 4 GiB for the module
    // to reach them through it.
    const auto Word = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(Address));
    std::memcpy(Check_.CallbackTable() + 4 * Index, &Word, sizeof(Word));
    // The model has to change together with the table, or Setter would expect the wrong callbacks.
    // The snapshot then takes the new slot as given; without it the next AfterCall would blame the
    // module for the change.
    Slots_[Index] = Function;
    Check_.Snapshot();
  }

  // Deletes the variable one time in four and otherwise stores 0 to 23 bytes, whatever length the
  // token's value has. Later variable reads may therefore find a different value, a different size
  // or nothing.
  void ChangeVariable() {
    if (Board_.Variables.empty()) {
      return;
    }
    const cfgdb::fuzz::BoardVariable &Variable =
        Board_.Variables[In_.Below(static_cast<std::uint32_t>(Board_.Variables.size()))];
    const EFI_GUID Vendor = Variable.Vendor.ToEfi();
    if (In_.Below(4) == 0) {
      Sim_.Variables().Delete(Vendor, std::string_view(Variable.Name));
    } else {
      Sim_.Variables().Set(Vendor, std::string_view(Variable.Name), In_.Take(In_.Below(24)));
    }
  }

  void PlayOne() {
    // Getters have two of the eight choices. Case 6 is the only one that calls no member of the
    // module: it changes the surroundings that later calls will meet.
    switch (In_.Below(8)) {
      case 0:
      case 1:
        Getter();
        break;
      case 2:
        LocalSetter();
        break;
      case 3:
        GuidSetter();
        break;
      case 4:
        Enumerate();
        break;
      case 5:
        SetSku();
        break;
      case 6:
        In_.Flag() ? WriteSlot() : ChangeVariable();
        break;
      default:
        Registration();
        break;
    }
  }

  // The session and its PromiseCheck hold references to the input, the foundation and the board,
  // so these must outlive it.
  FuzzBytes &In_;
  cfgdb::sim::Foundation &Sim_;
  const GeneratedBoard &Board_;
  PromiseCheck Check_;
  const PEI_PCD_EXTENDED_PPI *X_ = nullptr;
  const EFI_PEI_PCD_PPI *S_ = nullptr;
  std::vector<EFI_GUID> Guids_;
  // Indexed by (token - 1) * 8 + slot, in step with the words of the real callback table.
  std::vector<int> Slots_;  // the function in each callback slot, -1 for none
  // Tells the setter helpers which form of member is running. LocalSetter and GuidSetter set it on
  // entry; Getter keeps its own flag and does not use it.
  bool IsGuidMember_ = false;
  UINTN LastToken_ = 0;
  // NULL at first, which asks GetNextTokenSpace for the first token space.
  const EFI_GUID *LastSpace_ = nullptr;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *Data, std::size_t Size) {
  FuzzBytes In(Data, Size);
  // The board takes its choices from the front of the input, and the session goes on with the same
  // reader, so the bytes left over decide the calls.
  const std::optional<GeneratedBoard> Board = cfgdb::fuzz::GenerateBoard(In);
  // Input that yields no board is no finding, so the run ends quietly before a module exists.
  if (!Board) {
    return 0;
  }
  cfgdb::sim::Foundation Sim(Board->Options);
  EFI_PEI_FILE_HANDLE File = nullptr;
  if (cfgdb::fuzz::StartGeneratedBoard(Sim, *Board, &File) != EFI_SUCCESS) {
    // Only an image too large for one HOB is refused, and the builder
    // makes none of those from the sizes chosen here.
    Broken("the module refused a board the image builder laid out");
  }
  // The constructor already aborts when a HOB or an interface is absent, so even an input with no
  // bytes left for calls checks the start.
  Session(In, Sim, *Board, File).Play();
  return 0;
}
