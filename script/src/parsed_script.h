// A parsed script as the parser leaves it in the caller's arena, and the
// fault reporter that the parser and the checker share.
#pragma once

#include <cfgdb_script/operations.h>
#include <cfgdb_script/script.h>
#include <cfgdb_script/text.h>

namespace cfgdb::script {

// One parsed script line; only the fields its member or command uses are set.
struct ScriptLine {
  UINT32 Number;
  const OpInfo *Info;
  bool Extended;
  bool HasGuid;
  EFI_GUID Guid;
  UINT32 Token;
  UINT64 Value;
  UINT32 Slot;
  UINT32 Recorder;
  UINT8 *Data;
  UINT32 DataLength;
  CHAR8 *Name;
  UINT32 NameLength;
};

// Reports one fault of one line: "NAME:LINE: " and the fault follow. Only
// the first kShownFaults are written; the rest are counted, and
// ReportHidden says how many there were.
class Reporter {
 public:
  static constexpr UINTN kShownFaults = 100;

  Reporter(const CFGDB_SCRIPT_SINK *Sink, const CHAR8 *Name) : Out_(Sink), Quiet_(&kDiscard), Name_(Name) {}

  Writer &Begin(UINT32 Line) { return Next().Text(Name_).Char(':').Decimal(Line).Text(": "); }
  Writer &BeginWhole() { return Next().Text(Name_).Text(": "); }
  UINTN Faults() const { return Faults_; }

  // After the last fault: a line counting those not shown, if any.
  void ReportHidden() {
    if (Faults_ > kShownFaults) {
      Out_.Text(Name_)
          .Text(": ")
          .Decimal(Faults_ - kShownFaults)
          .Text(Faults_ - kShownFaults == 1 ? " more fault" : " more faults")
          .Text(" not shown after the first ")
          .Decimal(kShownFaults)
          .EndLine();
    }
  }

 private:
  static VOID Discard(VOID *, const CHAR8 *, UINTN) {}
  static constexpr CFGDB_SCRIPT_SINK kDiscard = {Discard, nullptr};

  Writer &Next() { return ++Faults_ <= kShownFaults ? Out_ : Quiet_; }

  Writer Out_;
  Writer Quiet_;
  const CHAR8 *Name_;
  UINTN Faults_ = 0;
};

}  // namespace cfgdb::script

struct CFGDB_SCRIPT {
  const CHAR8 *Name;
  cfgdb::script::ScriptLine *Lines;
  UINT32 Count;
};
