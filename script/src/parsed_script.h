// A parsed script as the parser leaves it in the caller's arena, and the
// fault reporter that the parser and the checker share.
#pragma once

#include <cfgdb_script/script.h>
#include <cfgdb_script/text.h>

#include "operations.h"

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

// Reports one fault of one line: "NAME:LINE: " and the fault follow.
class Reporter {
 public:
  Reporter(const CFGDB_SCRIPT_SINK *Sink, const CHAR8 *Name) : Out_(Sink), Name_(Name) {}

  Writer &Begin(UINT32 Line) {
    ++Faults_;
    return Out_.Text(Name_).Char(':').Decimal(Line).Text(": ");
  }
  Writer &BeginWhole() {
    ++Faults_;
    return Out_.Text(Name_).Text(": ");
  }
  UINTN Faults() const { return Faults_; }

 private:
  Writer Out_;
  const CHAR8 *Name_;
  UINTN Faults_ = 0;
};

}  // namespace cfgdb::script

struct CFGDB_SCRIPT {
  const CHAR8 *Name;
  cfgdb::script::ScriptLine *Lines;
  UINT32 Count;
};
