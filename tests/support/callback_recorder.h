// Recording set callbacks for module tests: one function per callback slot,
// written into the callback table as outside code would, each logging what
// it was called with into the recorder that is alive at the time.
//
//   CallbackRecorder Log;                      // a fixture member
//   SetCallbackSlot(T, 2, Recorder(2));
//   ... a write ...
//   EXPECT_EQ(Log.Slots(), (std::vector<int>{2}));
#pragma once

#include <cfgdb/config_ppi.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

namespace cfgdb::test {

class ModuleRun;

// What one recording callback saw.
struct RecordedCall {
  int Slot = 0;
  bool GuidGiven = false;
  EFI_GUID Guid{};
  UINTN Token = 0;
  const void *Data = nullptr;
  std::vector<std::uint8_t> DataBytes;
  UINTN Size = 0;
  // The working database while the callback ran; kept only when the
  // recorder is given a Database to copy.
  std::vector<std::uint8_t> DatabaseAtCall;
};

// Callbacks take no context pointer, so they reach the recorder through one
// global: the most recently constructed recorder that is still alive. A
// callback that runs while none is alive fails the test.
class CallbackRecorder {
 public:
  CallbackRecorder();
  ~CallbackRecorder();
  CallbackRecorder(const CallbackRecorder &) = delete;
  CallbackRecorder &operator=(const CallbackRecorder &) = delete;

  // The slots of the calls so far, in order.
  std::vector<int> Slots() const;

  std::vector<RecordedCall> Calls;
  // At most this many data bytes are copied per call: a refused size may
  // exceed what the writer holds.
  UINTN MaxDataBytes = std::numeric_limits<UINTN>::max();
  // When set, each call keeps a copy of this run's working database.
  ModuleRun *Database = nullptr;
  // When set, runs inside every call, after the call has been logged.
  std::function<void(const RecordedCall &)> Hook;

 private:
  CallbackRecorder *Previous;
};

// The recording callback for slot 0 to CALLBACK_SLOTS_PER_TOKEN - 1.
SET_CALLBACK Recorder(unsigned Slot);

}  // namespace cfgdb::test
