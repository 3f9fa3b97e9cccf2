/*
 * Turns context-free set callbacks into log entries on a recorder object. Each slot has its own
 * instance of one template, which is how a call knows its slot, and all of them find the recorder
 * through a shared global. Recorders form a stack through that global, so they must be destroyed
 * in the reverse order of their construction.
 */
#include "callback_recorder.h"

#include <cfgdb/config_database.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <span>

#include "module_run.h"

namespace cfgdb::test {
namespace {

CallbackRecorder *gActive = nullptr;

template <int Slot>
VOID EFIAPI Record(CONST EFI_GUID *GuidAddress, UINTN Token, VOID *Data, UINTN Size) {
  CallbackRecorder *Log = gActive;
  if (Log == nullptr) {
    ADD_FAILURE() << "set callback in slot " << Slot << " ran with no recorder alive";
    return;
  }
  RecordedCall Call;
  Call.Slot = Slot;
  Call.GuidGiven = GuidAddress != nullptr;
  if (GuidAddress != nullptr) {
    Call.Guid = *GuidAddress;
  }
  Call.Token = Token;
  Call.Data = Data;
  if (Data != nullptr) {
    const auto *From = static_cast<const std::uint8_t *>(Data);
    // Size itself is logged uncut: with a limit of 16, a call of size 300 keeps 16 bytes and still
    // records 300.
    Call.DataBytes.assign(From, From + std::min(Size, Log->MaxDataBytes));
  }
  Call.Size = Size;
  if (Log->Database != nullptr) {
    const std::span<std::uint8_t> Db = Log->Database->DatabaseBytes();
    Call.DatabaseAtCall.assign(Db.begin(), Db.end());
  }
  Log->Calls.push_back(std::move(Call));
  if (Log->Hook) {
    // A copy: the hook may write again and grow the log.
    const RecordedCall Logged = Log->Calls.back();
    Log->Hook(Logged);
  }
}

// The position in this array must equal the template argument, since Recorder() picks the function
// by index.
const SET_CALLBACK kRecorders[CALLBACK_SLOTS_PER_TOKEN] = {Record<0>, Record<1>, Record<2>, Record<3>,
                                                           Record<4>, Record<5>, Record<6>, Record<7>};

}  // namespace

CallbackRecorder::CallbackRecorder() : Previous(gActive) { gActive = this; }

CallbackRecorder::~CallbackRecorder() { gActive = Previous; }

std::vector<int> CallbackRecorder::Slots() const {
  std::vector<int> Slots;
  for (const RecordedCall &Call : Calls) {
    Slots.push_back(Call.Slot);
  }
  return Slots;
}

SET_CALLBACK Recorder(unsigned Slot) { return Slot < CALLBACK_SLOTS_PER_TOKEN ? kRecorders[Slot] : nullptr; }

}  // namespace cfgdb::test
